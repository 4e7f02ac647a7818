/*
 * Checks Runtime, which owns the threads the MCP server runs on and the blocking executors its
 * tools use. BusyProvider offers tools that keep a request busy in a program or a blocking lane,
 * Server builds a service and its listener on a runtime as the controller does, and Calls sends
 * requests from threads of their own and collects the replies. The tests stop servers with calls
 * in flight, stop a whole runtime and check that its programs and their grandchildren end, show
 * that slow programs leave other requests answered, and check that each runtime has blocking
 * executors of its own.
 */
#include "app/runtime.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/integrations/health/health_provider.h"
#include "mcpkit/integrations/health/linux_system_status_source.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/platform/shell.h"
#include "mcpkit/server/http_listener.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/client_store.h"
#include "tests/support/mcp_client.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The key the service expects and every request in these tests sends.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Writes the pids of the program and of a grandchild it started to the file $1 (whole, by a
// rename), then both sleep; both hold the pipes.
constexpr const char* kSleeper =
    "/bin/sleep 30 & echo $$ $! >\"$1.part\" && /bin/mv \"$1.part\" \"$1\"; exec /bin/sleep 30";

// Tools that keep a request busy: `program` runs kSleeper through Shell with the given limit,
// `quick_program` a program that ends on its own, `read` holds a thread of the files lane a while.
class BusyProvider : public ToolProvider {
 public:
  // `limit` is passed to every Shell::run, so it bounds how long a program may run.
  BusyProvider(fs::path folder, Shell::Limit limit) : folder_(std::move(folder)), limit_(limit) {}

  std::string name() const override { return "busy"; }
  std::vector<ToolDefinition> tools() const override {
    std::vector<ToolDefinition> tools;
    for (const char* name : {"program", "quick_program", "read"}) {
      tools.push_back(ToolDefinition{name, std::nullopt, "Keeps a request busy.", object({}),
                                     std::nullopt, ToolAnnotations{}});
    }
    return tools;
  }

  Task<ToolResult> call(std::string tool, JSONObject) override {
    // Counted before any work, on a runtime thread, so the test thread can wait until calls are
    // under way.
    ++started;
    if (tool == "read") {
      std::string text = "read";
      // The lambda holds `text` by reference; the coroutine stays suspended at this co_await until
      // the lambda has run on the blocking lane.
      co_await runBlocking([&text] {
        std::this_thread::sleep_for(50ms);
        text += " done";
      });
      co_return ToolResult::text(text);
    }
    // quick_program runs /bin/sleep 0.2, which ends on its own with status 0.
    std::vector<std::string> arguments{"0.2"};
    std::string program = "/bin/sleep";
    if (tool == "program") {
      program = "/bin/sh";
      // "sh" becomes $0 and the pid file $1 of kSleeper; next_ gives each program call its own
      // file, pids.0, pids.1 and so on.
      arguments = {"-c", kSleeper, "sh", pidFile(next_++).string()};
    }
    const Shell::Result result = co_await Shell::run(program, std::move(arguments), limit_);
    // A program ended at its limit by SIGTERM reports that signal's number here, which is what the
    // slow-programs test expects.
    co_return ToolResult::text("status " + std::to_string(result.status));
  }

  Task<PermissionState> permissionState() override { co_return PermissionState::granted; }

  fs::path pidFile(int index) const { return folder_ / ("pids." + std::to_string(index)); }

  // The program's and its grandchild's pid of each `program` call so far, waiting (bounded) until
  // `count` calls have written theirs.
  std::vector<std::pair<pid_t, pid_t>> programs(int count) const {
    // Waits up to 2000 × 5 ms (10 s) for each file; a file that never appears gives the pair (0,
    // 0), which the callers' checks then reject.
    std::vector<std::pair<pid_t, pid_t>> pids;
    for (int index = 0; index < count; ++index) {
      for (int i = 0; i < 2000 && !fs::exists(pidFile(index)); ++i)
        std::this_thread::sleep_for(5ms);
      // kSleeper writes the file whole by a rename, so a file that exists can be read at once.
      std::istringstream words(fs::exists(pidFile(index)) ? test::readText(pidFile(index)) : "");
      pid_t program = 0, grandchild = 0;
      words >> program >> grandchild;
      pids.emplace_back(program, grandchild);
    }
    return pids;
  }

  bool awaitStarted(int count) const {
    // Polls every 5 ms for up to 4000 tries (20 s) and reports whether `count` calls began.
    for (int i = 0; i < 4000 && started < count; ++i) std::this_thread::sleep_for(5ms);
    return started >= count;
  }

