// The tunnel against the relay of relay/ running on this machine (Miniflare): registration, a
// request at the public address answered by MCPService through the tunnel, refusals, and
// reconnection after the relay restarts. Skipped only where node is not installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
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

// The only key the service accepts: the key provider given to MCPService in SetUp returns it, and
// callPublic sends it as the bearer token unless told otherwise.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The tunnel's up and down reports, waited for from the test thread.
class ConnectionLog {
 public:
  // Appends under the lock and wakes every waiter; each wait re-checks its own predicate, so one
  // notify serves both kinds of wait.
  void add(bool up) {
    std::lock_guard lock(mutex_);
    states_.push_back(up);
    changed_.notify_all();
  }
  // Waits until the report number `count` (from 1) has come; true when it is `up`.
  bool waitFor(std::size_t count, bool up) {
    std::unique_lock lock(mutex_);
    // Waits at most 60 s. The size is checked again after the wait, so a timeout returns false
    // instead of indexing past the end. For example, reports [true, false] make waitFor(2, false)
    // true and waitFor(2, true) false.
    changed_.wait_for(lock, 60s, [&] { return states_.size() >= count; });
    return states_.size() >= count && states_[count - 1] == up;
  }
  // Waits for any report of `up` after the first `after` reports.
  bool waitForState(bool up, std::size_t after) {
    std::unique_lock lock(mutex_);
    // Looks only at reports from index `after` on, so an earlier up report (the first connect)
    // cannot satisfy a wait for a later reconnect. Returns false when 60 s pass without one.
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
  // Reports in arrival order; true means the tunnel came up and false means it went down.
  std::vector<bool> states_;
};

// Each test gets an MCPService with one fake tool on a fresh temp directory. One io_context is run
// by two threads and kept alive by a work guard until TearDown. The test thread itself only blocks
// on futures.
class RelayLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test here starts a local relay under node, so without node the fixture skips before
    // building anything.
    if (!test::LocalRelay::nodeAvailable()) GTEST_SKIP() << "node is not installed";
    auto provider = std::make_shared<test::FakeProvider>("fake");
    // Answers "up", which the tools/call test reads back through the tunnel.
    provider->tool("mac_status", [](const JSONObject&) { return ToolResult::text("up"); });
    MCPServiceStores stores{std::make_shared<UsageStore>(dir / "usage.json"),
                            std::make_shared<ClientStore>(dir / "clients.json"),
                            std::make_shared<AuditLog>(dir / "audit.jsonl"), nullptr};
    // The key provider always returns kKey, so requests through the tunnel must carry that bearer
    // token. Events are ignored.
    service = std::make_shared<MCPService>(
        std::make_shared<ToolRegistry>(std::vector<std::shared_ptr<ToolProvider>>{provider},
                                       std::make_shared<DisabledToolsStore>(dir / "disabled.json")),
        [] { return std::optional<std::string>(kKey); }, stores, [] { return false; },
        [](const ServerEvent&) {});
    service->start();
    // The context runs only on these threads from now on; run() and the other helpers hand work to
    // it and wait for the result.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { context.run(); });
  }

  // Order matters. Clients are disconnected first, then the work guard is dropped, and only then
  // can run() return. Joining while a client or the guard still gave the context work would not
  // return.
  void TearDown() override {
    for (auto& client : clients) client->disconnect();
    work.reset();
    // Closing handshakes finish, then the context runs out of work.
    for (auto& thread : threads) thread.join();
  }

  template <class T>
  T run(Task<T> task) {
    // Blocks the calling thread until the coroutine ends. An exception thrown inside comes back
    // out of get(), which the EXPECT_THROW checks rely on.
    return asio::co_spawn(context, std::move(task), asio::use_future).get();
  }

  RelayEndpoint endpointOf(const test::LocalRelay& relay) {
    // With "localhost" as the public domain, public URLs take the form name.localhost:port.
    // std::get throws if the relay's URL did not parse into an endpoint.
    return std::get<RelayEndpoint>(RelayEndpoint::parse(relay.url(), "localhost"));
  }

  std::shared_ptr<RelayClient> connectClient(const RelayEndpoint& endpoint,
                                             const RelayIdentity& identity, ConnectionLog& log) {
    // Each tunnelled request goes to the fixture's service. Up and down reports go into the
    // caller's log, which must outlive the client; that is why logs is a list.
    auto client = RelayClient::create(
        context.get_executor(),
        [service = service](HTTPRequest request) { return service->handle(std::move(request)); },
        [&log](bool up) { log.add(up); });
    // Kept so TearDown can disconnect it before the threads are joined.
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
    // The relay picks the identity from the first label of Host, while the connection itself goes
    // to the relay's own address and port.
    request.headers = {{"Host", name + ".localhost:" + std::to_string(endpoint.port)},
                       {"Authorization", "Bearer " + key},
                       {"Accept", "application/json, text/event-stream"},
                       {"Content-Type", "application/json"}};
    request.body = body;
    return run(sendRelayHTTP(context.get_executor(), endpoint, request, 60s));
  }

  // Builds JSON-RPC 2.0 text; a notification gets no id, and null params are left out. rpc("ping")
  // gives {"id":1,"jsonrpc":"2.0","method":"ping"}, since nlohmann::json sorts object keys.
  static std::string rpc(const std::string& method, const nlohmann::json& params = nullptr,
                         bool notification = false) {
    nlohmann::json message = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!notification) message["id"] = 1;
    if (!params.is_null()) message["params"] = params;
    return message.dump();
  }

  test::TempDir dir;
  asio::io_context context;
  // Held in an optional so TearDown can drop it; while present, the context never runs out of work
  // and the runner threads never return.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      context.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<MCPService> service;
  std::vector<std::shared_ptr<RelayClient>> clients;
  // Outlive the clients' last reports, which come in TearDown.
  std::list<ConnectionLog> logs;
};

