// The tunnel against the relay of relay/ running on this machine (Miniflare): registration, a
// request at the public address answered by MCPService through the tunnel, refusals, and
// reconnection after the relay restarts. Skipped only where node is not installed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/relay/relay_client.h"
#include "mcpkit/relay/relay_http_client.h"
#include "mcpkit/relay/relay_identity_store.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "tests/mcpkit/relay/local_relay.h"
#include "tests/support/fake_provider.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The tunnel's up and down reports, waited for from the test thread.
class ConnectionLog {
 public:
  void add(bool up) {
    std::lock_guard lock(mutex_);
    states_.push_back(up);
    changed_.notify_all();
  }
  // Waits until the report number `count` (from 1) has come; true when it is `up`.
  bool waitFor(std::size_t count, bool up) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return states_.size() >= count; });
    return states_.size() >= count && states_[count - 1] == up;
  }
  // Waits for any report of `up` after the first `after` reports.
  bool waitForState(bool up, std::size_t after) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
      for (std::size_t i = after; i < states_.size(); ++i) {
        if (states_[i] == up) return true;
      }
      return false;
    });
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return states_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> states_;
};

class RelayLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::LocalRelay::nodeAvailable()) GTEST_SKIP() << "node is not installed";
    auto provider = std::make_shared<test::FakeProvider>("fake");
    provider->tool("mac_status", [](const JSONObject&) { return ToolResult::text("up"); });
    MCPServiceStores stores{std::make_shared<UsageStore>(dir / "usage.json"),
                            std::make_shared<ClientStore>(dir / "clients.json"),
                            std::make_shared<AuditLog>(dir / "audit.jsonl")};
    service = std::make_shared<MCPService>(
        std::make_shared<ToolRegistry>(std::vector<std::shared_ptr<ToolProvider>>{provider},
                                       std::make_shared<DisabledToolsStore>(dir / "disabled.json")),
        [] { return std::optional<std::string>(kKey); }, stores, [] { return false; },
        [](const ServerEvent&) {});
    service->start();
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { context.run(); });
  }

  void TearDown() override {
    for (auto& client : clients) client->disconnect();
    work.reset();
    // Closing handshakes finish, then the context runs out of work.
    for (auto& thread : threads) thread.join();
  }

  template <class T>
  T run(Task<T> task) {
    return asio::co_spawn(context, std::move(task), asio::use_future).get();
  }

  RelayEndpoint endpointOf(const test::LocalRelay& relay) {
    return std::get<RelayEndpoint>(RelayEndpoint::parse(relay.url(), "localhost"));
  }

  std::shared_ptr<RelayClient> connectClient(const RelayEndpoint& endpoint,
                                             const RelayIdentity& identity, ConnectionLog& log) {
    auto client = RelayClient::create(
        context.get_executor(),
        [service = service](HTTPRequest request) { return service->handle(std::move(request)); },
        [&log](bool up) { log.add(up); });
    clients.push_back(client);
    client->connect(identity.name, identity.secret, endpoint);
    return client;
  }

  // A request as an AI app sends it to the public address: to the relay, with the name's Host.
  RelayHTTPResponse callPublic(const RelayEndpoint& endpoint, const std::string& name,
                               const std::string& body, const std::string& key = kKey,
                               const std::string& path = "/mcp") {
    RelayHTTPRequest request;
    request.target = path;
    request.headers = {{"Host", name + ".localhost:" + std::to_string(endpoint.port)},
                       {"Authorization", "Bearer " + key},
                       {"Accept", "application/json, text/event-stream"},
                       {"Content-Type", "application/json"}};
    request.body = body;
    return run(sendRelayHTTP(context.get_executor(), endpoint, request, 60s));
  }

  static std::string rpc(const std::string& method, const nlohmann::json& params = nullptr,
                         bool notification = false) {
    nlohmann::json message = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!notification) message["id"] = 1;
    if (!params.is_null()) message["params"] = params;
    return message.dump();
  }

  test::TempDir dir;
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      context.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<MCPService> service;
  std::vector<std::shared_ptr<RelayClient>> clients;
  // Outlive the clients' last reports, which come in TearDown.
  std::list<ConnectionLog> logs;
};

TEST_F(RelayLocalTest, RegistersFreshNamesAndLimitsRegistrationsPerAddress) {
  test::LocalRelay relay(dir / "state", {{"RELAY_REGISTER_LIMIT", "2"}});
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto first = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  const auto second = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  EXPECT_NE(first.name, second.name);
  EXPECT_EQ(first.secret.size(), 64u);  // 256 bits in hex
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.publicURL(endpoint),
            "http://" + first.name + ".localhost:" + std::to_string(relay.port()) + "/mcp");
  // The third from the same address within the hour is refused, and that is an error here.
  EXPECT_THROW(run(RelayIdentityStore::registerAt(context.get_executor(), endpoint)),
               std::runtime_error);
}

TEST_F(RelayLocalTest, RegistrationWithoutARelayFails) {
  const auto endpoint = std::get<RelayEndpoint>(RelayEndpoint::parse(
      "http://127.0.0.1:" + std::to_string(test::LocalRelay::freePort()), "localhost"));
  EXPECT_THROW(run(RelayIdentityStore::registerAt(context.get_executor(), endpoint)),
               std::system_error);
}