  // Public and atomic: it is incremented on runtime threads and read on the test thread.
  std::atomic<int> started{0};

 private:
  fs::path folder_;
  Shell::Limit limit_;
  // Atomic because program calls can run at the same time on several threads.
  std::atomic<int> next_{0};
};

// The stores a running app keeps across restarts of its server.
struct Stores {
  // Made once and shared by every Server of a test, as a running app keeps its stores across
  // restarts.
  explicit Stores(const fs::path& folder)
      : stores{std::make_shared<UsageStore>(folder / "usage.json"),
               std::make_shared<ClientStore>(folder / "clients.json"),
               std::make_shared<AuditLog>(folder / "audit.jsonl")} {}
  MCPServiceStores stores;
};

// A service and its listener on `runtime`, as the controller makes them at each start.
struct Server {
  // The service's key function always gives kKey; each Server gets its own registry over the given
  // providers.
  Server(Runtime& runtime, std::vector<std::shared_ptr<ToolProvider>> providers,
         const MCPServiceStores& stores)
      : service(std::make_shared<MCPService>(
            std::make_shared<ToolRegistry>(std::move(providers)),
            []() -> std::optional<std::string> { return kKey; }, stores, [] { return false; },
            nullptr)),
        listener(service, runtime.executor()) {
    // Port 0 lets the system choose a free port, which listener.port() reads back.
    listener.start(0);
  }
  std::shared_ptr<MCPService> service;
  HTTPListener listener;
};

// Requests sent from threads of their own, each waiting for its answer.
class Calls {
 public:
  // Copying is deleted because each thread holds a reference into replies_.
  Calls() = default;
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;
  // Joining in the destructor keeps every thread from outliving the reply it writes.
  ~Calls() { join(); }

  void send(std::uint16_t port, std::string body) {
    // Each reply lives in its own unique_ptr so its address stays put while replies_ grows; the
    // thread writes through that reference.
    auto& reply = *replies_.emplace_back(std::make_unique<test::MCPReply>());
    threads_.emplace_back(
        [port, body = std::move(body), &reply] { reply = test::postMCP(port, kKey, body); });
  }
  // Waits for every answer (or closed connection).
  std::vector<test::MCPReply> replies() {
    // Joining first makes every write to a reply finish before it is copied.
    join();
    std::vector<test::MCPReply> replies;
    for (const auto& reply : replies_) replies.push_back(*reply);
    return replies;
  }

 private:
  void join() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  std::vector<std::unique_ptr<test::MCPReply>> replies_;
  std::vector<std::thread> threads_;
};

std::string textOf(const test::MCPReply& reply) {
  const auto message = reply.message();
  // A closed connection or an error leaves no result, so the body is shown instead; otherwise the
  // text of the first content item is given.
  if (!message.is_object() || !message.contains("result")) return "no result: " + reply.body;
  return message["result"]["content"][0]["text"].get<std::string>();
}

// Three rounds on one runtime show that a server can be made, stopped and made again on it.
TEST(RuntimeTest, ServerStartsStopsAndStartsAgainWithCallsInFlight) {
  const test::TempDir folder;
  const Stores stores(folder.path());
  Runtime runtime;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::create_directories(folder / std::to_string(round));
    // A 20 s limit is far longer than these calls run, so none is ended by its limit.
    auto busy = std::make_shared<BusyProvider>(folder / std::to_string(round), 20s);
    auto server = std::make_unique<Server>(
        runtime, std::vector<std::shared_ptr<ToolProvider>>{busy}, stores.stores);
    const auto port = server->listener.port();
    // A ping first shows the listener answers before the calls are sent.
    ASSERT_EQ(test::postMCP(port, kKey, test::rpcRequest("ping")).status, 200);

    Calls calls;
    for (int i = 0; i < 3; ++i) {
      calls.send(port, test::toolCall("quick_program"));
      calls.send(port, test::toolCall("read"));
    }
    // Six calls, three quick programs and three blocking reads, must all have begun before the
    // stop.
    ASSERT_TRUE(busy->awaitStarted(6));
    // Stopped while all six are under way: they are still answered, then the server goes.
    server->listener.stop();
    // Destroying the Server drops the service while the six calls are still finishing.
    server.reset();
    for (const auto& reply : calls.replies()) {
      EXPECT_EQ(reply.status, 200) << reply.body;
      const auto text = textOf(reply);
      EXPECT_TRUE(text == "status 0" || text == "read done") << text;
    }
    // Status 0 means no answer at all: nothing listens on the port any more.
    EXPECT_EQ(test::postMCP(port, kKey, test::rpcRequest("ping")).status, 0);
  }
}

