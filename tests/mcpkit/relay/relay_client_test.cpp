/*
 * Tests RelayClient's reconnect loop and its handling of frames, using fakes for the tunnel, the
 * connector and the back-off timer. FakeConnector gives out scripted FakeConnections by attempt
 * number and fails every other attempt. FakeTimer records each back-off delay without sleeping.
 * The fixture's handler records each request it serves. Everything runs on one io_context. Each
 * test ends its loop by calling disconnect() from a timer hook or a send hook, after which
 * context.run() returns. The connected vector records each up or down report in order.
 */
#include "mcpkit/relay/relay_client.h"

#include <gtest/gtest.h>

#include <deque>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

namespace zulmo {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// A scripted tunnel: messages the test queued, then it waits until closed.
class FakeConnection : public TunnelConnection {
 public:
  FakeConnection(asio::any_io_executor strand, std::deque<Message> inbox, std::error_code pingError)
      : strand_(strand), signal_(strand), inbox_(std::move(inbox)), pingError_(pingError) {}

  // An empty pingError_ means the ping succeeded; each call is counted either way.
  Task<std::error_code> ping() override {
    ++pings;
    co_return pingError_;
  }
  // Waits on a timer set to the far future until a message is queued or close() cancels the timer.
  // Queued messages are still delivered after close; only an empty, closed inbox gives
  // connection_reset.
  Task<Message> receive() override {
    while (inbox_.empty() && !closed) {
      signal_.expires_at(std::chrono::steady_clock::time_point::max());
      boost::system::error_code ignored;
      co_await signal_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (inbox_.empty())
      co_return Message{std::make_error_code(std::errc::connection_reset), false, {}};
    auto message = std::move(inbox_.front());
    inbox_.pop_front();
    co_return message;
  }
  // Recording is posted to the strand rather than done inline, as a real send would be. onSent
  // receives the new count, for example 4 on the fourth reply.
  void sendText(std::string text) override {
    asio::post(strand_, [this, text = std::move(text)] {
      sent.push_back(text);
      if (onSent) onSent(sent.size());
    });
  }
  // Each call counts, so tests that may close more than once check closes with EXPECT_GE.
  void close() override {
    asio::post(strand_, [this] {
      ++closes;
      closed = true;
      signal_.cancel();
    });
  }

  std::vector<std::string> sent;
  std::function<void(std::size_t)> onSent;
  int pings = 0;
  int closes = 0;
  bool closed = false;

 private:
  asio::any_io_executor strand_;
  asio::steady_timer signal_;
  std::deque<Message> inbox_;
  std::error_code pingError_;
};

// Fails every attempt, except those given a script.
class FakeConnector : public TunnelConnector {
 public:
  struct Script {
    std::deque<TunnelConnection::Message> inbox;
    std::error_code pingError;
  };

  Task<Opened> open(asio::any_io_executor strand, const RelayEndpoint&, const std::string& name,
                    const std::string& secret) override {
    ++opens;
    lastName = name;
    lastSecret = secret;
    // opens is incremented first, so the first attempt looks up script 1. An unscripted attempt
    // fails with connection_refused and no connection.
    const auto script = scripts.find(opens);
    if (script == scripts.end()) {
      co_return Opened{nullptr, std::make_error_code(std::errc::connection_refused)};
    }
    auto connection =
        std::make_shared<FakeConnection>(strand, script->second.inbox, script->second.pingError);
    connections.push_back(connection);
    // Runs before the connection is handed back, so a test can close it or install onSent before
    // the client reads anything.
    if (onOpened) onOpened(*connection);
    co_return Opened{connection, {}};
  }