TEST_F(RelayLocalTest, APublicRequestReachesTheServiceThroughTheTunnel) {
  test::LocalRelay relay(dir / "state");
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));

  // Before the tunnel is up the relay answers for Zulmo.
  const auto early = callPublic(endpoint, identity.name, rpc("ping"));
  EXPECT_EQ(early.status, 502);
  EXPECT_EQ(nlohmann::json::parse(early.body)["jsonrpc"], "2.0");

  auto& log = logs.emplace_back();
  connectClient(endpoint, identity, log);
  ASSERT_TRUE(log.waitFor(1, true));

  const auto init =
      callPublic(endpoint, identity.name,
                 rpc("initialize", {{"protocolVersion", "2025-06-18"},
                                    {"capabilities", nlohmann::json::object()},
                                    {"clientInfo", {{"name", "tunnel-test"}, {"version", "1"}}}}));
  ASSERT_EQ(init.status, 200) << init.body;
  EXPECT_EQ(nlohmann::json::parse(init.body)["result"]["serverInfo"]["name"], "Zulmo");

  const auto call = callPublic(
      endpoint, identity.name,
      rpc("tools/call", {{"name", "mac_status"}, {"arguments", nlohmann::json::object()}}));
  ASSERT_EQ(call.status, 200) << call.body;
  EXPECT_EQ(nlohmann::json::parse(call.body)["result"]["content"][0]["text"], "up");

  // The tunnel passes the same checks as a local request.
  const auto wrongKey = callPublic(endpoint, identity.name, rpc("ping"), "wrong");
  EXPECT_EQ(wrongKey.status, 401);
  const auto notification =
      callPublic(endpoint, identity.name, rpc("notifications/initialized", nullptr, true));
  EXPECT_EQ(notification.status, 202);
  EXPECT_EQ(notification.body, "");

  // Only /mcp is forwarded; too large a body never leaves the relay.
  EXPECT_EQ(callPublic(endpoint, identity.name, rpc("ping"), kKey, "/other").status, 404);
  EXPECT_EQ(callPublic(endpoint, identity.name, std::string(1024 * 1024 + 1, ' ')).status, 413);
}

TEST_F(RelayLocalTest, ManyRequestsAtOnceAreAnsweredEachWithItsOwnReply) {
  test::LocalRelay relay(dir / "state");
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  auto& log = logs.emplace_back();
  connectClient(endpoint, identity, log);
  ASSERT_TRUE(log.waitFor(1, true));

  std::vector<std::future<RelayHTTPResponse>> answers;
  for (int i = 0; i < 16; ++i) {
    RelayHTTPRequest request;
    request.target = "/mcp";
    request.headers = {{"Host", identity.name + ".localhost:" + std::to_string(endpoint.port)},
                       {"Authorization", std::string("Bearer ") + kKey},
                       {"Accept", "application/json, text/event-stream"},
                       {"Content-Type", "application/json"}};
    request.body = nlohmann::json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}}.dump();
    answers.push_back(asio::co_spawn(
        context, sendRelayHTTP(context.get_executor(), endpoint, request, 60s), asio::use_future));
  }
  for (int i = 0; i < 16; ++i) {
    const auto answer = answers[i].get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(nlohmann::json::parse(answer.body)["id"], i);
  }
}

TEST_F(RelayLocalTest, AWrongSecretCannotTakeOverAName) {
  test::LocalRelay relay(dir / "state");
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  auto& owner = logs.emplace_back();
  connectClient(endpoint, identity, owner);
  ASSERT_TRUE(owner.waitFor(1, true));

  // The relay refuses the upgrade (401), so the attempt fails before any ping.
  const auto refused = run(makeWebSocketTunnelConnector()->open(
      asio::make_strand(context), endpoint, identity.name, std::string(64, '0')));
  EXPECT_TRUE(refused.error);
  EXPECT_EQ(refused.connection, nullptr);

  auto& intruder = logs.emplace_back();
  auto other = connectClient(endpoint, {identity.name, "not-the-secret", true}, intruder);
  ASSERT_TRUE(intruder.waitFor(1, false));
  other->disconnect();

  const auto answer = callPublic(endpoint, identity.name, rpc("ping"));
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(owner.size(), 1u);  // the owner's tunnel never went down
}

TEST_F(RelayLocalTest, ReconnectsByItselfWhenTheRelayRestarts) {
  test::LocalRelay relay(dir / "state");
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  auto& log = logs.emplace_back();
  connectClient(endpoint, identity, log);
  ASSERT_TRUE(log.waitFor(1, true));

  relay.stop();
  ASSERT_TRUE(log.waitFor(2, false));
  relay.start(endpoint.port);  // same storage: the name and its secret survive
  ASSERT_TRUE(log.waitForState(true, 2));

  const auto answer = callPublic(endpoint, identity.name, rpc("ping"));
  EXPECT_EQ(answer.status, 200) << answer.body;
}

}  // namespace
}  // namespace zulmo
