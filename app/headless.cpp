#include "app/headless.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <iostream>

#include <boost/asio/signal_set.hpp>

#include "app/app_settings.h"
#include "app/control_commands.h"
#include "app/control_socket.h"
#include "app/instance_lock.h"
#include "app/notifier.h"
#include "app/providers.h"
#include "app/runtime.h"
#include "app/server_controller.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/server/http_listener.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "mcpkit/stores/settings.h"
#include "mcpkit/stores/token_store.h"

namespace zulmo {
namespace {

// Each connection holds a descriptor, and the listener keeps its cap below the soft limit; the
// usual soft limit of 1024 would cut the cap short, so take up to 4096 where the hard limit allows.
void raiseDescriptorLimit() {
  constexpr rlim_t kWanted = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int runHeadless(const HeadlessOptions& options) {
  const auto folder = appDataDirectory();
  if (auto error = createDirectories(folder)) {
    std::cerr << "zulmo: cannot create " << folder.string() << ": " << error.message() << "\n";
    return 1;
  }
  std::optional<InstanceLock> lock;
  try {
    lock = InstanceLock::acquire(folder);
  } catch (const std::system_error& error) {
    std::cerr << "zulmo: " << error.what() << "\n";
    return 1;
  }
  if (!lock) {
    std::cerr << "zulmo: another Zulmo is already running with " << folder.string() << "\n";
    return 1;
  }

  auto settings = std::make_shared<Settings>(Settings::defaultURL());
  const TokenStore tokens(TokenStore::defaultURL());
  try {
    tokens.loadOrCreate();
  } catch (const std::exception& error) {
    std::cerr << "zulmo: cannot create the access key: " << error.what() << "\n";
    return 1;
  }

  raiseDescriptorLimit();
  Runtime runtime;
  ServerControllerParts parts;
  parts.settings = settings;
  // Made after the runtime, so that its context outlives the providers' timers.
  parts.registry =
      makeRegistry(settings, std::make_shared<DisabledToolsStore>(DisabledToolsStore::defaultURL()),
                   runtime.executor());
  parts.tokens = tokens;
  parts.stores = {std::make_shared<UsageStore>(folder / "usage.json"),
                  std::make_shared<ClientStore>(ClientStore::defaultURL()),
                  std::make_shared<AuditLog>(folder / "audit.jsonl")};
  parts.portOverride = options.port;
  // Headless there is no settings window, so only "Resume" has something to do.
  auto notifier = std::make_shared<Notifier>([](const std::string& action) {
    auto controller = ServerController::shared();
    if (action != "resume" || !controller) return;
    controller->spawn([](ServerController& c) { return c.resumeOrStart(); });
  });
  parts.notifyNewClient = [notifier](const std::string& name) { notifier->newAppConnected(name); };
  auto controller = ServerController::create(runtime.executor(), std::move(parts));
  notifier->registerCategories();

  std::optional<ControlServer> control;
  try {
    control.emplace(controller->executor(), controlSocketPath(folder),
                    [weak = std::weak_ptr(controller)](
                        std::vector<std::string> arguments) -> Task<ControlReply> {
                      auto self = weak.lock();
                      if (!self) co_return ControlReply{1, "Zulmo is shutting down."};
                      co_return co_await handleControlCommand(*self, std::move(arguments));
                    });
  } catch (const std::system_error& error) {
    // Serving matters more than the verbs: say so and go on without them.
    std::cerr << "zulmo: cannot open the control socket, so zulmo status|start|stop will not "
                 "reach this instance: "
              << error.code().message() << "\n";
  }

  std::atomic<int> status = 0;
  controller->spawn([&](ServerController& c) -> Task<void> {
    co_await c.refreshPermissions();
    if (!c.autoStart()) {
      std::cout << "Zulmo is stopped (autoStartServer is off); start it with: zulmo start"
                << std::endl;
      co_return;
    }
    co_await c.start();
    if (!c.isRunning()) {
      std::cerr << "zulmo: " << c.lastError().value_or("the server did not start") << "\n";
      status = 1;
      runtime.stop();
      co_return;
    }
    std::cout << "Zulmo is serving " << c.endpoint() << "\n"
              << "Access key: " << tokens.url().string()
              << " (send it as \"Authorization: Bearer KEY\")\n"
              << "Stop with Ctrl-C." << std::endl;
  });

  boost::asio::signal_set signals(runtime.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    controller->spawn([&runtime](ServerController& c) -> Task<void> {
      co_await c.stop();
      runtime.stop();
    });
  });
  // Returns once the runtime was stopped and the blocking work under way has finished; the
  // requests still suspended go with the runtime, and the programs they ran are killed with them.
  runtime.join();
  control.reset();
  return status;
}

}  // namespace zulmo
