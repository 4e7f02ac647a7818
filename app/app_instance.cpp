/*
 * Builds and owns one running server over a data folder. open() prepares the folder first: it is
 * created, made private, locked against a second instance, and given an access key. Only then is
 * the instance constructed, so a failure leaves nothing half built. The constructor wires
 * settings, stores, providers, notifier and OAuth into a ServerController running on the runtime's
 * executor, then opens control sockets whose commands run on that controller. Callbacks from the
 * notifier and the sockets reach the controller through weak pointers, so they do nothing once it
 * is gone. Destruction closes the sockets, then stops and joins the runtime.
 */
#include "app/app_instance.h"

#include <iostream>

#include <sys/resource.h>

#include <algorithm>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/client_metadata_fetch.h"
#include "app/control_commands.h"
#include "app/control_socket.h"
#include "app/face_state.h"
#include "app/instance_lock.h"
#include "app/notifier.h"
#include "app/providers.h"
#include "app/relay_service_link.h"
#include "app/server_controller.h"
#include "app/server_controller_parts.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/notifications/consent_notification.h"
#include "mcpkit/mesh/avahi_dns_sd.h"
#include "mcpkit/mesh/host_name.h"
#include "mcpkit/mesh/mesh_provider.h"
#include "mcpkit/mesh/peer_store.h"
#include "mcpkit/oauth/grant_store.h"
#include "mcpkit/oauth/oauth_server.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/platform/private_files.h"
#include "mcpkit/relay/relay_endpoint.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "mcpkit/stores/permission_store.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

// Each connection holds a descriptor, and the listener keeps its cap below the soft limit; the
// usual soft limit of 1024 would cut the cap short, so take up to 4096 where the hard limit allows.
void raiseDescriptorLimit() {
  // Only the soft limit moves, and never past the hard limit. A failing getrlimit, or a soft limit
  // already at 4096 or more, leaves things as they are.
  constexpr rlim_t kWanted = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWanted) return;
  // Examples: soft 1024 with hard 524288 gives 4096, hard 2048 gives 2048, and an unlimited hard
  // limit gives 4096. A failing setrlimit is ignored, and the old limit stays.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

std::variant<std::unique_ptr<AppInstance>, AppInstance::Failure> AppInstance::open(
    AppInstanceOptions options) {
  // The environment is read once here, and the paths are handed on.
  return open(AppPaths::fromEnvironment(), std::move(options));
}

std::variant<std::unique_ptr<AppInstance>, AppInstance::Failure> AppInstance::open(
    AppPaths paths, AppInstanceOptions options) {
  const auto folder = paths.data;
  // The folder is created before anything checks or locks it, so a first run on a fresh account
  // works.
  if (auto error = createDirectories(folder)) {
    return Failure{"cannot create " + folder.string() + ": " + error.message()};
  }
  // Keys, the activity record (note bodies, reminder titles) and the control socket live here.
  const auto privacy = keepFolderPrivate(
      folder, {"token", "relay.json", "peers.json", "clients.json", "disabled-tools.json",
               "permissions.json", "audit.jsonl", "usage.json", "usage-checkpoint.json"});
  // Tells the user when an existing folder had to be tightened. A problem that could not be fixed
  // is also passed on as folderProblem below.
  if (privacy.madePrivate) {
    std::cerr << "zulmo: made " << folder.string()
              << " private (mode 0700): other users of this computer could read it\n";
  }
  if (privacy.problem) std::cerr << "zulmo: " << *privacy.problem << "\n";
  std::optional<InstanceLock> lock;
  try {
    // acquire throws on a system error and returns empty when another process holds the lock. The
    // two cases give different Failures, and only the second sets alreadyRunning.
    lock = InstanceLock::acquire(folder);
  } catch (const std::system_error& error) {
    return Failure{error.what()};
  }
  if (!lock) {
    return Failure{"another Zulmo is already running with " + folder.string(), true};
  }
  try {
    // The key is made before the instance exists, so a key that cannot be written fails open()
    // rather than the first client.
    TokenStore(paths.token()).loadOrCreate();
  } catch (const std::exception& error) {
    return Failure{std::string("cannot create the access key: ") + error.what()};
  }
  // Raised after the lock and key checks, so a launch that fails them returns without touching the
  // limit.
  raiseDescriptorLimit();
  options.folderProblem = privacy.problem;
  // The constructor is private, so make_unique cannot call it; new is used directly.
  return std::unique_ptr<AppInstance>(new AppInstance(
      std::move(paths), std::make_unique<InstanceLock>(std::move(*lock)), std::move(options)));
}

