#pragma once
// ServerController: the one object that owns the server's life. It reads and writes the settings,
// keeps the access key, builds the MCP service and its loopback listener at every start and drops
// them at stop, pauses and resumes, keeps the relay link up or down, and turns the service's events
// into the display state. The tray app and the headless daemon run the same controller; neither
// needs a toolkit.
//
// Threading: every field and operation belongs to the controller's strand (its "main thread",
// executor()). Operations returning Task must be awaited by a coroutine running on that strand
// (spawn() starts one); they may suspend, and other strand work may run and change fields
// meanwhile. Getters read fields without a lock: call them on the strand too.
//
// Observers: observe() calls back on the strand after a field changed, with the field's name; a
// GUI forwards that to its own thread (queued) and reads the field back through the strand. A
// field "set if it differs" is announced only when its value changed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "app/connection_test.h"
#include "app/controller_timers.h"
#include "app/relay_link.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_summary.h"
#include "mcpkit/core/permission_state.h"
#include "mcpkit/core/task.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/integrations/notes/notes_provider.h"
#include "mcpkit/mesh/mesh_discovery.h"
#include "mcpkit/mesh/peer_store.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/settings.h"
#include "mcpkit/stores/token_store.h"

namespace zulmo {

class HTTPListener;
class Settings;

enum class ControllerState { stopped, starting, running, busy, paused };
// "Stopped", "Starting", "Running", "Working", "Paused".
std::string_view displayText(ControllerState state);

// What the controller is built from. Everything is shared with whoever else needs it (the
// command-line verbs read the same stores).
struct ServerControllerParts {
  std::shared_ptr<Settings> settings;
  std::shared_ptr<ToolRegistry> registry;
  TokenStore tokens{TokenStore::defaultURL()};
  MCPServiceStores stores;  // usage, seen clients, audit log
  // The relay link; null gives NullRelayLink (no relay in this build).
  std::shared_ptr<RelayLink> relay;
  // Timers of the busy hold and the start pause; null gives AsioControllerTimers on the strand.
  std::shared_ptr<ControllerTimers> timers;
  // Posts the "New app connected" notification; called on the strand; may be empty.
  std::function<void(const std::string& clientName)> notifyNewClient;
  // Listen on this port instead of the stored one (the command line's --port; 0 picks a free one).
  std::optional<std::uint16_t> portOverride;
  // Finds and announces nearby computers; null when there is no mDNS in this build or test.
  std::shared_ptr<MeshDiscovery> mesh;
};

class ServerController : public std::enable_shared_from_this<ServerController> {
 public:
  enum class Field {
    state,
    relayState,
    relayIdentity,
    isRunning,
    isPaused,
    clients,
    discoveredPeers,
    pairedPeers,
    inFlight,
    token,
    lastError,
    remindersPermission,
    locationPermission,
    notesPermission,
    reminderLists,
    notesFolders,
    usage,
    disabledTools,
    activity,
    port,
    autoStart,
    notifyOnNewClient,
    meshAdvertise,
    meshEnabled,
  };

  static constexpr std::chrono::milliseconds kStartPause{900};
  static constexpr std::chrono::milliseconds kBusyHold{700};
  static constexpr std::size_t kUsageWindow = 30;
  static constexpr std::size_t kUsageTop = 5;
  static constexpr std::string_view kPairingError =
      "That computer has no public address yet, so there is nothing to pair with.";

  // Builds the controller in the documented order and makes it ServerController::shared();
  // starts nothing. `network` is the executor the listener's connections run on; the controller's
  // strand is made from it too. Call on any thread before anything else uses the controller.
  static std::shared_ptr<ServerController> create(boost::asio::any_io_executor network,
                                                  ServerControllerParts parts);
  // The controller made last in this process while its owner keeps it, else null.
  static std::shared_ptr<ServerController> shared();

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

