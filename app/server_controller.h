#pragma once
// ServerController: the one object that owns the server's life. It reads and writes the settings,
// keeps the access key, builds the MCP service and its loopback listener at every start and drops
// them at stop, pauses and resumes, keeps the relay link up or down, and turns the service's events
// into the display state. The tray app and the headless daemon run the same controller; neither
// needs a toolkit.
//
// It is the only door to the server's state: the windows and the verbs read the stored fields
// (ControllerFields, app/controller_fields.h, which callers of the getters include) and ask for
// them to be read afresh through its operations; none opens a store or reaches into a provider of
// its own.
//
// Threading: every field and operation belongs to the controller's strand (its "main thread",
// executor()). Operations returning Task must be awaited by a coroutine running on that strand
// (spawn() starts one); they may suspend, and other strand work may run and change fields
// meanwhile. The strand runs on the network threads, so nothing writes a file there: every store
// write goes to the stores lane and the operation resumes on the strand to take its result.
// fields() and the getters read without a lock: call them on the strand too.
//
// Observers: observe() calls back on the strand after a field changed, with the field's name; a
// GUI forwards that to its own thread (queued) and reads the field back through the strand. A
// field "set if it differs" is announced only when its value changed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "app/controller_field.h"
#include "app/controller_state.h"
#include "mcpkit/core/permission_state.h"
#include "mcpkit/core/task.h"

namespace zulmo {

class MeshDiscovery;
class ToolProvider;
class ToolRegistry;
struct ActivityReport;
struct ConnectedApp;
struct ConnectionTestResult;
struct ConsentQuestion;
struct ControllerFields;
struct DiscoveredPeer;
struct IntegrationFields;
struct PairedPeer;
struct PendingApproval;
struct RelayIdentity;
struct SeenClient;
struct ServerEvent;
struct UsageSummary;
// What the controller is built from (app/server_controller_parts.h).
struct ServerControllerParts;

class ServerController : public std::enable_shared_from_this<ServerController> {
 public:
  using Field = ControllerField;

  static constexpr std::chrono::milliseconds kStartPause{900};
  static constexpr std::chrono::milliseconds kBusyHold{700};
  static constexpr std::size_t kUsageWindow = 30;
  static constexpr std::size_t kUsageTop = 5;
  // Pairing takes the other computer's code, which ties its address to its key: a name and a
  // key alone would take the address from whoever announced that name.
  static constexpr std::string_view kNeedsPairingCode =
      "Pairing needs the other computer's pairing code: on that computer, copy it from the "
      "Network tab or run zulmo pair --show, then paste it here.";
  static constexpr std::string_view kPairingAddressRefused =
      "That pairing code's address is not a public address of this computer's relay over "
      "https, so its key would not be safe there. Both computers need the same relay.";

  // Builds the controller in the documented order; starts nothing. `network` is the executor the
  // listener's connections run on; the controller's strand is made from it too. Call on any
  // thread before anything else uses the controller.
  static std::shared_ptr<ServerController> create(boost::asio::any_io_executor network,
                                                  ServerControllerParts parts);

  ~ServerController();
  ServerController(const ServerController&) = delete;
  ServerController& operator=(const ServerController&) = delete;