TEST_F(RelayLocalTest, RegistersFreshNamesAndLimitsRegistrationsPerAddress) {
  // A limit of 2 lets exactly two registrations through from this test's address.
  test::LocalRelay relay(dir / "state", {{"RELAY_REGISTER_LIMIT", "2"}});
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto first = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  const auto second = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  EXPECT_NE(first.name, second.name);
  // 64 hex characters, as the comment on this line states.
  EXPECT_EQ(first.secret.size(), 64u);  // 256 bits in hex
  EXPECT_TRUE(first.enabled);
  // The public URL combines the fresh name, the relay's public domain and port, and the fixed /mcp
  // path.
  EXPECT_EQ(first.publicURL(endpoint),
            "http://" + first.name + ".localhost:" + std::to_string(relay.port()) + "/mcp");
  // The third from the same address within the hour is refused, and that is an error here.
  EXPECT_THROW(run(RelayIdentityStore::registerAt(context.get_executor(), endpoint)),
               std::runtime_error);
}

TEST_F(RelayLocalTest, RegistrationWithoutARelayFails) {
  // freePort gives a port nothing listens on, so the connection itself fails with a system_error.
  // A refusal by a running relay instead throws the runtime_error seen above.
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
  // Waits for the first report to be up, so the requests below find a connected tunnel.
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
  // The key is checked by the service at the far end of the tunnel, and its 401 comes back
  // unchanged.
  EXPECT_EQ(wrongKey.status, 401);
  const auto notification =
      callPublic(endpoint, identity.name, rpc("notifications/initialized", nullptr, true));
  // A notification has no id, so the service accepts it with 202 and an empty body.
  EXPECT_EQ(notification.status, 202);
  EXPECT_EQ(notification.body, "");

  // Only /mcp is forwarded; too large a body never leaves the relay.
  EXPECT_EQ(callPublic(endpoint, identity.name, rpc("ping"), kKey, "/other").status, 404);
  // One byte over 1 MiB is refused by the relay with 413 before anything goes down the tunnel.
  EXPECT_EQ(callPublic(endpoint, identity.name, std::string(1024 * 1024 + 1, ' ')).status, 413);
}

