// Whether settings writes slow tool calls down. Every tools/call reads the paused switch from the
// settings; a settings write (an fsync'd replace of settings.json) must never hold that read up.
// Tool calls go through MCPService::handle in process, one after another on two threads, with
// the full stores (usage, seen apps, activity record) on a temporary folder; rounds alternate
// between no writes and a settings write every 250 ms, so a busy moment of the machine falls on
// both alike. Prints p50, p99 and the largest latency of each, and their ratios.
//
//   zulmo_settings_write_bench [ROUNDS] [SECONDS_PER_ROUND]     (defaults 4 and 2)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

using Clock = std::chrono::steady_clock;
// The service's key callback returns this same value and every request sends it as the bearer
// token. The two therefore always match.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Serves one tool with a fixed answer. A call's latency is then the service's own handling,
// including the paused-switch read, rather than any tool work.
class UptimeProvider : public ToolProvider {
 public:
  std::string name() const override { return "bench"; }
  std::vector<ToolDefinition> tools() const override {
    ToolDefinition tool;
    tool.name = "mac_uptime";
    tool.description = "How long this computer has been up.";
    tool.inputSchema = JSONObject{{"type", JSONValue(std::string("object"))}};
    return {tool};
  }
  Task<ToolResult> call(std::string, JSONObject) override {
    co_return ToolResult::text("Up 3 days.");
  }
  Task<PermissionState> permissionState() override { co_return PermissionState::notApplicable; }
};

// A fresh request is built for each call. The Accept header lists both JSON and event-stream
// answers.
HTTPRequest toolCall() {
  HTTPRequest request{"POST",
                      {},
                      R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                      R"("params":{"name":"mac_uptime","arguments":{}}})",
                      "/mcp"};
  request.headers.set("Authorization", std::string("Bearer ") + kKey);
  request.headers.set("Accept", "application/json, text/event-stream");
  request.headers.set("Content-Type", "application/json");
  return request;
}

struct Latencies {
  std::vector<double> microseconds;
  // Sorts the samples and picks the one at index share × size, clamped to the last. With 1,000
  // samples, 0.5 gives index 500 and 0.99 gives 990. 1.0 gives 1,000, which is clamped to 999, the
  // largest. An empty set gives 0.
  double at(double share) {
    std::sort(microseconds.begin(), microseconds.end());
    if (microseconds.empty()) return 0;
    return microseconds[std::min(microseconds.size() - 1,
                                 static_cast<std::size_t>(share * microseconds.size()))];
  }
};

// Calls one after another on `threads` threads for `length`; every latency.
std::vector<double> callFor(MCPService& service, int threads, Clock::duration length) {
  // The mutex guards only `all`. Each thread gathers its own latencies and merges them once, at
  // the end.
  std::mutex mutex;
  std::vector<double> all;
  std::vector<std::thread> callers;
  const auto end = Clock::now() + length;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&] {
      // Each thread has its own io_context, so the two threads never share an event loop.
      boost::asio::io_context context;
      std::vector<double> mine;
      while (Clock::now() < end) {
        const auto begin = Clock::now();
        int status = 0;
        // An exception from handle is rethrown out of context.run() on this caller thread.
        boost::asio::co_spawn(
            context, [&]() -> Task<void> { status = (co_await service.handle(toolCall())).status; },
            [](std::exception_ptr error) {
              if (error) std::rethrow_exception(error);
            });
        // run() returns once the spawned call is done and leaves the context stopped. Without
        // restart() the next run() would return at once, with status still 0.
        context.restart();
        context.run();
        // Any answer but 200 ends the whole benchmark, so no failed call is counted as a latency.
        if (status != 200) {
          std::fprintf(stderr, "tools/call answered %d\n", status);
          std::exit(1);
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      }
      std::lock_guard lock(mutex);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& caller : callers) caller.join();
  return all;
}

}  // namespace
}  // namespace zulmo

int main(int argc, char** argv) {
  using namespace zulmo;
  // The arguments go through atoi, so non-numeric text gives 0 rounds or 0 seconds.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
  const auto length = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 2);
  char pattern[] = "/tmp/zulmo-settings-bench.XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);

  auto settings = std::make_shared<Settings>(folder / "config" / "settings.json");
  MCPServiceStores stores{std::make_shared<UsageStore>(folder / "usage.json"),
                          std::make_shared<ClientStore>(folder / "clients.json"),
                          std::make_shared<AuditLog>(folder / "audit.jsonl")};
  auto registry = std::make_shared<ToolRegistry>(
      std::vector<std::shared_ptr<ToolProvider>>{std::make_shared<UptimeProvider>()});
  // The paused callback reads the settings on every tools/call. That read is the one the writer
  // thread competes with.
  MCPService service(
      registry, []() -> std::optional<std::string> { return kKey; }, stores,
      [settings] { return settings->get(MCPService::pausedKey); }, [](const ServerEvent&) {});
  service.start();

  Latencies quiet;
  Latencies writing;
  std::int64_t writes = 0;
  // The warm-up calls' latencies are discarded.
  callFor(service, 2, std::chrono::milliseconds(300));  // warm-up
  for (int round = 0; round < rounds; ++round) {
    // Each round runs a quiet phase and then a writing phase of the same length. Over several
    // rounds, a slow moment of the machine lands on both kinds.
    auto q = callFor(service, 2, length);
    quiet.microseconds.insert(quiet.microseconds.end(), q.begin(), q.end());

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable woken;
    // The first write happens at once and then one every 250 ms until stopped. writes + i grows
    // with each write, so no write stores the value already there.
    std::thread writer([&] {
      for (std::int64_t i = 0;; ++i) {
        (void)settings->setValue("benchCounter", writes + i);
        ++writes;
        std::unique_lock lock(mutex);
        // wait_for returns true only when stop is set, which ends the thread. A timeout returns
        // false and leads to the next write.
        if (woken.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop.load(); }))
          return;
      }
    });
    auto w = callFor(service, 2, length);
    {
      // stop is set under the writer's mutex, so the writer cannot miss the notification between
      // checking the predicate and waiting.
      std::lock_guard lock(mutex);
      stop = true;
    }
    woken.notify_all();
    writer.join();
    writing.microseconds.insert(writing.microseconds.end(), w.begin(), w.end());
  }

  // at(1.0) clamps to the last sorted sample, so qmax and wmax are the largest latencies.
  const double qp50 = quiet.at(0.5), qp99 = quiet.at(0.99), qmax = quiet.at(1.0);
  const double wp50 = writing.at(0.5), wp99 = writing.at(0.99), wmax = writing.at(1.0);
  std::printf(
      "# tools/call in process, 2 threads, %d rounds of %llds each way, %lld settings writes\n",
      rounds, static_cast<long long>(length.count()), static_cast<long long>(writes));
  std::printf("%-28s %9s %9s %9s %9s\n", "", "calls", "p50_us", "p99_us", "max_us");
  std::printf("%-28s %9zu %9.1f %9.1f %9.0f\n", "no settings writes", quiet.microseconds.size(),
              qp50, qp99, qmax);
  std::printf("%-28s %9zu %9.1f %9.1f %9.0f\n", "a settings write every 250ms",
              writing.microseconds.size(), wp50, wp99, wmax);
  std::printf("%-28s %9s %9.2f %9.2f %9.2f\n", "ratio (writes / none)", "", wp50 / qp50,
              wp99 / qp99, wmax / qmax);
  // This removes the settings, usage, clients and audit files the run created.
  std::filesystem::remove_all(folder);
  return 0;
}