  // Stored fields.
  ControllerState state() const { return state_; }
  RelayState relayState() const { return relayState_; }
  const std::optional<RelayIdentity>& relayIdentity() const { return relayIdentity_; }
  bool isRunning() const { return isRunning_; }
  bool isPaused() const { return isPaused_; }
  std::int64_t inFlight() const { return inFlight_; }
  const std::string& token() const { return token_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  PermissionState remindersPermission() const { return remindersPermission_; }
  PermissionState locationPermission() const { return locationPermission_; }
  PermissionState notesPermission() const { return notesPermission_; }
  const std::vector<std::string>& reminderLists() const { return reminderLists_; }
  // Apps seen so far, most recent first (refreshClients()).
  const std::vector<SeenClient>& clients() const { return clients_; }
  // Computers found nearby, as of the last refreshNearby().
  const std::vector<DiscoveredPeer>& discoveredPeers() const { return discoveredPeers_; }
  // Why none can be found right now (no mDNS daemon), as of the last refreshNearby().
  const std::optional<std::string>& nearbyProblem() const { return nearbyProblem_; }
  // The machines this one may call, from peers.json.
  const std::vector<PairedPeer>& pairedPeers() const { return pairedPeers_; }
  // The choices of the default notes folder (refreshNotesFolders()).
  const std::vector<NoteFolder>& notesFolders() const { return notesFolders_; }
  // The Stats pane's figures: 30 days, the top 5 tools (refreshUsage()).
  const UsageSummary& usage() const { return usage_; }
  const std::set<std::string, std::less<>>& disabledTools() const { return disabledTools_; }
  const AuditReport& activity() const { return activity_; }
  std::uint16_t port() const { return port_; }
  bool autoStart() const { return autoStart_; }
  bool notifyOnNewClient() const { return notifyOnNewClient_; }
  bool meshAdvertise() const { return meshAdvertise_; }
  // The Nearby Computers integration (off by default): its tools are offered, other computers
  // are looked for while the server runs, and this one is announced while meshAdvertise is on and
  // the public address is turned on.
  bool meshEnabled() const { return meshEnabled_; }

  // Setters that store the setting under its key; a write that fails goes to lastError (the value
  // holds until the app quits).
  void setPort(std::uint16_t port);
  void setAutoStart(bool on);
  void setNotifyOnNewClient(bool on);
  void setMeshAdvertise(bool on);
  void setMeshEnabled(bool on);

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
  Task<void> refreshPermissions();
  Task<void> requestRemindersAccess();
  Task<void> requestNotesAccess();
  Task<void> requestLocationAccess();
  Task<void> refreshReminderLists();
  // notesFolders = the notes provider's folders while Notes access is granted, else none.
  Task<void> refreshNotesFolders();
  Task<void> refreshActivity();
  // clients = the seen-clients store's list, assigned (and announced) only when it differs; the
  // settings window calls it every 2 s while the connected apps are on screen.
  Task<void> refreshClients();
  // usage = the summary of the usage store now.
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
  // Pairs with a discovered machine by its name (any letter case) and access key (trimmed); one
  // that was not discovered, or has no address, gives kPairingError in lastError and stores
  // nothing.
  void pair(const std::string& name, const std::string& key);
  // Forgets a paired machine; a store failure goes to lastError.
  void unpair(const std::string& name);
  // Someone looks at the nearby list (the Nearby Computers page, `zulmo nearby`): browse while at
  // least one does, whatever meshEnabled says. Calls pair up.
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
  void setState(ControllerState state) { assign(state_, state, Field::state); }
  void setLastError(std::optional<std::string> text) {
    assign(lastError_, std::move(text), Field::lastError);
  }
  // A settings write that failed goes to lastError.
  void reportSettingWrite(std::error_code error);
  void connectRelay();
  Task<void> disconnectRelay();
  std::filesystem::path peersFile() const {
    return parts_.tokens.url().parent_path() / "peers.json";
  }
  // Starts or stops browsing and the announcement to match the server, the settings, the public
  // address and the watchers.
  void updateNearby();
  // Registers a new relay name and saves it; false (with lastError) on failure.
  Task<bool> registerIdentity();

  boost::asio::any_io_executor network_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  ServerControllerParts parts_;
  std::shared_ptr<ToolRegistry> registry_;

  ControllerState state_ = ControllerState::stopped;
  RelayState relayState_ = RelayState::off;
  std::optional<RelayIdentity> relayIdentity_;
  bool isRunning_ = false;
  bool isPaused_ = false;
  std::int64_t inFlight_ = 0;
  std::string token_;
  std::optional<std::string> lastError_;
  PermissionState remindersPermission_ = PermissionState::notRequested;
  PermissionState locationPermission_ = PermissionState::notRequested;
  PermissionState notesPermission_ = PermissionState::notRequested;
  std::vector<std::string> reminderLists_;
  std::vector<SeenClient> clients_;
  std::vector<DiscoveredPeer> discoveredPeers_;
  std::vector<PairedPeer> pairedPeers_;
  std::vector<NoteFolder> notesFolders_;
  UsageSummary usage_;
  std::set<std::string, std::less<>> disabledTools_;
  AuditReport activity_;
  std::uint16_t port_ = 4590;
  bool autoStart_ = true;
  bool notifyOnNewClient_ = true;
  bool meshAdvertise_ = true;
  bool meshEnabled_ = false;
  std::optional<std::string> nearbyProblem_;
  int nearbyWatchers_ = 0;
  std::optional<std::optional<std::string>> advertised_;  // the "url" announced, while announcing

  std::unique_ptr<HTTPListener> listener_;
  std::shared_ptr<MCPService> service_;
  std::shared_ptr<RelayTunnel> relay_;
  std::shared_ptr<ControllerTimers::Pending> busyHold_;
  std::chrono::steady_clock::time_point holdEnds_;  // when the busy hold may end, on timers->now()
  std::shared_ptr<ControllerTimers::Pending> startPause_;
  bool starting_ = false;  // a start() is under way

  Settings::Subscription pausedSetting_;
  Settings::Subscription meshSetting_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void(Field)>>>> observers_;
  std::uint64_t nextObserver_ = 0;
};

}  // namespace zulmo