// Sixteen pings with ids 0 to 15 are in flight at once. Each answer must carry its own id, which
// shows the tunnel matches every reply to its request even when they overlap.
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
    // Spawned without waiting, so all sixteen requests are outstanding before any answer is read.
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
  // A full client with the wrong secret: its first report is down, and it is then disconnected so
  // it stops trying.
  auto other = connectClient(endpoint, {identity.name, "not-the-secret", true}, intruder);
  ASSERT_TRUE(intruder.waitFor(1, false));
  other->disconnect();

  const auto answer = callPublic(endpoint, identity.name, rpc("ping"));
  EXPECT_EQ(answer.status, 200) << answer.body;
  // One report means only the initial up: the refused attempts never disturbed the owner's tunnel.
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

  // Stopping the relay drops the tunnel, so the second report must be down.
  relay.stop();
  ASSERT_TRUE(log.waitFor(2, false));
  // The relay restarts on the same port with the same state directory, so the client's stored
  // endpoint and identity still work.
  relay.start(endpoint.port);  // same storage: the name and its secret survive
  // Only reports after the first two count; the client must come back up without any call from the
  // test.
  ASSERT_TRUE(log.waitForState(true, 2));

  const auto answer = callPublic(endpoint, identity.name, rpc("ping"));
  EXPECT_EQ(answer.status, 200) << answer.body;
}

// A tunnel owner the test plays itself: request frames come out here, replies go in by hand.
class FakeOwner {
 public:
  // `features`: what the tunnel says it reads; "" plays a Zulmo from before request paths.
  FakeOwner(asio::io_context& context, const RelayEndpoint& endpoint, const RelayIdentity& identity,
            std::string features = std::string(kRelayFeatures))
      : strand_(asio::make_strand(context)) {
    // Opens the tunnel on the owner's own strand and blocks until it is open. This works from the
    // test thread because the fixture's threads run the context. A refused open throws, so a
    // constructed FakeOwner always has a connection.
    auto opened = asio::co_spawn(strand_,
                                 makeWebSocketTunnelConnector(std::move(features))
                                     ->open(strand_, endpoint, identity.name, identity.secret),
                                 asio::use_future)
                      .get();
    if (opened.error) throw std::system_error(opened.error);
    connection_ = opened.connection;
  }
  // close() must come before waiting, or a pending receive would never finish.
  ~FakeOwner() {
    connection_->close();
    // A receive still waiting ends with the close; the connection must outlive it.
    if (pending_.valid()) pending_.wait();
  }

  // Blocks until the next message from the relay arrives on this tunnel.
  TunnelConnection::Message next() {
    return asio::co_spawn(strand_, connection_->receive(), asio::use_future).get();
  }
  // The id of the next request frame.
  std::string nextRequestID() {
    const auto message = next();
    if (message.error) throw std::system_error(message.error);
    return nlohmann::json::parse(message.data)["id"].get<std::string>();
  }
  // A reply frame names the request's id, so the relay can match it to the public request waiting
  // for it.
  void reply(const std::string& id, int status, const nlohmann::json& headers,
             const std::string& body) {
    connection_->sendText(nlohmann::json{
        {"id", id},
        {"status", status},
        {"headers", headers},
        {"body", body}}.dump());
  }
  void close() { connection_->close(); }
  // The next message, waited for without blocking; a message not taken yet stays pending.
  std::future<TunnelConnection::Message>& pending() {
    if (!pending_.valid()) {
      pending_ = asio::co_spawn(strand_, connection_->receive(), asio::use_future);
    }
    return pending_;
  }

 private:
  // Every receive on this connection is run through this one strand.
  asio::strand<asio::io_context::executor_type> strand_;
  std::shared_ptr<TunnelConnection> connection_;
  std::future<TunnelConnection::Message> pending_;
};

// Carries no Authorization header: these requests are answered by a FakeOwner, which replies to
// anything, not by the service.
RelayHTTPRequest publicRequest(const RelayEndpoint& endpoint, const std::string& name,
                               const std::string& target = "/mcp",
                               const std::string& method = "POST") {
  RelayHTTPRequest request;
  request.method = method;
  request.target = target;
  request.headers = {{"Host", name + ".localhost:" + std::to_string(endpoint.port)},
                     {"Content-Type", "application/json"}};
  request.body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  return request;
}

// Compares field names without regard to case and returns the first match. Relay responses may
// spell them differently from the test's lowercase names.
std::optional<std::string> header(const RelayHTTPResponse& response, std::string_view name) {
  for (const auto& [field, value] : response.headers) {
    if (equalsIgnoringCase(field, name)) return value;
  }
  return std::nullopt;
}

