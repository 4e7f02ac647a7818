#include "app/headless.h"

#include <sys/resource.h>

#include <algorithm>
#include <iostream>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/app_settings.h"
#include "app/headless_relay.h"
#include "app/instance_lock.h"
#include "app/providers.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/blocking.h"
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

  MCPServiceStores stores{
      std::make_shared<UsageStore>(folder / "usage.json"),
      std::make_shared<ClientStore>(ClientStore::defaultURL()),
      std::make_shared<AuditLog>(folder / "audit.jsonl"),
  };
  auto registry = makeRegistry(
      settings, std::make_shared<DisabledToolsStore>(DisabledToolsStore::defaultURL()));
  auto service = std::make_shared<MCPService>(
      registry, [tokens] { return tokens.current(); }, stores,
      [settings] { return settings->get(MCPService::pausedKey); }, [](const ServerEvent&) {});

  raiseDescriptorLimit();
  boost::asio::io_context context;
  HTTPListener listener(service, context.get_executor());
  const auto port =
      options.port.value_or(static_cast<std::uint16_t>(settings->get(AppSettings::serverPort)));
  try {
    listener.start(port);
  } catch (const std::system_error& error) {
    std::cerr << "zulmo: cannot listen on 127.0.0.1:" << port << ": " << error.code().message()
              << "\n";
    return 1;
  }

  std::cout << "Zulmo is serving http://127.0.0.1:" << listener.port() << "/mcp\n"
            << "Access key: " << tokens.url().string()
            << " (send it as \"Authorization: Bearer KEY\")\n"
            << "Stop with Ctrl-C." << std::endl;
  HeadlessRelay relay(context.get_executor(), service, settings, std::cout, std::cerr);
  relay.start(options.relay);

  boost::asio::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    relay.stop();
    listener.stop();
    context.stop();
  });

  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { context.run(); });
  context.run();
  for (auto& thread : pool) thread.join();
  // Blocking work still under way (a store write, a program) refers to requests the stopped
  // io_context holds and posts its result there: let it finish before those go away.
  blockingPool().join();
  return 0;
}

}  // namespace zulmo
