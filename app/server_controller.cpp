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

#include "app/app_settings.h"
#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/mesh/mesh_gate.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/server/http_listener.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

// The in-flight count on its way from the request threads to the strand. Under load a post per
// change would keep the strand (and a woken thread) busy for nothing: at most one post is on its
// way, and it carries the latest count and whether a call began since the last one was taken.
class InFlightMailbox {
 public:
  // From the request service, one change at a time; true when the caller must post a take().
  bool put(std::int64_t count) {
    if (count > count_.load()) began_.store(true);
    count_.store(count);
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

std::mutex sharedMutex;
// Weak: the program owns its controller, and the controller's strand must not outlive the
// io_context it belongs to.
std::weak_ptr<ServerController> sharedController;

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

std::string errorText(const std::exception& error) {
  std::string text = error.what();
  return text.empty() ? "Something went wrong." : text;
}

}  // namespace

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
  if (id_ == 0) return;
  if (auto owner = owner_.lock()) {
    std::erase_if(owner->observers_, [id = id_](const auto& entry) { return entry.first == id; });
  }
  id_ = 0;
}

ServerController::ServerController(boost::asio::any_io_executor network,
                                   ServerControllerParts parts)
    : network_(network),
      strand_(boost::asio::make_strand(network)),
      parts_(std::move(parts)),
      registry_(parts_.registry) {
  if (!parts_.relay) parts_.relay = std::make_shared<NullRelayLink>();
  if (!parts_.timers) parts_.timers = std::make_shared<AsioControllerTimers>(strand_);
}

ServerController::~ServerController() {
  if (listener_) listener_->stop();
}

std::shared_ptr<ServerController> ServerController::create(boost::asio::any_io_executor network,
                                                           ServerControllerParts parts) {
  std::shared_ptr<ServerController> controller(
      new ServerController(std::move(network), std::move(parts)));
  controller->construct();
  std::lock_guard lock(sharedMutex);
  sharedController = controller;
  return controller;
}

std::shared_ptr<ServerController> ServerController::shared() {
  std::lock_guard lock(sharedMutex);
  return sharedController.lock();
}

void ServerController::construct() {
  const Settings& settings = *parts_.settings;
  relayIdentity_ = parts_.relay->load();
  isPaused_ = settings.get(MCPService::pausedKey);
  pairedPeers_ = PeerStore::load(peersFile());
  // The serverPort key reads 0 or less, and values that do not fit a port, as 4590.
  port_ = static_cast<std::uint16_t>(settings.get(AppSettings::serverPort));
  autoStart_ = settings.get(AppSettings::autoStartServer);
  notifyOnNewClient_ = settings.get(AppSettings::notifyOnNewClient);
  meshAdvertise_ = settings.get(AppSettings::meshAdvertise);
  meshEnabled_ = settings.get(MeshGate::enabledKey);
  try {
    token_ = parts_.tokens.loadOrCreate();
  } catch (const std::exception&) {
    token_.clear();
  }
  disabledTools_ = registry_->disabledTools();
  usage_ = UsageSummary(UsageDays{}, systemNow(), kUsageWindow, kUsageTop);
  // The service reads the switch at every call, so a hand edit is noticed then (and at each
  // status); the controller follows so that its state says what the service does.
  pausedSetting_ = parts_.settings->observe(MCPService::pausedKey.name(),
                                            [weak = weak_from_this(), strand = strand_] {
                                              boost::asio::post(strand, [weak] {
                                                if (auto self = weak.lock())
                                                  self->followPausedSetting();
                                              });
                                            });
  // The tools follow a hand edit at once (MeshGate reads the setting); browsing follows here.
  meshSetting_ = parts_.settings->observe(
      MeshGate::enabledKey.name(), [weak = weak_from_this(), strand = strand_] {
        boost::asio::post(strand, [weak] {
          auto self = weak.lock();
          if (!self) return;
          self->assign(self->meshEnabled_, self->parts_.settings->get(MeshGate::enabledKey),
                       Field::meshEnabled);
          self->updateNearby();
        });
      });
}

void ServerController::followPausedSetting() {
  const bool paused = parts_.settings->get(MCPService::pausedKey);
  if (paused == isPaused_) return;
  assign(isPaused_, paused, Field::isPaused);
  settle();
}

void ServerController::spawn(std::function<Task<void>(ServerController&)> operation) {
  boost::asio::co_spawn(
      strand_,
      [self = shared_from_this(), operation = std::move(operation)]() -> Task<void> {
        co_await operation(*self);
      },
      boost::asio::detached);
}