// A request that waits on a tunnel which closes, or which a newer tunnel replaces, must fail at
// once with the relay's 502, not wait for the 120 s limit.
TEST_F(RelayLocalTest, RequestsWaitingOnAClosedOrReplacedTunnelAreAnsweredAtOnce) {
  test::LocalRelay relay(dir / "state");
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));

  struct Case {
    const char* what;
    bool replace;  // true: a newer tunnel takes the name; false: the tunnel closes
  };
  for (const auto& c : {Case{"closed", false}, Case{"replaced", true}}) {
    SCOPED_TRACE(c.what);
    std::optional<FakeOwner> owner;
    owner.emplace(context, endpoint, identity);
    auto waiting = asio::co_spawn(context,
                                  sendRelayHTTP(context.get_executor(), endpoint,
                                                publicRequest(endpoint, identity.name), 120s),
                                  asio::use_future);
    // Blocks until the frame has reached the owner, so the request is known to be waiting on that
    // tunnel before it closes or is replaced.
    owner->nextRequestID();  // it reached the tunnel and is waiting there
    std::optional<FakeOwner> newer;
    if (c.replace) {
      // A second tunnel with the same identity takes the name from the first.
      newer.emplace(context, endpoint, identity);
    } else {
      owner->close();
    }
    // 502 from the relay, not its time-out's 504.
    const auto answer = waiting.get();
    EXPECT_EQ(answer.status, 502) << answer.body;
  }
}

// Reply headers pass through a filter: Set-Cookie, Location and Access-Control-Allow-Origin never
// reach the public. Statuses 200 and 401 pass unchanged, while 101, 199 and 700 are all turned
// into 502.
TEST_F(RelayLocalTest, OnlyAllowedReplyHeadersAndStatusesReachThePublic) {
  test::LocalRelay relay(dir / "state");
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  FakeOwner owner(context, endpoint, identity);

  struct Case {
    int status;
    std::string body;
    int expected;
  };
  const nlohmann::json headers = {{"Set-Cookie", "a=b"},
                                  {"Content-Type", "application/json"},
                                  {"Mcp-Session-Id", "s1"},
                                  {"WWW-Authenticate", "Bearer"},
                                  {"Location", "https://elsewhere.example/"},
                                  {"Access-Control-Allow-Origin", "*"}};
  for (const auto& c : {Case{200, "{}", 200}, Case{401, "{}", 401}, Case{101, "{}", 502},
                        Case{700, "{}", 502}, Case{199, "{}", 502}}) {
    SCOPED_TRACE(c.status);
    auto answer = asio::co_spawn(context,
                                 sendRelayHTTP(context.get_executor(), endpoint,
                                               publicRequest(endpoint, identity.name), 60s),
                                 asio::use_future);
    owner.reply(owner.nextRequestID(), c.status, headers, c.body);
    const auto response = answer.get();
    EXPECT_EQ(response.status, c.expected);
    EXPECT_FALSE(header(response, "set-cookie"));
    EXPECT_FALSE(header(response, "location"));
    EXPECT_FALSE(header(response, "access-control-allow-origin"));
    // Only a reply that passed through keeps its allowed headers; a 502 is the relay's own answer
    // and has none of them.
    if (c.expected == c.status) {
      EXPECT_EQ(header(response, "content-type"), "application/json");
      EXPECT_EQ(header(response, "mcp-session-id"), "s1");
      EXPECT_EQ(header(response, "www-authenticate"), "Bearer");
    }
  }

  // An accepted notification has no body, so no content type either.
  auto accepted = asio::co_spawn(
      context,
      sendRelayHTTP(context.get_executor(), endpoint, publicRequest(endpoint, identity.name), 60s),
      asio::use_future);
  // An empty 202 reply with no header fields.
  owner.reply(owner.nextRequestID(), 202, nlohmann::json::object(), "");
  const auto response = accepted.get();
  EXPECT_EQ(response.status, 202);
  EXPECT_EQ(response.body, "");
  EXPECT_FALSE(header(response, "content-type"));
}

