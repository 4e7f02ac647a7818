/*
 * Runs the server on behalf of the user interface. start() builds an MCPService and an
 * HTTPListener from the parts, and stop() tears them down. Every change to the shared
 * ControllerFields goes through assign or announce, so subscribed observers hear which field
 * changed. Events from other threads (in-flight counts, new clients, OAuth changes, settings
 * edits, permission answers) are posted to the strand and applied only while the controller is
 * still alive. settle() derives the state on show from isRunning, isPaused, inFlight and
 * relayState, while timers keep starting and busy visible a moment. PublicAddress and
 * NearbyComputers share the fields through ControllerLinks and are updated after each relevant
 * change.
 */
#include "app/server_controller.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_settings.h"
#include "app/connection_test.h"
#include "app/controller_fields.h"
#include "app/nearby_computers.h"
#include "app/public_address.h"
#include "app/server_controller_parts.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/core/consent_question.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/mesh/mesh_gate.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/server/http_listener.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/permission_store.h"
#include "mcpkit/stores/settings.h"
#include "mcpkit/stores/store_env.h"

namespace zulmo {
namespace {

// The in-flight count on its way from the request threads to the strand. Under load a post per
// change would keep the strand (and a woken thread) busy for nothing: at most one post is on its
// way, and it carries the latest count and whether a call began since the last one was taken.
class InFlightMailbox {
 public:
  // From the request service, one change at a time; true when the caller must post a take().
  bool put(std::int64_t count) {
    // A count higher than the stored one means a call began. A drop leaves began as it was, so
    // take() still sees it. Example: put(1) then put(0) before the post runs; the second put
    // returns false and take() gives {0, true}.
    if (count > count_.load()) began_.store(true);
    count_.store(count);
    // Only the put that finds no post on its way asks for one.
    return !posted_.exchange(true);
  }
  // On the strand: the latest count, and whether a call began since the last take.
  std::pair<std::int64_t, bool> take() {
    posted_.store(false);  // first: a put from here on posts again
    const bool began = began_.exchange(false);
    return {count_.load(), began};
  }