ServerController::Subscription ServerController::observe(std::function<void(Field)> changed) {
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
  setLastError("Zulmo could not save its settings to " + parts_.settings->url().string() + ": " +
               error.message() + ". The change holds only until Zulmo quits.");
}

void ServerController::setPort(std::uint16_t port) {
  reportSettingWrite(parts_.settings->set(AppSettings::serverPort, port));
  assign(port_, port, Field::port);
}

void ServerController::setAutoStart(bool on) {
  reportSettingWrite(parts_.settings->set(AppSettings::autoStartServer, on));
  assign(autoStart_, on, Field::autoStart);
}

void ServerController::setNotifyOnNewClient(bool on) {
  reportSettingWrite(parts_.settings->set(AppSettings::notifyOnNewClient, on));
  assign(notifyOnNewClient_, on, Field::notifyOnNewClient);
}

void ServerController::setMeshAdvertise(bool on) {
  reportSettingWrite(parts_.settings->set(AppSettings::meshAdvertise, on));
  assign(meshAdvertise_, on, Field::meshAdvertise);
  updateNearby();
}

void ServerController::setMeshEnabled(bool on) {
  reportSettingWrite(parts_.settings->set(MeshGate::enabledKey, on));
  assign(meshEnabled_, on, Field::meshEnabled);
  disabledTools_ = registry_->disabledTools();
  announce(Field::disabledTools);
  updateNearby();
}

void ServerController::watchNearby(bool on) {
  nearbyWatchers_ = std::max(0, nearbyWatchers_ + (on ? 1 : -1));
  updateNearby();
}

void ServerController::refreshNearby() {
  if (parts_.mesh) {
    assign(discoveredPeers_, parts_.mesh->peers(), Field::discoveredPeers);
    nearbyProblem_ = parts_.mesh->problem();
  }
  assign(pairedPeers_, PeerStore::load(peersFile()), Field::pairedPeers);
}

void ServerController::updateNearby() {
  auto& mesh = parts_.mesh;
  if (!mesh) return;
  if ((meshEnabled_ && isRunning_) || nearbyWatchers_ > 0) {
    mesh->startBrowsing();
  } else {
    mesh->stopBrowsing();
  }
  // Announced only with an address to be reached at: finding a computer that cannot be called
  // helps nobody.
  std::optional<std::string> address;
  if (relayIdentity_ && relayIdentity_->enabled) address = publicAddress();
  if (meshEnabled_ && meshAdvertise_ && isRunning_ && address) {
    if (advertised_ != std::optional(address)) {
      mesh->startAdvertising(address);
      advertised_ = address;
    }
  } else if (advertised_) {
    mesh->stopAdvertising();
    advertised_.reset();
  }
}

std::string ServerController::endpoint() const {
  const auto listening = listener_ ? listener_->port() : 0;
  // Stopped: the port start() would use, --port included (0 there picks one only at start).
  const auto given = parts_.portOverride.value_or(0);
  const auto port = listening != 0 ? listening : given != 0 ? given : port_;
  return "http://127.0.0.1:" + std::to_string(port) + "/mcp";
}

std::string ServerController::shareEndpoint() const {
  if (relayIdentity_ && relayState_ == RelayState::connected)
    return parts_.relay->publicURL(*relayIdentity_);
  return endpoint();
}

std::optional<std::string> ServerController::publicAddress() const {
  if (!relayIdentity_) return std::nullopt;
  return parts_.relay->publicURL(*relayIdentity_);
}

std::string ServerController::toolLabel(std::string_view name) {
  std::string text(name);
  for (std::size_t at = text.find("on_device"); at != std::string::npos;
       at = text.find("on_device", at + 9)) {
    text.replace(at, 9, "on-device");
  }
  std::vector<std::string> pieces;
  std::size_t begin = 0;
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
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  }
  return label;
}

void ServerController::settle() {
  if (!isRunning_) return setState(ControllerState::stopped);
  if (isPaused_) return setState(ControllerState::paused);
  if (inFlight_ >= 1) return setState(ControllerState::busy);
  if (relayState_ == RelayState::connecting) return setState(ControllerState::starting);
  setState(ControllerState::running);
}