// The tool gives up at its own 60 s limit and answers just after it, so the relay must still wait.
// The request's own limit is 120 s, and the test takes over a minute.
TEST_F(RelayLocalTest, AReplyAfterTheLongestToolLimitStillGetsThrough) {
  test::LocalRelay relay(dir / "state");
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  FakeOwner owner(context, endpoint, identity);
  auto answer = asio::co_spawn(
      context,
      sendRelayHTTP(context.get_executor(), endpoint, publicRequest(endpoint, identity.name), 120s),
      asio::use_future);
  const auto id = owner.nextRequestID();
  // A tool that gives up at its own 60 s limit answers with its own text just after it.
  std::this_thread::sleep_for(61s);
  owner.reply(id, 200, {{"Content-Type", "application/json"}}, R"({"result":"own time-out"})");
  const auto response = answer.get();
  EXPECT_EQ(response.status, 200) << response.body;
}

// Two clients share one identity. When the second connects, the first must learn that the name was
// taken and must not try to take it back.
TEST_F(RelayLocalTest, TheOlderOfTwoComputersSharingAnIdentityStopsAndSaysSo) {
  test::LocalRelay relay(dir / "state");
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));

  auto& first = logs.emplace_back();
  std::promise<void> taken;
  auto firstClient = RelayClient::create(
      context.get_executor(),
      [service = service](HTTPRequest request) { return service->handle(std::move(request)); },
      [&first](bool up) { first.add(up); },
      RelayClient::Options{nullptr, nullptr, [&taken] { taken.set_value(); }});
  clients.push_back(firstClient);
  firstClient->connect(identity.name, identity.secret, endpoint);
  ASSERT_TRUE(first.waitFor(1, true));

  auto& second = logs.emplace_back();
  connectClient(endpoint, identity, second);
  ASSERT_TRUE(second.waitFor(1, true));
  // Up to 60 s for the first client to report that its name was taken.
  ASSERT_EQ(taken.get_future().wait_for(60s), std::future_status::ready);

  // The first does not take the name back: the second keeps it and answers.
  const auto answer = callPublic(endpoint, identity.name, rpc("ping"));
  EXPECT_EQ(answer.status, 200) << answer.body;
  // Each log still holds only its one up report: the second kept its tunnel, and the first did not
  // report down or reconnect.
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(first.size(), 1u);
}

TEST_F(RelayLocalTest, AMalformedEscapeInATunnelPathIsABadRequest) {
  test::LocalRelay relay(dir / "state");
  relay.start();
  const auto endpoint = endpointOf(relay);
  RelayHTTPRequest request;
  request.method = "GET";
  // The path ends in a cut-off percent escape; the relay must answer 400 and never treat it as a
  // tunnel request.
  request.target = "/tunnel/%E0%A4%A";
  request.headers = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"X-Relay-Secret", "x"}};
  const auto response = run(sendRelayHTTP(context.get_executor(), endpoint, request, 60s));
  EXPECT_EQ(response.status, 400) << response.body;
}

// POST /register from the given loopback address, with an optional made-up client address.
int registerFrom(const RelayEndpoint& endpoint, const std::string& source,
                 const std::string& claimed) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.open(asio::ip::tcp::v4());
  socket.bind({asio::ip::make_address(source), 0});
  socket.connect({asio::ip::make_address("127.0.0.1"), endpoint.port});
  std::string request =
      "POST /register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
      "Connection: close\r\n";
  if (!claimed.empty()) {
    // Both headers claim a different client address; the test expects the relay not to count
    // registrations by them.
    request += "CF-Connecting-IP: " + claimed + "\r\nX-Zulmo-Client-Address: " + claimed + "\r\n";
  }
  asio::write(socket, asio::buffer(request + "\r\n"));
  std::string answer;
  boost::system::error_code error;
  // Connection: close makes the relay end the stream, so read runs until then; the end-of-stream
  // error is expected and ignored.
  asio::read(socket, asio::dynamic_buffer(answer), error);
  // The status code sits at characters 9 to 11 of the status line: "HTTP/1.1 429 Too Many
  // Requests" gives 429.
  return std::stoi(answer.substr(9, 3));
}