 private:
  std::atomic<std::int64_t> count_{0};
  std::atomic<bool> began_{false};
  std::atomic<bool> posted_{false};
};

// A timer handle whose cancel also stops a handler already queued. The wait handler holds it, so
// it lives until that handler has run.
class AsioPending : public ControllerTimers::Pending {
 public:
  explicit AsioPending(const boost::asio::any_io_executor& executor) : timer(executor) {}
  void cancel() override {
    cancelled = true;
    timer.cancel();
  }
  boost::asio::steady_timer timer;
  bool cancelled = false;  // touched on the timer's executor only
};

// Falls back to a generic sentence when what() is empty.
std::string errorText(const std::exception& error) {
  std::string text = error.what();
  return text.empty() ? "Something went wrong." : text;
}

}  // namespace

// Each call makes its own timer. Dropping the returned handle does not stop it, because the wait
// handler keeps it alive; only cancel() does.
std::shared_ptr<ControllerTimers::Pending> AsioControllerTimers::after(
    std::chrono::milliseconds delay, std::function<void()> fire) {
  auto pending = std::make_shared<AsioPending>(executor_);
  pending->timer.expires_after(delay);
  // A cancel after the wait completed but before the handler ran must still win, hence the flag.
  pending->timer.async_wait(
      [pending, fire = std::move(fire)](const boost::system::error_code& error) {
        if (!error && !pending->cancelled) fire();
      });
  return pending;
}

std::chrono::steady_clock::time_point AsioControllerTimers::now() const {
  return std::chrono::steady_clock::now();
}

// A value outside the cases falls through to Stopped.
std::string_view displayText(ControllerState state) {
  switch (state) {
    case ControllerState::stopped:
      return "Stopped";
    case ControllerState::starting:
      return "Starting";
    case ControllerState::running:
      return "Running";
    case ControllerState::busy:
      return "Working";
    case ControllerState::paused:
      return "Paused";
  }
  return "Stopped";
}

// Moving first drops this subscription's own observer, then takes the other's id and leaves it 0,
// so only one object ever removes that observer.
ServerController::Subscription& ServerController::Subscription::operator=(
    Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::move(other.owner_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ServerController::Subscription::reset() {
  // id 0 marks an empty or moved-from subscription.
  if (id_ == 0) return;
  // A controller already gone has no list left to erase from.
  if (auto owner = owner_.lock()) {
    std::erase_if(owner->observers_, [id = id_](const auto& entry) { return entry.first == id; });
  }
  id_ = 0;
}

// Holds the parts and the running server's objects behind one pointer. The timer handles are kept
// only so they can be cancelled.
struct ServerController::Inner {
  ServerControllerParts parts;
  std::unique_ptr<HTTPListener> listener;
  std::shared_ptr<MCPService> service;
  std::shared_ptr<ControllerTimers::Pending> busyHold;
  std::shared_ptr<ControllerTimers::Pending> startPause;
  std::shared_ptr<ControllerTimers::Pending> requestEnds;  // the first connection request's time
  Settings::Subscription pausedSetting;
  Settings::Subscription meshSetting;
  std::unique_ptr<PublicAddress> address;
  std::unique_ptr<NearbyComputers> nearby;
};

ServerController::ServerController(boost::asio::any_io_executor network,
                                   ServerControllerParts parts)
    : network_(network),
      strand_(boost::asio::make_strand(network)),
      in_(std::make_unique<Inner>(Inner{std::move(parts), {}, {}, {}, {}, {}, {}, {}, {}, {}})),
      registry_(in_->parts.registry),
      fields_(std::make_unique<ControllerFields>()) {
  // Missing parts get defaults: a relay link that never registers, and timers that run on the
  // strand.
  if (!in_->parts.relay) in_->parts.relay = std::make_shared<NullRelayLink>();
  if (!in_->parts.timers) in_->parts.timers = std::make_shared<AsioControllerTimers>(strand_);
  fields_->portOverride = in_->parts.portOverride;
}

ServerController::~ServerController() {
  // Only the listener is stopped here. The relay tunnel and the rest go with their own
  // destructors.
  if (in_->listener) in_->listener->stop();
  // The grants' last-use times are written with each change of tokens; the latest at exit.
  if (in_->parts.oauth) in_->parts.oauth->flush();
}

// construct() needs weak_from_this(), which works only once a shared_ptr owns the object. Hence
// the private constructor and this factory.
std::shared_ptr<ServerController> ServerController::create(boost::asio::any_io_executor network,
                                                           ServerControllerParts parts) {
  std::shared_ptr<ServerController> controller(
      new ServerController(std::move(network), std::move(parts)));
  controller->construct();
  return controller;
}

ControllerState ServerController::state() const { return fields_->state; }
RelayState ServerController::relayState() const { return fields_->relayState; }
const std::optional<RelayIdentity>& ServerController::relayIdentity() const {
  return fields_->relayIdentity;
}
bool ServerController::isRunning() const { return fields_->isRunning; }
bool ServerController::isPaused() const { return fields_->isPaused; }
std::int64_t ServerController::inFlight() const { return fields_->inFlight; }
const std::string& ServerController::token() const { return fields_->token; }
const std::optional<std::string>& ServerController::lastError() const { return fields_->lastError; }
PermissionState ServerController::locationPermission() const {
  return fields_->permission("location");
}
PermissionState ServerController::notesPermission() const { return fields_->permission("notes"); }
const std::vector<SeenClient>& ServerController::clients() const { return fields_->clients; }
const std::vector<DiscoveredPeer>& ServerController::discoveredPeers() const {
  return fields_->discoveredPeers;
}
const std::optional<std::string>& ServerController::nearbyProblem() const {
  return fields_->nearbyProblem;
}
const std::optional<std::string>& ServerController::folderProblem() const {
  return fields_->folderProblem;
}
const std::vector<PairedPeer>& ServerController::pairedPeers() const {
  return fields_->pairedPeers;
}
const UsageSummary& ServerController::usage() const { return fields_->usage; }
const std::set<std::string, std::less<>>& ServerController::disabledTools() const {
  return fields_->disabledTools;
}
const ActivityReport& ServerController::activity() const { return fields_->activity; }
const std::vector<PendingApproval>& ServerController::pendingConnections() const {
  return fields_->pendingConnections;
}
const std::vector<ConnectedApp>& ServerController::connectedApps() const {
  return fields_->connectedApps;
}
// ZULMO_SETTING_FIELDS expands to one entry per setting. The same list produces these getters, the
// reads in construct() and the setters below.
#define ZULMO_GETTER(field, setter, type, fallback, key) \
  type ServerController::field() const { return fields_->field; }
ZULMO_SETTING_FIELDS(ZULMO_GETTER)
#undef ZULMO_GETTER

void ServerController::setState(ControllerState state) {
  assign(fields_->state, state, Field::state);
}

void ServerController::setLastError(std::optional<std::string> text) {
  assign(fields_->lastError, std::move(text), Field::lastError);
}

void ServerController::construct() {
  const Settings& settings = *in_->parts.settings;
  // The links give PublicAddress and NearbyComputers the same fields and let them announce changes
  // through this controller's observers.
  const ControllerLinks links{*fields_, [this](Field field) { announce(field); }};
  // The service callback reads in_->service at each call, so the address sees null while the
  // server is stopped.
  in_->address = std::make_unique<PublicAddress>(
      links, in_->parts.relay, in_->parts.oauth, [this] { return in_->service; },
      [this] { settle(); }, strand_, weak_from_this());
  // peers.json sits in the same folder as the token file.
  in_->nearby = std::make_unique<NearbyComputers>(
      links, in_->parts.mesh, in_->parts.settings,
      in_->parts.tokens.url().parent_path() / "peers.json",
      [this] { return in_->address->address(); }, network_);
  fields_->isPaused = settings.get(MCPService::pausedKey);
  // Each key's rule keeps its values in the field's range (serverPort reads 0 or less, and values
  // that do not fit a port, as 4590).
#define ZULMO_READ_SETTING(field, setter, type, fallback, key) \
  fields_->field = static_cast<type>(settings.get(SettingKeys::key));
  ZULMO_SETTING_FIELDS(ZULMO_READ_SETTING)
#undef ZULMO_READ_SETTING
  in_->nearby->loadPaired();
  fields_->folderProblem = in_->parts.folderProblem;
  // A token that cannot be read or made leaves the field empty. start() loads or makes it again
  // and reports the error then.
  try {
    fields_->token = in_->parts.tokens.loadOrCreate();
  } catch (const std::exception&) {
    fields_->token.clear();
  }
  fields_->disabledTools = registry_->disabledTools();
  // Usage starts from an empty set of days; refreshUsage() fills it from the store.
  fields_->usage = UsageSummary(UsageDays{}, in_->parts.now(), kUsageWindow, kUsageTop);
  // Not yet read: each integration that asks for consent starts as not requested.
  for (const auto& provider : registry_->providers()) {
    if (provider->access() != nullptr) fields_->integrations[provider->name()] = {};
  }
  // An answer to a consent question (on a tool call's thread), a verb or a button: the page
  // follows, and the choices appear once allowed.
  if (in_->parts.permissions) {
    in_->parts.permissions->observe(
        [weak = weak_from_this()](const std::string& id, PermissionState) {
          // Answers may come on a tool call's thread. spawn() moves the work onto the strand and
          // keeps the controller alive for it.
          if (auto self = weak.lock()) {
            self->spawn([id](ServerController& c) -> Task<void> {
              // An id that names no provider, or one without access, is ignored.
              if (auto provider = c.registry_->provider(id); provider && provider->access()) {
                co_await c.readPermission(provider);
                co_await c.refreshChoices(id);
              }
            });
          }
        });
  }
  if (in_->parts.oauth) {
    // Called on whichever thread made the change: only post, holding us weakly.
    in_->parts.oauth->observe([weak = weak_from_this(), strand = strand_](const OAuthEvent& event) {
      boost::asio::post(strand, [weak, event] {
        if (auto self = weak.lock()) self->applyOAuth(event);
      });
    });
    // Read once here; later changes arrive as OAuth events through applyOAuth.
    fields_->pendingConnections = in_->parts.oauth->pending();
    fields_->connectedApps = in_->parts.oauth->connectedApps();
  }
  // The service reads the switch at every call, so a hand edit is noticed then (and at each
  // status); the controller follows so that its state says what the service does.
  in_->pausedSetting = in_->parts.settings->observe(MCPService::pausedKey.name(),
                                                    [weak = weak_from_this(), strand = strand_] {
                                                      boost::asio::post(strand, [weak] {
                                                        if (auto self = weak.lock())
                                                          self->followPausedSetting();
                                                      });
                                                    });
  // The tools follow a hand edit at once (MeshGate reads the setting); browsing follows here.
  in_->meshSetting = in_->parts.settings->observe(
      MeshGate::enabledKey.name(), [weak = weak_from_this(), strand = strand_] {
        boost::asio::post(strand, [weak] {
          auto self = weak.lock();
          if (!self) return;
          self->assign(self->fields_->meshEnabled,
                       self->in_->parts.settings->get(MeshGate::enabledKey), Field::meshEnabled);
          self->in_->nearby->update();
        });
      });
}

void ServerController::followPausedSetting() {
  const bool paused = in_->parts.settings->get(MCPService::pausedKey);
  // An echo of the controller's own setPaused changes nothing, because the value already matches.
  if (paused == fields_->isPaused) return;
  assign(fields_->isPaused, paused, Field::isPaused);
  settle();
}

// The operation runs detached on the strand. The captured shared_ptr keeps the controller alive
// until the operation ends.
void ServerController::spawn(std::function<Task<void>(ServerController&)> operation) {
  boost::asio::co_spawn(
      strand_,
      [self = shared_from_this(), operation = std::move(operation)]() -> Task<void> {
        co_await operation(*self);
      },
      boost::asio::detached);
}

ServerController::Subscription ServerController::observe(std::function<void(Field)> changed) {
  // Ids grow with each subscription, so Subscription::reset erases only its own entry even after
  // others came and went.
  const auto id = ++nextObserver_;
  observers_.emplace_back(id, std::make_shared<std::function<void(Field)>>(std::move(changed)));
  return Subscription(weak_from_this(), id);
}

void ServerController::announce(Field field) {
  // A copy: an observer may subscribe or unsubscribe while being told.
  const auto observers = observers_;
  for (const auto& [id, changed] : observers) (*changed)(field);
}

void ServerController::reportSettingWrite(std::error_code error) {
  if (!error) return;
  setLastError("Zulmo could not save its settings to " + in_->parts.settings->url().string() +
               ": " + error.message() + ". The change holds only until Zulmo quits.");
}

// Each setter writes the setting on the stores lane, then updates the field and follows it even
// when the write failed. The change therefore holds for this run, as the error text tells the
// user.
#define ZULMO_SETTER(field, setter, type, fallback, key)                               \
  Task<std::error_code> ServerController::setter(type value) {                         \
    auto settings = in_->parts.settings;                                               \
    const auto error = co_await runBlocking(BlockingLane::stores, [&settings, value] { \
      return settings->set(SettingKeys::key, value);                                   \
    });                                                                                \
    reportSettingWrite(error);                                                         \
    assign(fields_->field, value, Field::field);                                       \
    followSetting(Field::field);                                                       \
    co_return error;                                                                   \
  }
ZULMO_SETTING_FIELDS(ZULMO_SETTER)
#undef ZULMO_SETTER

void ServerController::followSetting(Field field) {
  // Only the mesh switches need more than the field. meshEnabled changes which tools the registry
  // reports as disabled, and both switches change what NearbyComputers does.
  switch (field) {
    case Field::meshEnabled:
      fields_->disabledTools = registry_->disabledTools();
      announce(Field::disabledTools);
      in_->nearby->update();
      break;
    case Field::meshAdvertise:
      in_->nearby->update();
      break;
    default:
      break;
  }
}

void ServerController::watchNearby(bool on) { in_->nearby->watch(on); }

void ServerController::refreshNearby() { in_->nearby->refresh(); }

std::string ServerController::endpoint() const {
  const auto listening = in_->listener ? in_->listener->port() : 0;
  // Stopped: the port start() would use, --port included (0 there picks one only at start).
  const auto given = in_->parts.portOverride.value_or(0);
  // Example: a listener on 51000 shows 51000. Stopped with --port 6000, it shows 6000. Stopped
  // with no override or --port 0, it shows the saved port setting.
  const auto port = listening != 0 ? listening : given != 0 ? given : fields_->port;
  return "http://127.0.0.1:" + std::to_string(port) + "/mcp";
}

std::string ServerController::shareEndpoint() const {
  // The public address only while the tunnel is up; otherwise the local endpoint.
  return in_->address->connectedAddress().value_or(endpoint());
}

std::optional<std::string> ServerController::publicAddress() const {
  return in_->address->address();
}

// Example: "run_on_device_model" becomes "run_on-device_model", then the pieces "run", "on-device"
// and "model", then "Run on-device model". "find_macs" becomes "Find computers".
std::string ServerController::toolLabel(std::string_view name) {
  std::string text(name);
  for (std::size_t at = text.find("on_device"); at != std::string::npos;
       at = text.find("on_device", at + 9)) {
    text.replace(at, 9, "on-device");
  }
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  // <= lets the last piece, which has no '_' after it, be taken when find returns npos. Empty
  // pieces from doubled or edge underscores are skipped.
  while (begin <= text.size()) {
    const auto end = std::min(text.find('_', begin), text.size());
    if (end > begin) pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  std::string label;
  for (auto& piece : pieces) {
    if (piece == "ai") piece = "AI";
    if (piece == "mac") piece = "computer";
    if (piece == "macs") piece = "computers";
    if (!label.empty()) label += ' ';
    label += piece;
  }
  if (!label.empty()) {
    // The unsigned char cast keeps toupper defined for bytes above 127.
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  }
  return label;
}

// The order decides which state wins: stopped, then paused, then busy, then a connecting tunnel
// shown as starting. Example: paused with two calls in flight shows Paused.
void ServerController::settle() {
  if (!fields_->isRunning) return setState(ControllerState::stopped);
  if (fields_->isPaused) return setState(ControllerState::paused);
  if (fields_->inFlight >= 1) return setState(ControllerState::busy);
  if (fields_->relayState == RelayState::connecting) return setState(ControllerState::starting);
  setState(ControllerState::running);
}

Task<void> ServerController::start() {
  // A second start while the first is still under way is a no-op too.
  if (fields_->isRunning || starting_) co_return;
  // Set before the first await, so a start that arrives meanwhile sees it and returns.
  starting_ = true;
  setLastError(std::nullopt);
  setState(ControllerState::starting);

  std::string key;
  std::optional<std::string> failure;
  try {
    // Made here when the file went missing: a write, so not on the strand.
    auto tokens = in_->parts.tokens;
    key = co_await runBlocking(BlockingLane::stores, [&tokens] { return tokens.loadOrCreate(); });
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  // Every early return clears starting_; otherwise no later start would run.
  if (failure) {
    setLastError(failure);
    setState(ControllerState::stopped);
    starting_ = false;
    co_return;
  }
  // The token shown follows what the file held or what was just made there.
  assign(fields_->token, key, Field::token);

  const auto settings = in_->parts.settings;
  auto stores = in_->parts.stores;
  // The service's stores get the OAuth grants as well.
  stores.grants = in_->parts.oauth;
  auto service = std::make_shared<MCPService>(
      registry_, [tokens = in_->parts.tokens] { return tokens.current(); }, std::move(stores),
      [settings] { return settings->get(MCPService::pausedKey); },
      // Called under the service's lock from its own threads: only post, holding us weakly.
      [weak = weak_from_this(), strand = strand_,
       inFlight = std::make_shared<InFlightMailbox>()](const ServerEvent& event) {
        // Events other than the in-flight count go one post each.
        if (event.kind != ServerEvent::Kind::inFlight) {
          boost::asio::post(strand, [weak, event] {
            if (auto self = weak.lock()) self->apply(event);
          });
          return;
        }
        if (!inFlight->put(event.count)) return;  // the post on its way takes this count too
        boost::asio::post(strand, [weak, inFlight] {
          const auto [count, began] = inFlight->take();
          auto self = weak.lock();
          if (!self) return;
          // A call that came and went before this ran still shows as busy.
          if (began && count == 0) self->apply(ServerEvent::inFlight(1));
          self->apply(ServerEvent::inFlight(count));
        });
      });
  auto listener =
      std::make_unique<HTTPListener>(service, network_, HTTPListenerOptions{}, in_->parts.oauth);
  // --port wins over the saved port. A 0 there lets the listener pick one, which endpoint() then
  // reads from the listener.
  const auto port = in_->parts.portOverride.value_or(fields_->port);
  try {
    // A port that cannot be bound comes as a system_error with its own message; any other
    // exception shows its text.
    listener->start(port);
  } catch (const std::system_error& error) {
    setLastError("Zulmo could not listen on port " + std::to_string(port) + ": " +
                 error.code().message() + ".");
    setState(ControllerState::stopped);
    starting_ = false;
    co_return;
  } catch (const std::exception& error) {
    setLastError(errorText(error));
    setState(ControllerState::stopped);
    starting_ = false;
    co_return;
  }
  // Kept only after the listener started, so a failed start leaves no service for the address to
  // tunnel to.
  in_->listener = std::move(listener);
  in_->service = std::move(service);
  starting_ = false;
  assign(fields_->isRunning, true, Field::isRunning);
  // Only an identity switched on reconnects at start; connect() does nothing while a tunnel is
  // already held.
  if (fields_->relayIdentity && fields_->relayIdentity->enabled) in_->address->connect();
  in_->nearby->update();

  // The starting state stays on show a moment; a timer, so nothing waits on the strand.
  if (in_->startPause) in_->startPause->cancel();
  // Replaces any earlier pause timer. Until it fires the state stays starting, because nothing
  // above settled after isRunning changed.
  in_->startPause = in_->parts.timers->after(kStartPause, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->settle();
  });
}

Task<void> ServerController::stop() {
  // The tunnel closes first, while the service it serves still exists.
  co_await in_->address->disconnect();
  if (in_->listener) in_->listener->stop();
  in_->listener.reset();
  // With the service gone, the address's service callback answers null, so a later connect() stays
  // off.
  in_->service.reset();
  assign(fields_->isRunning, false, Field::isRunning);
  in_->nearby->update();
  // Pending timers are cancelled so nothing from this run fires after it stopped.
  if (in_->busyHold) std::exchange(in_->busyHold, nullptr)->cancel();
  if (in_->startPause) std::exchange(in_->startPause, nullptr)->cancel();
  // inFlight is zeroed here without an event, because the service that counted is gone.
  assign(fields_->inFlight, std::int64_t{0}, Field::inFlight);
  setState(ControllerState::stopped);
}

Task<void> ServerController::setPaused(bool paused) {
  if (paused == fields_->isPaused) co_return;
  setLastError(std::nullopt);
  // The state on show changes before the disk write is awaited.
  assign(fields_->isPaused, paused, Field::isPaused);
  settle();
  // Held for this run even when it cannot be saved: refusing calls should not wait on the disk.
  auto settings = in_->parts.settings;
  reportSettingWrite(co_await runBlocking(BlockingLane::stores, [&settings, paused] {
    return settings->set(MCPService::pausedKey, paused);
  }));
  // The pause or resume is noted in the audit record, which refreshActivity then reads back.
  auto audit = in_->parts.stores.audit;
  if (audit) {
    co_await runBlocking(BlockingLane::stores,
                         [&audit, paused] { audit->note(paused ? "pause" : "resume"); });
  }
  co_await refreshActivity();
}

// Stopped starts the server. Running and paused resumes it. Running and not paused does nothing.
Task<void> ServerController::resumeOrStart() {
  if (!fields_->isRunning) {
    co_await start();
    co_return;
  }
  if (fields_->isPaused) co_await setPaused(false);
}

void ServerController::setIntegration(const std::string& id, IntegrationFields value) {
  auto& entry = fields_->integrations[id];
  // Unchanged entries announce nothing, so observers hear only real changes.
  if (entry == value) return;
  entry = std::move(value);
  announce(Field::integrations);
}

Task<void> ServerController::readPermission(std::shared_ptr<ToolProvider> provider) {
  const auto permission = co_await provider->permissionState();
  std::optional<std::string> refusal;
  // A refusal text is read only for a denied permission; any other state clears it.
  if (permission == PermissionState::denied) refusal = co_await provider->access()->refusal();
  // Starts from the current entry so that choices and askedBy stay as they were.
  auto next = fields_->integrations[provider->name()];
  next.permission = permission;
  next.refusal = std::move(refusal);
  setIntegration(provider->name(), std::move(next));
}

Task<void> ServerController::refreshPermissions() {
  for (const auto& provider : registry_->providers()) {
    // Providers are read one after another, in the registry's order.
    if (provider->access() != nullptr) co_await readPermission(provider);
  }
}

Task<void> ServerController::requestAccess(std::string id) {
  auto provider = registry_->provider(id);
  if (!provider || provider->access() == nullptr) co_return;
  // The answer is stored the same way readPermission stores it, and the choices are then read for
  // the new state.
  const auto permission = co_await provider->requestPermission();
  std::optional<std::string> refusal;
  if (permission == PermissionState::denied) refusal = co_await provider->access()->refusal();
  auto next = fields_->integrations[id];
  next.permission = permission;
  next.refusal = std::move(refusal);
  setIntegration(id, std::move(next));
  co_await refreshChoices(std::move(id));
}

Task<std::error_code> ServerController::setPermission(std::string id, PermissionState state) {
  auto permissions = in_->parts.permissions;
  // With no permission store there is nothing to save, and no error is returned.
  if (!permissions) co_return std::error_code();
  // The store tells the controller (construct()), which reads the permission afresh.
  const auto error = co_await runBlocking(
      BlockingLane::stores, [&permissions, &id, state] { return permissions->set(id, state); });
  if (error) {
    setLastError("The answer holds until Zulmo quits, but could not be saved: " + error.message());
  }
  co_return error;
}

Task<void> ServerController::refreshChoices(std::string id) {
  auto provider = registry_->provider(id);
  if (!provider || provider->access() == nullptr) co_return;
  std::vector<std::string> choices;
  // Choices are read only once the permission is granted; otherwise they are cleared.
  if (fields_->permission(id) == PermissionState::granted) {
    choices = co_await provider->access()->defaultChoices();
  }
  // Read afresh: the permission may have changed while the choices were read.
  auto next = fields_->integrations[id];
  next.choices = std::move(choices);
  setIntegration(id, std::move(next));
}

Task<void> ServerController::refreshChoices() {
  for (const auto& provider : registry_->providers()) {
    if (provider->access() != nullptr) co_await refreshChoices(provider->name());
  }
}

Task<void> ServerController::refreshClients() {
  auto store = in_->parts.stores.clients;
  if (!store) co_return;
  // Read on the stores lane; the list replaces the field whole.
  auto recent = co_await runBlocking(BlockingLane::stores, [&store] { return store->recent(); });
  assign(fields_->clients, std::move(recent), Field::clients);
}

Task<void> ServerController::refreshUsage() {
  auto store = in_->parts.stores.usage;
  if (!store) co_return;
  auto days = co_await runBlocking(BlockingLane::stores, [&store] { return store->snapshot(); });
  assign(fields_->usage, UsageSummary(days, in_->parts.now(), kUsageWindow, kUsageTop),
         Field::usage);
}

Task<ConnectionTestResult> ServerController::testConnection() {
  // The test goes to the address shareEndpoint gives, which is public while the tunnel is up and
  // local otherwise. Whether the relay is in the path is decided the same way.
  const bool throughRelay = in_->address->tunnelUp();
  co_return co_await ConnectionTest::run(network_, shareEndpoint(), fields_->token, throughRelay,
                                         in_->parts.settings->get(RelayEndpoint::caFileKey));
}

Task<void> ServerController::refreshActivity() {
  auto audit = in_->parts.stores.audit;
  if (!audit) co_return;
  // The report is built off the strand and announced once it is in.
  fields_->activity = co_await runBlocking([&audit] { return activityReport(audit->report(100)); });
  announce(Field::activity);
}

Task<std::optional<std::string>> ServerController::undo(std::int64_t seq) {
  setLastError(std::nullopt);
  std::optional<std::string> message;
  std::optional<std::string> failure;
  try {
    // The audit record undoes entry seq through the registry. A throw becomes lastError, and the
    // activity is refreshed either way.
    message = co_await in_->parts.stores.audit->undo(seq, registry_);
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (failure) setLastError(failure);
  co_await refreshActivity();
  co_return message;
}

Task<void> ServerController::setTool(std::string name, bool enabled) {
  setLastError(std::nullopt);
  auto registry = registry_;
  const auto error = co_await runBlocking(BlockingLane::stores, [&registry, &name, enabled] {
    return registry->setEnabled(name, enabled);
  });
  if (error) {
    // The message ends with the tool's state as the registry now reports it, for example "Run
    // on-device model is still on."
    setLastError(unsavedText(in_->parts.tokens.url().parent_path() / "disabled-tools.json", error) +
                 " " + toolLabel(name) + " is still " +
                 (registry_->isDisabled(name) ? "off" : "on") + ".");
  }
  // Assigned even after a failure, so the field matches the registry.
  assign(fields_->disabledTools, registry_->disabledTools(), Field::disabledTools);
}

Task<void> ServerController::regenerateKey() {
  setLastError(std::nullopt);
  std::optional<std::string> failure;
  try {
    auto tokens = in_->parts.tokens;
    auto key =
        co_await runBlocking(BlockingLane::stores, [&tokens] { return tokens.regenerate(); });
    assign(fields_->token, std::move(key), Field::token);
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (failure) setLastError(failure);
}

void ServerController::apply(const ServerEvent& event) {
  if (event.kind == ServerEvent::Kind::newClient) {
    // Read now, not at start: a hand edit of settings.json is obeyed at the next new app.
    assign(fields_->notifyOnNewClient, in_->parts.settings->get(AppSettings::notifyOnNewClient),
           Field::notifyOnNewClient);
    if (fields_->notifyOnNewClient && in_->parts.notifyNewClient)
      in_->parts.notifyNewClient(event.name);
    return;
  }
  assign(fields_->inFlight, event.count, Field::inFlight);
  // Any non-zero count settles at once.
  if (event.count != 0) return settle();
  // Busy stays on show kBusyHold after the last call ended. Under steady calls a timer per call
  // would be most of the controller's work: a pending hold runs on and then waits out the rest.
  holdEnds_ = in_->parts.timers->now() + kBusyHold;
  if (!in_->busyHold) armBusyHold(kBusyHold);
}

void ServerController::armBusyHold(std::chrono::milliseconds delay) {
  in_->busyHold = in_->parts.timers->after(delay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->in_->busyHold = nullptr;
    if (self->fields_->inFlight != 0) return;  // the call's end arms it again
    const auto left = self->holdEnds_ - self->in_->parts.timers->now();
    if (left > std::chrono::steady_clock::duration::zero()) {
      // ceil makes sure the new wait never ends before holdEnds_.
      return self->armBusyHold(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    self->settle();
  });
}

Task<void> ServerController::setRelayEnabled(bool on) {
  co_await in_->address->setEnabled(on);
  // NearbyComputers is updated after each relay change; it reads the public address through the
  // callback given in construct().
  in_->nearby->update();
}

Task<void> ServerController::getPublicAddress() {
  co_await in_->address->get();
  in_->nearby->update();
}

Task<void> ServerController::getNewName() {
  co_await in_->address->newName();
  in_->nearby->update();
}

Task<void> ServerController::pair(std::string pasted, std::string chosenName) {
  return in_->nearby->pair(std::move(pasted), std::move(chosenName));
}

void ServerController::setConsentQuestion(const std::string& integration,
                                          std::optional<ConsentQuestion> question) {
  auto found = fields_->integrations.find(integration);
  // Only integrations listed at construct(), those with access, can show a question.
  if (found == fields_->integrations.end()) return;
  std::optional<std::string> askedBy;
  if (question) askedBy = question->client;
  // askedBy holds the asking client, or nothing once the question closed. There is no announce
  // when it did not change.
  if (found->second.askedBy == askedBy) return;
  found->second.askedBy = std::move(askedBy);
  announce(Field::integrations);
}

std::shared_ptr<MeshDiscovery> ServerController::mesh() const { return in_->nearby->mesh(); }

std::optional<std::string> ServerController::pairingCode(const std::string& name) const {
  return in_->nearby->pairingCode(name);
}

Task<void> ServerController::refreshPairingCode() { return in_->nearby->refreshPairingCode(); }

bool ServerController::peerAddressAllowed(std::string_view endpoint) const {
  return in_->nearby->addressAllowed(endpoint);
}

void ServerController::applyOAuth(const OAuthEvent& event) {
  switch (event.kind) {
    case OAuthEvent::Kind::approvalRequested:
      if (in_->parts.notifyConnectionRequest) in_->parts.notifyConnectionRequest(event.approval);
      break;
    case OAuthEvent::Kind::pendingChanged:
    case OAuthEvent::Kind::grantsChanged:
      // Both kinds read the pending requests and connected apps afresh from the OAuth server.
      refreshConnections();
      break;
    case OAuthEvent::Kind::writeFailed:
      setLastError(event.message);
      break;
  }
}

void ServerController::refreshConnections() {
  const auto& oauth = in_->parts.oauth;
  if (!oauth) return;
  auto pending = oauth->pending();
  // A request answered anywhere (the page, a button, its time) takes its notification down.
  if (in_->parts.endConnectionRequest) {
    // Compares the old list with the new one by id. Each request that is gone ends its
    // notification.
    for (const auto& before : fields_->pendingConnections) {
      const bool waiting = std::ranges::any_of(
          pending, [&](const PendingApproval& now) { return now.id == before.id; });
      if (!waiting) in_->parts.endConnectionRequest(before.id);
    }
  }
  assign(fields_->pendingConnections, std::move(pending), Field::pendingConnections);
  assign(fields_->connectedApps, oauth->connectedApps(), Field::connectedApps);
  // A request's time runs out without a word from the server: looked at again then, so that its
  // notification goes even while no window asks.
  if (in_->requestEnds) std::exchange(in_->requestEnds, nullptr)->cancel();
  // One timer for the nearest expiry. When it fires, the read again arms the next one.
  if (const auto left = oauth->untilNextExpiry()) {
    in_->requestEnds = in_->parts.timers->after(*left, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->refreshConnections();
    });
  }
}

void ServerController::allowConnection(const std::string& id) {
  // Without an OAuth server the lists are only read again, and refreshConnections returns at once.
  if (in_->parts.oauth) in_->parts.oauth->approve(id);
  refreshConnections();
}

void ServerController::denyConnection(const std::string& id) {
  if (in_->parts.oauth) in_->parts.oauth->deny(id);
  refreshConnections();
}

Task<std::error_code> ServerController::disconnectApp(std::string name) {
  const auto oauth = in_->parts.oauth;
  // With no OAuth server, this is reported as no such app.
  if (!oauth) co_return std::make_error_code(std::errc::no_such_file_or_directory);
  const auto error = co_await oauth->disconnect(std::move(name));
  // The write ran on the stores lane: back to the strand before touching fields.
  co_await boost::asio::post(strand_, boost::asio::use_awaitable);
  // An app that was not there is still returned to the caller but not shown as an error.
  if (error && error != std::errc::no_such_file_or_directory) {
    setLastError("Zulmo could not save the connected apps: " + error.message() + ".");
  }
  refreshConnections();
  co_return error;
}

Task<std::error_code> ServerController::unpair(std::string name) {
  return in_->nearby->unpair(std::move(name));
}

}  // namespace zulmo