  std::map<int, Script> scripts;  // by attempt number, from 1
  std::function<void(FakeConnection&)> onOpened;
  int opens = 0;
  std::string lastName, lastSecret;
  std::vector<std::shared_ptr<FakeConnection>> connections;
};

// Records each wait and returns at once: the back-off without sleeping.
class FakeTimer : public RelayBackoffTimer {
 public:
  // Holds references to the fixture's vector and function, so an afterWait assigned after
  // makeClient() still applies. The fixture must outlive the timer.
  explicit FakeTimer(std::vector<milliseconds>& waits, std::function<void()>& afterWait)
      : waits_(waits), afterWait_(afterWait) {}
  // afterWait runs after the delay is recorded, so a hook checking waits.size() == N acts during
  // the Nth wait.
  Task<void> wait(milliseconds delay) override {
    waits_.push_back(delay);
    if (afterWait_) afterWait_();
    // Lets what was posted meanwhile (a disconnect()) run, as a real wait would.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  void cancel() override {}

 private:
  std::vector<milliseconds>& waits_;
  std::function<void()>& afterWait_;
};

std::vector<milliseconds> ms(std::initializer_list<int> values) {
  std::vector<milliseconds> out;
  for (int v : values) out.emplace_back(v);
  return out;
}

// A message with no error and the text flag set.
TunnelConnection::Message text(std::string data) { return {{}, true, std::move(data)}; }

class RelayClientTest : public ::testing::Test {
 protected:
  // Notification bodies, those containing "notifications/", get 202 Accepted. Every other request
  // gets a fixed 200 JSON-RPC result.
  std::shared_ptr<RelayClient> makeClient() {
    RelayClient::Options options;
    options.connector = connector;
    options.makeTimer = [this](asio::any_io_executor) {
      return std::make_unique<FakeTimer>(waits, afterWait);
    };
    return RelayClient::create(
        context.get_executor(),
        [this](HTTPRequest request) -> Task<HTTPResponse> {
          requests.push_back(request);
          if (request.body && request.body->find("notifications/") != std::string::npos) {
            co_return HTTPResponse::accepted();
          }
          co_return HTTPResponse::data(R"({"jsonrpc":"2.0","id":1,"result":{}})");
        },
        [this](bool up) { connected.push_back(up); }, options);
  }