TEST_F(RelayLocalTest, TheRegistrationLimitFollowsTheConnectingAddressNotAClaimedOne) {
  test::LocalRelay relay(dir / "state", {{"RELAY_REGISTER_LIMIT", "2"}});
  relay.start();
  const auto endpoint = endpointOf(relay);
  EXPECT_EQ(registerFrom(endpoint, "127.0.0.1", "198.51.100.1"), 200);
  EXPECT_EQ(registerFrom(endpoint, "127.0.0.1", "198.51.100.2"), 200);
  // A made-up address does not buy a fresh allowance...
  EXPECT_EQ(registerFrom(endpoint, "127.0.0.1", "198.51.100.3"), 429);
  EXPECT_EQ(registerFrom(endpoint, "127.0.0.1", ""), 429);
  // ...while another connecting address has its own.
  EXPECT_EQ(registerFrom(endpoint, "127.0.0.2", ""), 200);
}

TEST_F(RelayLocalTest, ANameNotConnectedForItsLifetimeIsForgotten) {
  // Names expire after one second unless connected; the test sleeps three.
  test::LocalRelay relay(dir / "state", {{"RELAY_NAME_EXPIRY_MS", "1000"}});
  relay.start();
  const auto endpoint = endpointOf(relay);
  const auto kept = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  const auto dropped = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  // One stays connected all along; the other never connects.
  auto& log = logs.emplace_back();
  connectClient(endpoint, kept, log);
  ASSERT_TRUE(log.waitFor(1, true));
  std::this_thread::sleep_for(3s);

  // The name that never connected is gone, so its own secret no longer opens a tunnel, while the
  // name that stayed connected still answers.
  const auto opened = run(makeWebSocketTunnelConnector()->open(asio::make_strand(context), endpoint,
                                                               dropped.name, dropped.secret));
  EXPECT_TRUE(opened.error);  // refused: the name is gone
  const auto answer = callPublic(endpoint, kept.name, rpc("ping"));
  EXPECT_EQ(answer.status, 200) << answer.body;
}

TEST_F(RelayLocalTest, ServesHTTPSWithAThrowawayCertificateWhenAsked) {
  // --tls makes the relay serve HTTPS with a certificate signed by a throwaway CA. The CA is
  // written to state/tls/ca.pem, which the endpoint below is given for verification.
  test::LocalRelay relay(dir / "state", {}, {"--tls"});
  relay.start();
  const auto endpoint = std::get<RelayEndpoint>(
      RelayEndpoint::parse("https://localhost:" + std::to_string(relay.port()), "relay.localhost",
                           dir / "state" / "tls" / "ca.pem"));
  const auto identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  EXPECT_EQ(identity.publicURL(endpoint), "https://" + identity.name + ".relay.localhost:" +
                                              std::to_string(relay.port()) + "/mcp");
  auto& log = logs.emplace_back();
  connectClient(endpoint, identity, log);
  ASSERT_TRUE(log.waitFor(1, true));
  // As an HTTPS client reaches the public address: the name's host, verified against the CA.
  RelayHTTPRequest request = publicRequest(endpoint, identity.name);
  request.headers = {{"Host", identity.name + ".relay.localhost:" + std::to_string(relay.port())},
                     {"Authorization", std::string("Bearer ") + kKey},
                     {"Accept", "application/json, text/event-stream"},
                     {"Content-Type", "application/json"}};
  auto publicEndpoint = endpoint;
  // Connecting under the name's own host makes the client use that host for TLS, as a public HTTPS
  // client would. The certificate must then hold for subdomains of relay.localhost.
  publicEndpoint.host = identity.name + ".relay.localhost";
  const auto answer = run(sendRelayHTTP(context.get_executor(), publicEndpoint, request, 60s));
  EXPECT_EQ(answer.status, 200) << answer.body;
}