// Members initialise in declaration order, so settings_ is ready when permissions_ is built from
// it.
AppInstance::AppInstance(AppPaths paths, std::unique_ptr<InstanceLock> lock,
                         AppInstanceOptions options)
    : paths_(std::move(paths)),
      lock_(std::move(lock)),
      options_(std::move(options)),
      settings_(std::make_shared<Settings>(paths_.settings())),
      tokens_(paths_.token()),
      permissions_(
          std::make_shared<PermissionStore>(paths_.permissions(), earlierUse(paths_, settings_))) {
  // parts collects everything the controller needs and is moved into ServerController::create at
  // the end.
  ServerControllerParts parts;
  parts.settings = settings_;
  parts.mesh = std::make_shared<MeshDiscovery>(
      [settings = settings_, executor = runtime_.executor()] {
        // A name set in the settings wins; otherwise the computer's name is asked of the system
        // bus.
        auto name = settings->get(MeshProvider::nameKey);
        if (!name.empty()) return name;
        return computerName(DBusService::of(executor).bus(DBusConnection::Bus::system));
      },
      [] { return std::make_unique<AvahiDnsSd>(MeshDiscovery::kServiceType); });
  // The mesh provider lists discovered peers, loads saved peers from peers.json, and forwards a
  // tool call to another computer through httpForward.
  auto mesh = std::make_shared<MeshProvider>(
      [discovery = parts.mesh] { return discovery->peers(); },
      [file = paths_.peers()] { return PeerStore::load(file); },
      [discovery = parts.mesh, settings = settings_](std::string endpoint, std::string key,
                                                     std::string tool,
                                                     JSONObject arguments) -> Task<ToolResult> {
        // forwarding gathers the caller's executor, the name that identifies this computer, the CA
        // file and, when the settings hold a valid one, a relay endpoint.
        ForwardOptions forwarding;
        forwarding.executor = co_await boost::asio::this_coro::executor;
        forwarding.callerName = discovery->selfName();
        // Asking hostnamed blocks; not on a network thread.
        if (forwarding.callerName.empty()) {
          forwarding.callerName = co_await runBlocking([executor = forwarding.executor] {
            return computerName(DBusService::of(executor).bus(DBusConnection::Bus::system));
          });
        }
        forwarding.caFile = settings->get(RelayEndpoint::caFileKey);
        if (auto relay = RelayEndpoint::fromSettings(*settings);
            auto* parsed = std::get_if<RelayEndpoint>(&relay)) {
          forwarding.relay = std::move(*parsed);
        }
        // Made outside the co_await: g++ 12 destroys temporaries of a co_await twice.
        auto task = httpForward(std::move(forwarding), std::move(endpoint), std::move(key),
                                std::move(tool), std::move(arguments));
        co_return co_await std::move(task);
      });
  // The handler runs on the D-Bus thread: it only posts to the controller's strand. The controller
  // is made after the notifier (it posts through it), so the handler finds it through a slot.
  struct ControllerSlot {
    std::mutex mutex;
    std::weak_ptr<ServerController> controller;
  };
  // Shared by the notifier handler and onQuestion. The slot stays empty until the controller
  // exists below.
  auto slot = std::make_shared<ControllerSlot>();
  notifier_ = std::make_shared<Notifier>(runtime_.executor(), [slot, show = options_.showSettings,
                                                               open = options_.openSettings](
                                                                  const std::string& action) {
    std::shared_ptr<ServerController> controller;
    {
      const std::lock_guard held(slot->mutex);
      // The mutex only guards the copy of the weak pointer; the actual work runs later on the
      // controller's executor.
      controller = slot->controller.lock();
    }
    // Actions that arrive before the controller is set, or after it is destroyed, are dropped.
    if (!controller) return;
    if (action == "resume") {
      controller->spawn([](ServerController& c) { return c.resumeOrStart(); });
    } else if (action.starts_with("allowConnection:") || action.starts_with("denyConnection:")) {
      const bool allow = action.starts_with("allow");
      // The id is everything after the first colon: "allowConnection:abc" gives "abc".
      const std::string id = action.substr(action.find(':') + 1);
      boost::asio::post(controller->executor(), [controller, allow, id] {
        allow ? controller->allowConnection(id) : controller->denyConnection(id);
      });
    } else if (action == "openSettings" && show) {
      boost::asio::post(controller->executor(), show);
    } else if (action == "openSettings" && open) {
      open();
    }
  });
  // A consent question opening or closing: the notifier folds its "New app connected" into it,
  // the window shows it (where no notification can ask, it is answered there).
  auto onQuestion = [notifier = notifier_, slot](const std::string& integration,
                                                 std::optional<ConsentQuestion> question) {
    // The notifier is told at once on the calling thread. The controller gets the question through
    // a post, or not at all if it does not exist yet.
    notifier->consentQuestion(integration, question);
    std::shared_ptr<ServerController> controller;
    {
      const std::lock_guard held(slot->mutex);
      controller = slot->controller.lock();
    }
    if (controller) {
      boost::asio::post(controller->executor(), [controller, integration, question] {
        controller->setConsentQuestion(integration, question);
      });
    }
  };
  // Made after the runtime, so that its context outlives the providers' timers.
  parts.registry = makeRegistry(
      settings_, std::make_shared<DisabledToolsStore>(paths_.disabledTools()), runtime_.executor(),
      std::move(mesh), {permissions_, std::make_shared<ConsentNotification>(), onQuestion});
  parts.tokens = tokens_;
  // Their deferred saves run on the runtime's background lane.
  parts.stores = {std::make_shared<UsageStore>(paths_.usage(), paths_.audit(),
                                               UsageStore::checkpointDelay, runtime_.executor()),
                  std::make_shared<ClientStore>(paths_.clients(), runtime_.executor()),
                  std::make_shared<AuditLog>(paths_.audit())};
  parts.portOverride = options_.port;
  parts.folderProblem = options_.folderProblem;
  parts.permissions = permissions_;
  parts.relay =
      std::make_shared<RelayServiceLink>(runtime_.executor(), settings_, paths_.relayIdentity());
  parts.notifyNewClient = [notifier = notifier_](const std::string& name) {
    notifier->newAppConnected(name);
  };
  // The OAuth server reads the current token through a copy of the token store captured by value,
  // so the lambda holds no reference to the instance.
  parts.oauth = std::make_shared<OAuthServer>(
      std::make_shared<GrantStore>(paths_.grants()),
      [tokens = parts.tokens] { return tokens.current(); },
      std::make_shared<PublicClientMetadataFetcher>(runtime_.executor()));
  parts.notifyConnectionRequest = [notifier = notifier_](const PendingApproval& approval) {
    notifier->connectionRequested(approval.appName, approval.code, approval.id);
  };
  parts.endConnectionRequest = [notifier = notifier_](const std::string& id) {
    notifier->endConnectionRequest(id);
  };
  // The slot is filled only once create returns, so notifier actions before this point find no
  // controller.
  controller_ = ServerController::create(runtime_.executor(), std::move(parts));
  {
    const std::lock_guard held(slot->mutex);
    slot->controller = controller_;
  }
  // Categories are registered only now, when their actions can reach a controller.
  notifier_->registerCategories();

  // Listens in every private place a command line may look, so that one without this session's
  // runtime folder (cron, ssh, a unit) still finds it.
  const auto places = controlSocketPlaces(paths_.data, paths_.runtime);
  std::vector<std::string> problems = places.refused;
  for (const auto& path : places.paths) {
    try {
      // Handlers run on the controller's executor and capture `this`. The destructor clears these
      // servers before it stops the runtime.
      control_.push_back(std::make_unique<ControlServer>(
          controller_->executor(), path,
          [this, weak = std::weak_ptr(controller_),
           show = options_.showSettings](std::vector<std::string> arguments) -> Task<ControlReply> {
            auto self = weak.lock();
            // A controller that is already destroyed yields status 1.
            if (!self) co_return ControlReply{1, "Zulmo is shutting down."};
            if (!arguments.empty() && arguments.front() == kShowSettingsVerb) {
              // Without a window, the reply is the already-running text, which showsNoWindow
              // recognises on the asking side.
              if (!show) co_return ControlReply{0, kAlreadyRunningText};
              show();
              co_return ControlReply{0, ""};
            }
            // Checked before the arguments are moved into handleFaceCommand.
            const bool quitting = !arguments.empty() && arguments.front() == kQuitVerb;
            auto reply = co_await handleFaceCommand(*self, std::move(arguments));
            // Queued behind this connection's answer, which is written as soon as it returns.
            if (quitting && reply.status == 0) {
              // The quit option replaces the instance's own quit() when one was given.
              boost::asio::post(self->executor(), [this] {
                if (options_.quit) {
                  options_.quit();
                } else {
                  quit();
                }
              });
            }
            co_return reply;
          }));
    } catch (const std::exception& error) {
      problems.emplace_back(error.what());
    }
  }
  // Serving matters more than the verbs: go on without them, and say why.
  if (control_.empty()) {
    std::string why;
    // The reasons are joined with "; " into one line.
    for (const auto& problem : problems) why += (why.empty() ? "" : "; ") + problem;
    controlError_ = why;
  }
}

AppInstance::~AppInstance() {
  // Sockets go first so no command handler starts against a stopping runtime. Then the runtime
  // stops and its threads are joined.
  control_.clear();
  runtime_.stop();
  runtime_.join();
}

void AppInstance::quit() {
  // The stop runs as a controller task. The runtime stops only after the server has stopped, and
  // that is what lets join() return.
  controller_->spawn([this](ServerController& c) -> Task<void> {
    co_await c.stop();
    runtime_.stop();
  });
}

}  // namespace zulmo