  RelayEndpoint endpoint =
      std::get<RelayEndpoint>(RelayEndpoint::parse("http://127.0.0.1:1", "localhost"));
  asio::io_context context;
  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
  std::vector<milliseconds> waits;
  std::function<void()> afterWait;
  std::vector<HTTPRequest> requests;
  std::vector<bool> connected;
};

TEST_F(RelayClientTest, BacksOffFromOneSecondDoublingToSixty) {
  auto client = makeClient();
  afterWait = [&] {
    if (waits.size() == 9) client->disconnect();
  };
  client->connect("name", "secret", endpoint);
  context.run();
  // Doubling from 1000 reaches 32000, and the next value, 64000, is capped at 60000 for the last
  // three waits.
  EXPECT_EQ(waits, ms({1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_EQ(connector->lastName, "name");
  EXPECT_EQ(connector->lastSecret, "secret");
  // Every failed attempt reports the tunnel down, none reports it up.
  EXPECT_EQ(connected, std::vector<bool>(9, false));
}

TEST_F(RelayClientTest, AConnectionThatGotItsPongResetsTheWaitToOneSecond) {
  // Attempts 1–3 fail and wait 1000, 2000 and 4000. Attempt 4 succeeds, reports up, then drops and
  // reports down. The wait resets to 1000, and attempt 5 fails and waits 2000. That gives six
  // reports.
  connector->scripts[4] = {};  // the fourth attempt connects, then drops
  connector->onOpened = [](FakeConnection& connection) { connection.close(); };
  auto client = makeClient();
  afterWait = [&] {
    if (waits.size() == 5) client->disconnect();
  };
  client->connect("name", "secret", endpoint);
  context.run();
  EXPECT_EQ(waits, ms({1000, 2000, 4000, 1000, 2000}));
  EXPECT_EQ(connected, (std::vector<bool>{false, false, false, true, false, false}));
}

TEST_F(RelayClientTest, AFailedPingClosesAndCountsAsAFailure) {
  // The open succeeds but the ping fails with timed_out. The client never reports up, closes the
  // connection once, and backs off as after a refused attempt.
  connector->scripts[1] = {{}, std::make_error_code(std::errc::timed_out)};
  auto client = makeClient();
  afterWait = [&] {
    if (waits.size() == 2) client->disconnect();
  };
  client->connect("name", "secret", endpoint);
  context.run();
  EXPECT_EQ(waits, ms({1000, 2000}));
  EXPECT_EQ(connector->connections.at(0)->closes, 1);
  EXPECT_EQ(connected, (std::vector<bool>{false, false}));
}

TEST_F(RelayClientTest, ConnectTwiceRunsOneLoopAndAFreshLoopKeepsTheBackoff) {
  auto client = makeClient();
  afterWait = [&] {
    if (waits.size() == 3) client->disconnect();
  };
  client->connect("name", "secret", endpoint);
  // The second connect() while the loop runs changes nothing, so the name stays "name". After
  // three failures and three waits, the disconnect stops the loop before a fourth open.
  client->connect("other", "other", endpoint);
  context.run();
  EXPECT_EQ(connector->opens, 3);
  EXPECT_EQ(connector->lastName, "name");

  afterWait = [&] { client->disconnect(); };
  client->connect("other", "other", endpoint);
  // run() returned once it ran out of work, so the context must be restarted. The new loop's first
  // failure waits 8000, following on from the earlier 4000.
  context.restart();
  context.run();
  EXPECT_EQ(connector->opens, 4);
  EXPECT_EQ(connector->lastName, "other");
  EXPECT_EQ(waits.back(), milliseconds(8000));
}

TEST_F(RelayClientTest, AnswersFramesAndIgnoresWhatIsNoFrame) {
  // Seven messages. The binary one, the non-JSON one and the one with no id get no request and no
  // reply. The other four are served in order: "7", "h", "n" and "o".
  connector->scripts[1].inbox = {
      {{}, false, R"({"id":"bin","body":"{}"})"},  // binary: ignored
      text("not json"),
      text(R"({"body":"{}"})"),  // no id
      text(R"({"id":"7","body":"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}"})"),
      text(
          R"({"id":"h","headers":{"HoSt":"evil","CONTENT-LENGTH":"9","Authorization":"Bearer k"},"body":"{}"})"),
      text(R"({"id":"n","body":"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}"})"),
      text(
          R"({"id":"o","method":"GET","path":"/oauth/authorize?state=1","headers":{"Host":"a.example"}})"),
  };
  auto client = makeClient();
  connector->onOpened = [&](FakeConnection& connection) {
    connection.onSent = [&](std::size_t count) {
      // Disconnects once the fourth reply has been sent, so every answerable frame has been
      // answered.
      if (count == 4) client->disconnect();
    };
  };
  client->connect("name", "secret", endpoint);
  context.run();

  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/mcp");
  EXPECT_TRUE(requests[0].headers.fields().empty());
  // Host and Content-Length are dropped whatever their case, and only Authorization is passed on.
  EXPECT_EQ(requests[1].headers.fields(),
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer k"}}));
  EXPECT_EQ(requests[3].path, "/oauth/authorize");
  EXPECT_EQ(requests[3].query, "state=1");
  // The public address is the tunnel's own, whatever Host the frame claimed.
  for (const auto& request : requests) EXPECT_EQ(request.publicOrigin, "http://name.localhost:1");

  const auto& connection = *connector->connections.at(0);
  // One ping after opening, before any frame is served.
  EXPECT_EQ(connection.pings, 1);
  std::map<std::string, nlohmann::json> replies;
  for (const auto& sent : connection.sent) {
    auto frame = nlohmann::json::parse(sent);
    replies[frame["id"]] = frame;
  }
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies["7"]["status"], 200);
  EXPECT_EQ(replies["h"]["status"], 200);
  EXPECT_EQ(replies["n"]["status"], 202);
  EXPECT_EQ(replies["n"]["body"], "");
  EXPECT_GE(connection.closes, 1);
  EXPECT_EQ(connected, (std::vector<bool>{true, false}));
  // Reported up, then down on disconnect. A disconnect ends the loop with no back-off wait.
  EXPECT_TRUE(waits.empty());
}

TEST_F(RelayClientTest, ATunnelTakenByAnotherConnectionEndsTheLoop) {
  // Closed by the relay for a newer tunnel of the same name; a plain drop (1001) retries.
  connector->scripts[1].inbox = {{std::make_error_code(std::errc::connection_reset),
                                  false,
                                  {},
                                  RelayClient::kReplacedCloseCode}};
  int taken = 0;
  RelayClient::Options options;
  options.connector = connector;
  options.makeTimer = [this](asio::any_io_executor) {
    return std::make_unique<FakeTimer>(waits, afterWait);
  };
  options.onTaken = [&] { ++taken; };
  auto client = RelayClient::create(
      context.get_executor(),
      [](HTTPRequest) -> Task<HTTPResponse> { co_return HTTPResponse::accepted(); },
      [this](bool up) { connected.push_back(up); }, options);
  client->connect("name", "secret", endpoint);
  context.run();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(connector->opens, 1);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(connected, std::vector<bool>{true});
  EXPECT_GE(connector->connections.at(0)->closes, 1);

  // Turned on again, it tries again.
  connector->scripts[2].inbox = {
      {std::make_error_code(std::errc::connection_reset), false, {}, 1001}};
  // This time the drop leads to a back-off wait, and the hook disconnects during that first wait.
  afterWait = [&] { client->disconnect(); };
  client->connect("name", "secret", endpoint);
  context.restart();
  context.run();
  EXPECT_EQ(connector->opens, 2);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(waits, ms({1000}));
}

TEST_F(RelayClientTest, AFloodOfRequestsClosesTheTunnelAndConnectsAgain) {
  std::deque<TunnelConnection::Message> flood;
  // i runs from 0 to kMaxInFlight inclusive, so there is one frame more than the limit.
  for (std::size_t i = 0; i <= RelayClient::kMaxInFlight; ++i) {
    flood.push_back(text(R"({"id":")" + std::to_string(i) + R"(","body":"{}"})"));
  }
  connector->scripts[1].inbox = std::move(flood);
  // Requests that are never answered while the flood lasts.
  std::size_t started = 0;
  RelayClient::Options options;
  options.connector = connector;
  options.makeTimer = [this](asio::any_io_executor) {
    return std::make_unique<FakeTimer>(waits, afterWait);
  };
  // The timer never expires on its own. Handlers block on it until the test cancels it.
  asio::steady_timer never(context, std::chrono::steady_clock::time_point::max());
  bool ending = false;
  auto client = RelayClient::create(
      context.get_executor(),
      [&](HTTPRequest) -> Task<HTTPResponse> {
        ++started;
        boost::system::error_code ignored;
        if (!ending) co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return HTTPResponse::accepted();
      },
      [this](bool up) { connected.push_back(up); }, options);
  // At the first back-off wait: disconnect, let later handlers return at once, and wake the
  // blocked ones so that run() can finish.
  afterWait = [&] {
    client->disconnect();
    ending = true;
    never.cancel();
  };
  client->connect("name", "secret", endpoint);
  context.run();
  // Only kMaxInFlight handlers started. The extra frame closed the tunnel instead of starting
  // another, and the client went on to back off.
  EXPECT_EQ(started, RelayClient::kMaxInFlight);
  EXPECT_GE(connector->connections.at(0)->closes, 1);
  EXPECT_EQ(connected, (std::vector<bool>{true, false}));
  EXPECT_EQ(waits, ms({1000}));  // then it would connect again
}

}  // namespace
}  // namespace zulmo