// A relayCAFile that is a FIFO is refused with a sentence naming it, on both kinds of connection,
// rather than blocking a network thread on its open().
TEST(RelayCAFileTest, AFIFOIsRefusedWithoutBlocking) {
  test::TempDir dir;
  const auto fifo = dir / "ca.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto port = test::LocalRelay::freePort();
  const auto endpoint = std::get<RelayEndpoint>(
      RelayEndpoint::parse("https://127.0.0.1:" + std::to_string(port), "localhost", fifo));
  asio::io_context context;
  auto request = asio::co_spawn(
      context, sendRelayHTTP(context.get_executor(), endpoint, RelayHTTPRequest{}, 10s),
      asio::use_future);
  // The connector's coroutine refers to these strings, so they must live until context.run()
  // returns.
  const std::string name = "n", secret = "s";  // outlive the coroutine that refers to them
  auto tunnel = asio::co_spawn(
      context,
      makeWebSocketTunnelConnector()->open(asio::make_strand(context), endpoint, name, secret),
      asio::use_future);
  // Runs on the test thread until both coroutines end; a blocking open of the FIFO would stop the
  // test here.
  context.run();
  try {
    request.get();
    ADD_FAILURE() << "a FIFO was accepted as a certificate file";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find(fifo.string()), std::string::npos) << error.what();
  }
  EXPECT_TRUE(tunnel.get().error);
}

// What a public request became on the tunnel side, or the relay's own answer when none came.
struct Forwarded {
  // Empty when no frame came down the tunnel, i.e. the relay answered the request itself.
  std::optional<nlohmann::json> frame;
  RelayHTTPResponse response;
};

class RelayPathsTest : public RelayLocalTest {
 protected:
  void SetUp() override {
    RelayLocalTest::SetUp();
    // A skip in the base SetUp leaves no service or threads, so no relay is started.
    if (IsSkipped()) return;
    relay.emplace(dir / "state");
    relay->start();
    endpoint = endpointOf(*relay);
    identity = run(RelayIdentityStore::registerAt(context.get_executor(), endpoint));
  }

  // Sends `method target` to the public address. Whichever comes first: the relay's own answer,
  // or the frame down `owner`'s tunnel, which is answered with `status`, `reply` (header fields)
  // and `body`.
  Forwarded send(FakeOwner& owner, const std::string& method, const std::string& target,
                 const nlohmann::json& reply = nlohmann::json::object(), int status = 200,
                 const std::string& body = "{}") {
    // Polls both sides every 10 ms. If a frame arrives first, it is answered at once, which lets
    // the public answer finish. If the relay answers itself, the loop ends with out.frame empty. A
    // frame not taken stays pending for the next send().
    auto answer =
        asio::co_spawn(context,
                       sendRelayHTTP(context.get_executor(), endpoint,
                                     publicRequest(endpoint, identity.name, target, method), 60s),
                       asio::use_future);
    Forwarded out;
    auto& frame = owner.pending();
    while (answer.wait_for(10ms) != std::future_status::ready) {
      // Once taken, the frame's future is empty until the next send() asks again.
      if (!frame.valid() || frame.wait_for(10ms) != std::future_status::ready) continue;
      const auto message = frame.get();
      if (message.error) throw std::system_error(message.error);
      out.frame = nlohmann::json::parse(message.data);
      // The reply reuses the frame's own id, so the relay pairs it with this request.
      owner.reply((*out.frame)["id"], status, reply, body);
    }
    out.response = answer.get();
    return out;
  }

  std::optional<test::LocalRelay> relay;
  RelayEndpoint endpoint;
  RelayIdentity identity;
};

TEST_F(RelayPathsTest, DiscoveryAndOAuthPathsReachZulmoWithTheirQuery) {
  FakeOwner owner(context, endpoint, identity);
  struct Case {
    std::string method;
    std::string target;
  };
  // Every discovery and OAuth path is forwarded with its method. The frame's path keeps the query
  // exactly as sent, including the %20 escape and the empty scope value.
  for (const auto& c : {Case{"GET", "/.well-known/oauth-protected-resource"},
                        Case{"GET", "/.well-known/oauth-protected-resource/mcp"},
                        Case{"GET", "/.well-known/oauth-authorization-server"},
                        Case{"GET", "/.well-known/openid-configuration"},
                        Case{"POST", "/oauth/register"}, Case{"POST", "/oauth/token"},
                        Case{"GET", "/oauth/authorize?client_id=c&state=a%20b&scope="},
                        Case{"POST", "/oauth/authorize/poll?request=1"}}) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto forwarded = send(owner, c.method, c.target, {{"Content-Type", "application/json"}});
    ASSERT_TRUE(forwarded.frame);
    EXPECT_EQ((*forwarded.frame)["path"], c.target);
    EXPECT_EQ((*forwarded.frame)["method"], c.method);
    EXPECT_EQ(forwarded.response.status, 200);
  }
  // /mcp frames stay as they were: no path, which means /mcp to every Zulmo.
  const auto mcp = send(owner, "POST", "/mcp?x=1");
  ASSERT_TRUE(mcp.frame);
  EXPECT_FALSE(mcp.frame->contains("path"));
}