  boost::asio::strand<boost::asio::any_io_executor> executor() const { return strand_; }
  // Runs `operation` in a new coroutine on the strand; its exceptions are dropped.
  void spawn(std::function<Task<void>(ServerController&)> operation);

  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<ServerController> owner, std::uint64_t id)
        : owner_(std::move(owner)), id_(id) {}
    Subscription(Subscription&& other) noexcept
        : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }
    void reset();

   private:
    std::weak_ptr<ServerController> owner_;
    std::uint64_t id_ = 0;
  };
  // Call on the strand.
  [[nodiscard]] Subscription observe(std::function<void(Field)> changed);

  // Stored fields: all of them, and a getter for those read on their own.
  const ControllerFields& fields() const { return *fields_; }
  ControllerState state() const;
  RelayState relayState() const;
  const std::optional<RelayIdentity>& relayIdentity() const;
  bool isRunning() const;
  bool isPaused() const;
  std::int64_t inFlight() const;
  const std::string& token() const;
  const std::optional<std::string>& lastError() const;
  PermissionState locationPermission() const;
  PermissionState notesPermission() const;
  const std::vector<SeenClient>& clients() const;
  const std::vector<DiscoveredPeer>& discoveredPeers() const;
  const std::optional<std::string>& nearbyProblem() const;
  const std::optional<std::string>& folderProblem() const;
  const std::vector<PairedPeer>& pairedPeers() const;
  // 30 days, the top 5 tools.
  const UsageSummary& usage() const;
  const std::set<std::string, std::less<>>& disabledTools() const;
  const ActivityReport& activity() const;
  // The fields kept in a setting (ZULMO_SETTING_FIELDS): a getter, and a setter that stores the
  // setting under its key on the stores lane; a write that fails goes to lastError and is
  // returned (the value holds until the app quits). meshEnabled is the Nearby Computers integration
  // (off by default): its tools are offered, other computers are looked for while the server runs,
  // and this one is announced while meshAdvertise is on and the public address is turned on.
#define ZULMO_SETTING_ACCESS(field, setter, type, fallback, key) \
  type field() const;                                            \
  Task<std::error_code> setter(type value);
  ZULMO_SETTING_FIELDS(ZULMO_SETTING_ACCESS)