Task<void> ServerController::start() {
  // A second start while the first is still under way is a no-op too.
  if (isRunning_ || starting_) co_return;
  starting_ = true;
  setLastError(std::nullopt);
  setState(ControllerState::starting);

  std::string key;
  try {
    key = parts_.tokens.loadOrCreate();
  } catch (const std::exception& error) {
    setLastError(errorText(error));
    setState(ControllerState::stopped);
    starting_ = false;
    co_return;
  }
  assign(token_, key, Field::token);

  const auto settings = parts_.settings;
  auto service = std::make_shared<MCPService>(
      registry_, [tokens = parts_.tokens] { return tokens.current(); }, parts_.stores,
      [settings] { return settings->get(MCPService::pausedKey); },
      // Called under the service's lock from its own threads: only post, holding us weakly.
      [weak = weak_from_this(), strand = strand_,
       inFlight = std::make_shared<InFlightMailbox>()](const ServerEvent& event) {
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
  auto listener = std::make_unique<HTTPListener>(service, network_);
  const auto port = parts_.portOverride.value_or(port_);
  try {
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
  listener_ = std::move(listener);
  service_ = std::move(service);
  starting_ = false;
  assign(isRunning_, true, Field::isRunning);
  if (relayIdentity_ && relayIdentity_->enabled) connectRelay();
  updateNearby();

  // The starting state stays on show a moment; a timer, so nothing waits on the strand.
  if (startPause_) startPause_->cancel();
  startPause_ = parts_.timers->after(kStartPause, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->settle();
  });
}

Task<void> ServerController::stop() {
  co_await disconnectRelay();
  if (listener_) listener_->stop();
  listener_.reset();
  service_.reset();
  assign(isRunning_, false, Field::isRunning);
  updateNearby();
  if (busyHold_) std::exchange(busyHold_, nullptr)->cancel();
  if (startPause_) std::exchange(startPause_, nullptr)->cancel();
  assign(inFlight_, std::int64_t{0}, Field::inFlight);
  setState(ControllerState::stopped);
}

Task<void> ServerController::setPaused(bool paused) {
  if (paused == isPaused_) co_return;
  setLastError(std::nullopt);
  assign(isPaused_, paused, Field::isPaused);
  // Held for this run even when it cannot be saved: refusing calls should not wait on the disk.
  reportSettingWrite(parts_.settings->set(MCPService::pausedKey, paused));
  settle();
  auto audit = parts_.stores.audit;
  if (audit) {
    co_await runBlocking(BlockingLane::stores,
                         [&audit, paused] { audit->note(paused ? "pause" : "resume"); });
  }
  co_await refreshActivity();
}

Task<void> ServerController::resumeOrStart() {
  if (!isRunning_) {
    co_await start();
    co_return;
  }
  if (isPaused_) co_await setPaused(false);
}

Task<void> ServerController::refreshPermissions() {
  auto read = [this](std::string_view id) -> Task<PermissionState> {
    auto provider = registry_->provider(id);
    // A provider this build does not have needs no permission.
    if (!provider) co_return PermissionState::notApplicable;
    co_return co_await provider->permissionState();
  };
  const auto reminders = co_await read("reminders");
  assign(remindersPermission_, reminders, Field::remindersPermission);
  const auto location = co_await read("location");
  assign(locationPermission_, location, Field::locationPermission);
  const auto notes = co_await read("notes");
  assign(notesPermission_, notes, Field::notesPermission);
}

Task<void> ServerController::requestRemindersAccess() {
  if (auto provider = registry_->provider("reminders")) {
    const auto state = co_await provider->requestPermission();
    assign(remindersPermission_, state, Field::remindersPermission);
  }
  co_await refreshReminderLists();
}

Task<void> ServerController::requestNotesAccess() {
  if (auto provider = registry_->provider("notes")) {
    const auto state = co_await provider->requestPermission();
    assign(notesPermission_, state, Field::notesPermission);
  }
  co_await refreshNotesFolders();
}

Task<void> ServerController::requestLocationAccess() {
  if (auto provider = registry_->provider("location")) {
    const auto state = co_await provider->requestPermission();
    assign(locationPermission_, state, Field::locationPermission);
  }
}

Task<void> ServerController::refreshReminderLists() {
  std::vector<std::string> names;
  auto reminders = std::dynamic_pointer_cast<RemindersProvider>(registry_->provider("reminders"));
  if (remindersPermission_ == PermissionState::granted && reminders) {
    for (const auto& list : co_await reminders->lists()) names.push_back(list.title);
  }
  assign(reminderLists_, std::move(names), Field::reminderLists);
}

Task<void> ServerController::refreshNotesFolders() {
  std::vector<NoteFolder> folders;
  auto notes = std::dynamic_pointer_cast<NotesProvider>(registry_->provider("notes"));
  if (notesPermission_ == PermissionState::granted && notes) folders = co_await notes->folders();
  const auto same = [](const std::vector<NoteFolder>& a, const std::vector<NoteFolder>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const NoteFolder& x, const NoteFolder& y) { return x.toJSON() == y.toJSON(); });
  };
  if (same(folders, notesFolders_)) co_return;
  notesFolders_ = std::move(folders);
  announce(Field::notesFolders);
}