TEST_F(RelayPathsTest, OtherPathsAndMethodsAreAnsweredByTheRelay) {
  FakeOwner owner(context, endpoint, identity);
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  // None of these reaches the tunnel. Unknown paths, near misses such as /oauthx and the relay's
  // own /register and /tunnel get 404, and known paths with other methods get 405 with Allow: GET,
  // POST.
  for (const auto& c :
       {Case{"GET", "/oauth", 404}, Case{"GET", "/oauth/", 404}, Case{"GET", "/oauthx/token", 404},
        Case{"GET", "/.well-known/other", 404},
        Case{"GET", "/.well-known/oauth-authorization-server/mcp", 404},
        Case{"GET", "/register", 404}, Case{"GET", "/tunnel/x", 404},
        Case{"PUT", "/oauth/token", 405}, Case{"DELETE", "/.well-known/openid-configuration", 405},
        // Dot segments are resolved before the path is looked at.
        Case{"GET", "/oauth/../register", 404}}) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto forwarded = send(owner, c.method, c.target);
    EXPECT_FALSE(forwarded.frame);
    EXPECT_EQ(forwarded.response.status, c.status) << forwarded.response.body;
    if (c.status == 405) {
      EXPECT_EQ(header(forwarded.response, "allow"), "GET, POST");
    }
  }
}

// An empty feature list plays a tunnel that does not read paths, so only /mcp is forwarded to it.
TEST_F(RelayPathsTest, AZulmoThatDoesNotReadPathsGetsOnlyMcp) {
  // It would take a path it does not know for /mcp, so the relay keeps those to itself.
  FakeOwner owner(context, endpoint, identity, "");
  const auto oauth = send(owner, "GET", "/.well-known/oauth-authorization-server");
  EXPECT_FALSE(oauth.frame);
  EXPECT_EQ(oauth.response.status, 404);
  const auto mcp = send(owner, "POST", "/mcp");
  ASSERT_TRUE(mcp.frame);
  EXPECT_FALSE(mcp.frame->contains("path"));
  EXPECT_EQ(mcp.response.status, 200);
}

// The same header set is sent as an OAuth reply and as an /mcp reply. The OAuth reply keeps
// Location, Content-Type, Content-Security-Policy and Cache-Control, drops Set-Cookie and gains
// nosniff. The /mcp reply loses all of these, and its HTML content type is replaced by text/plain.
TEST_F(RelayPathsTest, OAuthRepliesMayRedirectAndServeTheirPageMcpRepliesMayNot) {
  FakeOwner owner(context, endpoint, identity);
  const nlohmann::json page = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
      {"Cache-Control", "no-store"},
      {"Location", "https://app.example/callback?code=c&state=s"},
      {"Set-Cookie", "a=b"}};
  const auto oauth = send(owner, "GET", "/oauth/authorize?x=1", page, 302, "<p>moved</p>");
  EXPECT_EQ(oauth.response.status, 302);
  EXPECT_EQ(header(oauth.response, "location"), "https://app.example/callback?code=c&state=s");
  EXPECT_EQ(header(oauth.response, "content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(oauth.response, "content-security-policy"),
            "default-src 'none'; frame-ancestors 'none'");
  EXPECT_EQ(header(oauth.response, "cache-control"), "no-store");
  EXPECT_EQ(header(oauth.response, "x-content-type-options"), "nosniff");
  EXPECT_FALSE(header(oauth.response, "set-cookie"));

  const auto mcp = send(owner, "POST", "/mcp", page, 200, "<p>page</p>");
  EXPECT_EQ(mcp.response.status, 200);
  for (const auto* name : {"location", "content-security-policy", "cache-control", "set-cookie"}) {
    EXPECT_FALSE(header(mcp.response, name)) << name;
  }
  EXPECT_NE(header(mcp.response, "content-type").value_or("").find("text/plain"),
            std::string::npos);
}

}  // namespace
}  // namespace zulmo