#undef ZULMO_SETTING_ACCESS

  // Derived values.
  // "http://127.0.0.1:{port}/mcp"; while running, the port actually listened on.
  std::string endpoint() const;
  // The public address while the relay is connected, else endpoint().
  std::string shareEndpoint() const;
  // The relay identity's public address whenever an identity exists.
  std::optional<std::string> publicAddress() const;
  const ToolRegistry& registry() const { return *registry_; }
  // The display label of a tool name: "ask_on_device_ai" gives "Ask on-device AI".
  static std::string toolLabel(std::string_view name);

  // Operations (on the strand).
  Task<void> start();
  Task<void> stop();
  Task<void> setPaused(bool paused);
  Task<void> resumeOrStart();
  // Reads the permission of every integration that asks for consent.
  Task<void> refreshPermissions();
  // Asks the integration's provider for access, then reads its choices afresh; nothing for an
  // integration that asks for no consent.
  Task<void> requestAccess(std::string id);
  Task<void> requestRemindersAccess() { return requestAccess("reminders"); }
  // The user's answer for an integration behind the consent gate (`zulmo allow|deny`, a "Don't
  // Allow" button): in force at once, its permission read afresh; the error (also in lastError)
  // says when it could not be saved for the next start. Nothing happens without a permission
  // store.
  Task<std::error_code> setPermission(std::string id, PermissionState state);
  // The integration's choices = its provider's defaultChoices() while its access is granted, else
  // none.
  Task<void> refreshChoices(std::string id);
  // The choices of every integration that asks for consent, in the registry's order.
  Task<void> refreshChoices();
  Task<void> refreshReminderLists() { return refreshChoices("reminders"); }
  Task<void> refreshActivity();
  // clients = the seen-clients store's list, assigned (and announced) only when it differs; the
  // settings window calls it every 2 s while the connected apps are on screen.
  Task<void> refreshClients();
  // usage = the summary of the usage store now, assigned (and announced) only when it differs;
  // the Stats pane calls it every 2 s. The store counts in memory: no file is read.
  Task<void> refreshUsage();
  // The connection test against shareEndpoint() with the access key (10 s limit).
  Task<ConnectionTestResult> testConnection();
  // Undoes one audit entry; gives the provider's message, or nothing when it failed (lastError
  // then says why).
  Task<std::optional<std::string>> undo(std::int64_t seq);
  Task<void> setTool(std::string name, bool enabled);
  // A new access key, in force at the next request; clears lastError, sets it on failure.
  Task<void> regenerateKey();
  Task<void> getPublicAddress();
  Task<void> setRelayEnabled(bool on);
  Task<void> getNewName();
  // Pairs with the computer a pairing code names, storing the code's name, address and key;
  // `chosenName`, when given (the found computer picked in a list), must be the code's name. A
  // key alone, for a name already paired at an allowed address, gives that pairing the new key.
  // Anything else (a blank text, a key for a computer not paired, an address outside
  // peerAddressAllowed) stores nothing and says why in lastError. peers.json is written on the
  // stores lane, and the list shown is read back from it.
  Task<void> pair(std::string pasted, std::string chosenName = {});
  // This computer's pairing code (its name, public address and access key), or nothing while it
  // has no public address or no key. `name` is the name it is announced by.
  std::optional<std::string> pairingCode(const std::string& name) const;
  // pairingCode = the code under the name this computer is announced by (asked for on the
  // blocking lane the first time), assigned and announced when it changed.
  Task<void> refreshPairingCode();
  // Whether a key may be sent to `endpoint` now: a public address of the configured relay.
  bool peerAddressAllowed(std::string_view endpoint) const;
  // A consent question opened or closed (nullopt): the integration's askedBy follows it.
  void setConsentQuestion(const std::string& integration, std::optional<ConsentQuestion> question);
  // Forgets a paired machine; a store failure goes to lastError (cleared first) and is returned.
  Task<std::error_code> unpair(std::string name);
  // An app asking to connect (pendingConnections): Allow or Don't Allow on this computer. Nothing
  // when the request is no longer waiting.
  void allowConnection(const std::string& id);
  void denyConnection(const std::string& id);
  // Ends a connected app's grant (Disconnect, `zulmo disconnect NAME`): its tokens are refused
  // from the next request on. ENOENT when no app has that name; a write failure also goes to
  // lastError.
  Task<std::error_code> disconnectApp(std::string name);
  // pendingConnections and connectedApps read afresh.
  void refreshConnections();
  const std::vector<PendingApproval>& pendingConnections() const;
  const std::vector<ConnectedApp>& connectedApps() const;
  // The discovery object; null when there is none.
  std::shared_ptr<MeshDiscovery> mesh() const;
  // Someone looks at the nearby list (the Nearby Computers page, `zulmo nearby`): while
  // meshEnabled, browse while at least one does, also with the server stopped. Calls pair up.
  void watchNearby(bool on);
  // discoveredPeers, nearbyProblem and pairedPeers read afresh.
  void refreshNearby();

  // Takes the stored zulmoPaused value (a hand edit of the settings) into isPaused; the change is
  // also seen on its own whenever anything reads the setting. Call on the strand.
  void followPausedSetting();

  // Applies one event of the request service (on the strand).
  void apply(const ServerEvent& event);
  void armBusyHold(std::chrono::milliseconds delay);

 private:
  ServerController(boost::asio::any_io_executor network, ServerControllerParts parts);
  void construct();

  void settle();
  void announce(Field field);
  template <class T>
  void assign(T& member, T value, Field field) {
    if (member == value) return;
    member = std::move(value);
    announce(field);
  }
  void setState(ControllerState state);
  void setLastError(std::optional<std::string> text);
  void setIntegration(const std::string& id, IntegrationFields value);
  // The integration's permission (and, when refused, why) as its provider reads it now.
  Task<void> readPermission(std::shared_ptr<ToolProvider> provider);
  // A settings write that failed goes to lastError.
  void reportSettingWrite(std::error_code error);
  // What follows a change of a field kept in a setting, beyond announcing it.
  void followSetting(Field field);
  // An event of the OAuth server (on the strand).
  void applyOAuth(const struct OAuthEvent& event);

  // The parts, the services it forwards to (the public address, nearby computers) and everything
  // that needs the server's own headers.
  struct Inner;

  boost::asio::any_io_executor network_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::unique_ptr<Inner> in_;
  std::shared_ptr<ToolRegistry> registry_;

  // Held apart so that this header needs none of the fields' value types.
  std::unique_ptr<ControllerFields> fields_;

  std::chrono::steady_clock::time_point holdEnds_;  // when the busy hold may end, on timers->now()
  bool starting_ = false;                           // a start() is under way

  std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void(Field)>>>> observers_;
  std::uint64_t nextObserver_ = 0;
};

}  // namespace zulmo