TEST(RuntimeTest, StoppingTheRuntimeEndsCallsInFlightAndTheirPrograms) {
  const test::TempDir folder;
  const Stores stores(folder.path());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::create_directories(folder / std::to_string(round));
    // The 60 s limit cannot end these programs during the test, so only the runtime's stop can.
    auto busy = std::make_shared<BusyProvider>(folder / std::to_string(round), 60s);
    Calls calls;
    std::vector<std::pair<pid_t, pid_t>> programs;
    {
      Runtime runtime;
      Server server(runtime, {busy}, stores.stores);
      for (int i = 0; i < 2; ++i) {
        calls.send(server.listener.port(), test::toolCall("program"));
        calls.send(server.listener.port(), test::toolCall("read"));
      }
      ASSERT_TRUE(busy->awaitStarted(4));
      // The pids of both program calls, read once each shell has written them.
      programs = busy->programs(2);
      server.listener.stop();
      // The runtime is stopped and its threads joined inside the block, before the replies are
      // read.
      runtime.stop();
      runtime.join();
    }
    // The programs' calls were cut short: their connections close without an answer.
    for (const auto& reply : calls.replies()) {
      EXPECT_TRUE(reply.status == 0 || textOf(reply) == "read done") << reply.body;
    }
    for (const auto& [program, grandchild] : programs) {
      ASSERT_GT(program, 0);
      // The program's whole process group must end, and with it the grandchild the shell started
      // in the background.
      EXPECT_TRUE(test::groupEnds(program));
      EXPECT_TRUE(test::ends(grandchild));
    }
  }
}

TEST(RuntimeTest, SlowProgramsLeaveRequestsAnswered) {
  // Sixteen programs run at once, each ended by its 4 s limit.
  constexpr int kPrograms = 16;
  const test::TempDir folder;
  Runtime runtime;
  auto busy = std::make_shared<BusyProvider>(folder.path(), 4s);
  // A second provider supplies the uptime tool, which must be answered while the programs run.
  Server server(
      runtime,
      {busy, std::make_shared<HealthProvider>(std::make_shared<LinuxSystemStatusSource>())},
      Stores(folder.path()).stores);
  const auto port = server.listener.port();

  Calls calls;
  for (int i = 0; i < kPrograms; ++i) calls.send(port, test::toolCall("program"));
  const auto programs = busy->programs(kPrograms);
  // A grandchild pid above 0 means each shell ran far enough to write its file, so all sixteen are
  // running.
  for (const auto& [program, grandchild] : programs) ASSERT_GT(grandchild, 0);

  const auto ping = test::postMCP(port, kKey, test::rpcRequest("ping"));
  // A ping's result is an empty JSON object.
  EXPECT_EQ(ping.message()["result"], nlohmann::json::object()) << ping.body;
  const auto uptime = test::postMCP(port, kKey, test::toolCall("mac_uptime"));
  // The uptime tool's text holds an uptime_seconds field.
  EXPECT_NE(textOf(uptime).find("\"uptime_seconds\""), std::string::npos) << uptime.body;
  // Both were answered while every program was still running: none waited for the programs.
  for (const auto& [program, grandchild] : programs) {
    EXPECT_TRUE(test::isRunning(program));
    EXPECT_TRUE(test::isRunning(grandchild));
  }

  for (const auto& reply : calls.replies()) {
    // Each program call ends at its 4 s limit with SIGTERM, whose number the tool reports.
    EXPECT_EQ(textOf(reply), "status " + std::to_string(SIGTERM));
  }
  for (const auto& [program, grandchild] : programs) {
    EXPECT_TRUE(test::groupEnds(program));
    EXPECT_TRUE(test::ends(grandchild));
  }
}

TEST(RuntimeTest, ExecutorsBelongToTheRuntime) {
  // Two network threads and blocking sizes of one and one.
  Runtime first(RuntimeOptions{2, BlockingSizes{1, 1}});
  Runtime second;
  EXPECT_EQ(first.networkThreads(), 2u);
  // BlockingExecutors::of finds, from an executor, the blocking executors of the runtime it
  // belongs to; the two runtimes must not share theirs.
  EXPECT_EQ(&BlockingExecutors::of(first.executor()), &first.blocking());
  EXPECT_EQ(&BlockingExecutors::of(second.executor()), &second.blocking());
  EXPECT_NE(&first.blocking(), &second.blocking());
}

}  // namespace
}  // namespace zulmo