Task<void> ServerController::refreshClients() {
  auto store = parts_.stores.clients;
  if (!store) co_return;
  auto recent = co_await runBlocking(BlockingLane::stores, [&store] { return store->recent(); });
  assign(clients_, std::move(recent), Field::clients);
}

Task<void> ServerController::refreshUsage() {
  auto store = parts_.stores.usage;
  if (!store) co_return;
  auto days = co_await runBlocking(BlockingLane::stores, [&store] { return store->snapshot(); });
  usage_ = UsageSummary(days, systemNow(), kUsageWindow, kUsageTop);
  announce(Field::usage);
}

Task<ConnectionTestResult> ServerController::testConnection() {
  const bool throughRelay = relayIdentity_ && relayState_ == RelayState::connected;
  co_return co_await ConnectionTest::run(network_, shareEndpoint(), token_, throughRelay,
                                         parts_.settings->get(RelayEndpoint::caFileKey));
}

Task<void> ServerController::refreshActivity() {
  auto audit = parts_.stores.audit;
  if (!audit) co_return;
  activity_ = co_await runBlocking([&audit] { return audit->report(100); });
  announce(Field::activity);
}

Task<std::optional<std::string>> ServerController::undo(std::int64_t seq) {
  setLastError(std::nullopt);
  std::optional<std::string> message;
  std::optional<std::string> failure;
  try {
    message = co_await parts_.stores.audit->undo(seq, registry_);
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (failure) setLastError(failure);
  co_await refreshActivity();
  co_return message;
}

Task<void> ServerController::setTool(std::string name, bool enabled) {
  auto registry = registry_;
  co_await runBlocking(BlockingLane::stores,
                       [&registry, &name, enabled] { registry->setEnabled(name, enabled); });
  assign(disabledTools_, registry_->disabledTools(), Field::disabledTools);
}

Task<void> ServerController::regenerateKey() {
  setLastError(std::nullopt);
  std::optional<std::string> failure;
  try {
    auto tokens = parts_.tokens;
    auto key = co_await runBlocking([&tokens] { return tokens.regenerate(); });
    assign(token_, std::move(key), Field::token);
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (failure) setLastError(failure);
}

void ServerController::apply(const ServerEvent& event) {
  if (event.kind == ServerEvent::Kind::newClient) {
    // Read now, not at start: a hand edit of settings.json is obeyed at the next new app.
    assign(notifyOnNewClient_, parts_.settings->get(AppSettings::notifyOnNewClient),
           Field::notifyOnNewClient);
    if (notifyOnNewClient_ && parts_.notifyNewClient) parts_.notifyNewClient(event.name);
    return;
  }
  assign(inFlight_, event.count, Field::inFlight);
  if (event.count != 0) return settle();
  // Busy stays on show kBusyHold after the last call ended. Under steady calls a timer per call
  // would be most of the controller's work: a pending hold runs on and then waits out the rest.
  holdEnds_ = parts_.timers->now() + kBusyHold;
  if (!busyHold_) armBusyHold(kBusyHold);
}

void ServerController::armBusyHold(std::chrono::milliseconds delay) {
  busyHold_ = parts_.timers->after(delay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->busyHold_ = nullptr;
    if (self->inFlight_ != 0) return;  // the call's end arms it again
    const auto left = self->holdEnds_ - self->parts_.timers->now();
    if (left > std::chrono::steady_clock::duration::zero()) {
      return self->armBusyHold(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    self->settle();
  });
}

void ServerController::connectRelay() {
  if (relay_) return;
  if (!relayIdentity_ || !service_) {
    assign(relayState_, RelayState::off, Field::relayState);
    return;
  }
  auto service = service_;
  auto client = parts_.relay->makeClient(
      [service](HTTPRequest request) { return service->handle(std::move(request)); },
      [weak = weak_from_this(), strand = strand_](TunnelReport report) {
        boost::asio::post(strand, [weak, report] {
          auto self = weak.lock();
          if (!self || !self->relay_) return;
          // Taken: the tunnel has stopped; dropping it lets "relay on" try again.
          if (report.taken) self->relay_.reset();
          self->assign(self->relayState_,
                       report.taken ? RelayState::taken
                       : report.up  ? RelayState::connected
                                    : RelayState::retrying,
                       Field::relayState);
          self->settle();
        });
      });
  if (!client) {
    assign(relayState_, RelayState::off, Field::relayState);
    return;
  }
  relay_ = client;
  assign(relayState_, RelayState::connecting, Field::relayState);
  settle();
  boost::asio::co_spawn(
      strand_,
      [weak = weak_from_this(), client, name = relayIdentity_->name,
       secret = relayIdentity_->secret]() -> Task<void> {
        std::optional<std::string> failure;
        try {
          co_await client->connect(name, secret);
        } catch (const std::exception& error) {
          failure = errorText(error);
        }
        auto self = weak.lock();
        // A link replaced or dropped meanwhile is no longer ours to report on.
        if (!failure || !self || self->relay_ != client) co_return;
        self->relay_.reset();
        self->setLastError(failure);
        self->assign(self->relayState_, RelayState::off, Field::relayState);
        self->settle();
      },
      boost::asio::detached);
}

Task<void> ServerController::disconnectRelay() {
  if (!relay_) co_return;
  auto client = std::exchange(relay_, nullptr);
  assign(relayState_, RelayState::off, Field::relayState);
  settle();
  co_await client->disconnect();
}

Task<void> ServerController::setRelayEnabled(bool on) {
  if (!relayIdentity_) co_return;
  auto identity = *relayIdentity_;
  identity.enabled = on;
  parts_.relay->save(identity);  // a failed save leaves the identity changed in memory
  assign(relayIdentity_, std::optional<RelayIdentity>(identity), Field::relayIdentity);
  if (on) {
    connectRelay();
  } else {
    co_await disconnectRelay();
  }
  updateNearby();
}

Task<bool> ServerController::registerIdentity() {
  std::optional<std::string> failure;
  try {
    auto identity = co_await parts_.relay->registerName();
    if (auto error = parts_.relay->save(identity)) {
      failure = "Zulmo could not save its public address: " + error.message() + ".";
    } else {
      assign(relayIdentity_, std::optional<RelayIdentity>(identity), Field::relayIdentity);
    }
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (!failure) co_return true;
  setLastError(failure);
  assign(relayState_, RelayState::off, Field::relayState);
  co_return false;
}

Task<void> ServerController::getPublicAddress() {
  setLastError(std::nullopt);
  if (!relayIdentity_) {
    assign(relayState_, RelayState::connecting, Field::relayState);
    const bool registered = co_await registerIdentity();
    if (!registered) co_return;
  }
  co_await setRelayEnabled(true);
}

Task<void> ServerController::getNewName() {
  setLastError(std::nullopt);
  co_await disconnectRelay();
  assign(relayState_, RelayState::connecting, Field::relayState);
  const bool registered = co_await registerIdentity();
  if (!registered) {
    settle();
    co_return;
  }
  connectRelay();
  updateNearby();
}

void ServerController::pair(const std::string& name, const std::string& key) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto begin = std::find_if_not(key.begin(), key.end(), isSpace);
  const auto end =
      std::find_if_not(key.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
  const std::string trimmed(begin, end);
  if (parts_.mesh) assign(discoveredPeers_, parts_.mesh->peers(), Field::discoveredPeers);
  const auto found =
      std::find_if(discoveredPeers_.begin(), discoveredPeers_.end(),
                   [&](const DiscoveredPeer& peer) { return sameName(peer.name, name); });
  if (found == discoveredPeers_.end() || !found->endpoint) {
    setLastError(std::string(kPairingError));
    return;
  }
  if (auto error = PeerStore::pair({found->name, *found->endpoint, trimmed}, peersFile())) {
    setLastError(error.message());
    return;
  }
  assign(pairedPeers_, PeerStore::load(peersFile()), Field::pairedPeers);
}

void ServerController::unpair(const std::string& name) {
  if (auto error = PeerStore::unpair(name, peersFile())) {
    setLastError(error.message());
    return;
  }
  assign(pairedPeers_, PeerStore::load(peersFile()), Field::pairedPeers);
}

}  // namespace zulmo
