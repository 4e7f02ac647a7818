/*
 * Drives HTTPListener end to end over real loopback sockets. Server runs a real MCPService and
 * listener on an ephemeral port, with two threads running the io_context. Client writes raw bytes
 * and reads until the server closes. parseResponse and expectWellFormed then check the framing
 * every answer must have: the bare status line, Content-Length and Connection: close as the last
 * two headers, and a close by the server. SlowProvider and GateProvider control how long tool
 * calls take. The tests cover routing, body framing, size limits, deadlines, the connection cap,
 * accept errors, start and stop, an unreadable key file and the IPv6 loopback.
 */
#include "mcpkit/server/http_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcpkit/server/mcp_service.h"
#include "mcpkit/server/route_handler.h"
#include "mcpkit/stores/token_store.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The default token function returns this key and post() sends it as the bearer token, so requests
// made by post() are authorized.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Only a guard against a hanging test; no test depends on how long anything takes.
constexpr int kReceiveGuardSeconds = 10;

// A tool that answers after a wait, to show that the request deadline does not cut answers short.
class SlowProvider : public ToolProvider {
 public:
  explicit SlowProvider(std::chrono::milliseconds wait) : wait_(wait) {}
  std::string name() const override { return "slow"; }
  std::vector<ToolDefinition> tools() const override {
    return {ToolDefinition{"slow", std::nullopt, "Answers late.", object({}), std::nullopt,
                           ToolAnnotations{}}};
  }
  // redirect_error puts any timer error into ec instead of throwing, so the call still completes
  // with "done".
  Task<ToolResult> call(std::string, JSONObject) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait_);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return ToolResult::text("done");
  }
  Task<PermissionState> permissionState() override { co_return PermissionState::granted; }

 private:
  std::chrono::milliseconds wait_;
};

// A tool whose calls hold their connection until the test releases them.
class GateProvider : public ToolProvider {
 public:
  std::string name() const override { return "gate"; }
  std::vector<ToolDefinition> tools() const override {
    return {ToolDefinition{"gate", std::nullopt, "Answers when released.", object({}), std::nullopt,
                           ToolAnnotations{}}};
  }
  // started_ is counted before waiting, so awaitStarted can tell that the call has begun. The wait
  // polls released_ every 5 ms on a timer rather than blocking, which leaves the server's threads
  // free to accept and serve other connections.
  Task<ToolResult> call(std::string, JSONObject) override {
    ++started_;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!released_) {
      timer.expires_after(5ms);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return ToolResult::text("released");
  }
  Task<PermissionState> permissionState() override { co_return PermissionState::granted; }

  // Waits (bounded) until `count` calls are running.
  bool awaitStarted(int count) const {
    // The wait is bounded at 2000 rounds of 5 ms, that is about 10 seconds, and the caller decides
    // what a false result means.
    for (int i = 0; i < 2000 && started_ < count; ++i) std::this_thread::sleep_for(5ms);
    return started_ >= count;
  }
  void release() { released_ = true; }

 private:
  // Both fields are atomic because the server's threads write them and the test thread reads them,
  // or the other way round.
  std::atomic<int> started_{0};
  std::atomic<bool> released_{false};
};

// A real MCPService behind a real listener on a free loopback port, served by two threads.
class Server {
 public:
  explicit Server(HTTPListenerOptions options = {},
                  std::vector<std::shared_ptr<ToolProvider>> providers = {},
                  TokenFunction token = nullptr, std::shared_ptr<RouteHandler> routes = nullptr)
      : work_(asio::make_work_guard(context_)) {
    service_ = makeService(std::move(providers), std::move(token));
    listener_ = std::make_unique<HTTPListener>(service_, context_.get_executor(), options,
                                               std::move(routes));
    // Port 0 asks the system for a free port, which port() then reports.
    listener_->start(0);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
  }

  // The listener is stopped and destroyed before the work guard is dropped, so that no new work is
  // queued. Only after that can run() return in both threads and the joins finish.
  ~Server() {
    listener_->stop();
    listener_.reset();
    work_.reset();
    for (auto& thread : threads_) thread.join();
  }

  static std::shared_ptr<MCPService> makeService(
      std::vector<std::shared_ptr<ToolProvider>> providers = {}, TokenFunction token = nullptr) {
    // Without a token function, every request sees kKey as the current key, matching what post()
    // sends.
    if (!token) token = []() -> std::optional<std::string> { return kKey; };
    return std::make_shared<MCPService>(
        std::make_shared<ToolRegistry>(std::move(providers)), std::move(token), MCPServiceStores{},
        [] { return false; }, nullptr);
  }

  std::uint16_t port() const { return listener_->port(); }
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<MCPService> service_;
  std::unique_ptr<HTTPListener> listener_;
  std::vector<std::thread> threads_;
};

// A blocking TCP client.
class Client {
 public:
  // `beforeConnect` runs once the socket exists, just before it connects.
  explicit Client(std::uint16_t port, const std::function<void()>& beforeConnect = nullptr)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    // SO_RCVTIMEO makes a stalled recv fail after kReceiveGuardSeconds instead of hanging the
    // test. readToEnd reports such a timeout as closedByServer false.
    const timeval guard{kReceiveGuardSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The hook runs after this socket has taken its descriptor but before connecting.
    // AcceptErrorsAreWaitedOut relies on this order to limit descriptors only for the server's
    // accept.
    if (beforeConnect) beforeConnect();
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // errno is saved first because close() may overwrite it.
      const int error = errno;
      ::close(fd_);
      throw std::system_error(error, std::generic_category(), "connect");
    }
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False once the server has closed the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // The loop handles partial sends. MSG_NOSIGNAL turns a write to a closed connection into an
      // error return rather than SIGPIPE, so send reports false instead of killing the process.
      const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // This is a half-close: the server sees the end of the stream, while this side can still read
  // any answer.
  void finishSending() { ::shutdown(fd_, SHUT_WR); }

  // Whether bytes (or the end of the stream) arrive within `wait`.
  bool readable(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    // poll returns 0 on timeout and a positive count when data or the end of the stream is
    // pending.
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
  }

  struct Received {
    std::string bytes;
    bool closedByServer = false;  // end of stream or reset, as opposed to the hang guard
  };

  // Appends chunks until recv returns 0 (an orderly close) or fails. A receive timeout fails with
  // an errno other than ECONNRESET, so it is not counted as a close by the server.
  Received readToEnd() {
    Received received;
    char chunk[16384];
    for (;;) {
      const auto count = ::recv(fd_, chunk, sizeof chunk, 0);
      if (count > 0) {
        received.bytes.append(chunk, static_cast<std::size_t>(count));
        continue;
      }
      // errno is consulted only when count is negative; a count of 0 already settles the result.
      received.closedByServer = count == 0 || errno == ECONNRESET;
      return received;
    }
  }

 private:
  int fd_;
};

struct Response {
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // Returns the first header whose name matches case-insensitively, or nullptr when there is none.
  const std::string* header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (equalsIgnoringCase(n, name)) return &v;
    }
    return nullptr;
  }
};

// The head must end with a blank line, and everything after it is the body. Each line after the
// status line must contain ": ", otherwise the whole parse fails. For example, "HTTP/1.1 200\r\nA:
// b\r\n\r\nxy" gives the status line "HTTP/1.1 200", the header (A, b) and the body "xy".
std::optional<Response> parseResponse(const std::string& bytes) {
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  Response response;
  response.body = bytes.substr(end + 4);
  std::string_view head(bytes.data(), end);
  auto lineEnd = head.find("\r\n");
  response.statusLine = std::string(head.substr(0, lineEnd));
  while (lineEnd != std::string_view::npos) {
    // Skips the previous line and its CRLF. The last header line has no CRLF inside head, so find
    // returns npos, substr takes the rest and the loop ends.
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    const auto line = head.substr(0, lineEnd);
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return response;
}

std::string initializeBody() {
  // The id is 1, which the wire cases check is echoed back in the answer.
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "initialize"},
                        {"params",
                         {{"protocolVersion", "2025-06-18"},
                          {"capabilities", nlohmann::json::object()},
                          {"clientInfo", {{"name", "listener-test"}, {"version", "1"}}}}}}
      .dump();
}

std::string callBody(const std::string& tool) {
  // Calls the named tool with empty arguments under id 7.
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", 7},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", nlohmann::json::object()}}}}
      .dump();
}

// A request as an MCP client sends it; `lengthField` is written as given, or left out when empty.
std::string post(std::uint16_t port, const std::string& target, const std::string& body,
                 const std::string& lengthField = "Content-Length: ") {
  std::string bytes = "POST " + target + " HTTP/1.1\r\n";
  bytes += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  bytes += std::string("Authorization: Bearer ") + kKey + "\r\n";
  bytes += "Accept: application/json, text/event-stream\r\n";
  bytes += "Content-Type: application/json\r\n";
  // The field text is used verbatim and followed by the decimal body size. For example,
  // "content-length:" with a 120-byte body gives "content-length:120", with no space.
  if (!lengthField.empty()) bytes += lengthField + std::to_string(body.size()) + "\r\n";
  return bytes + "\r\n" + body;
}

// Sends `pieces` one after the other (with a pause, so that they arrive as separate segments),
// then reads until the server closes.
Client::Received exchange(std::uint16_t port, const std::vector<std::string>& pieces) {
  Client client(port);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The 20 ms pause comes before every piece except the first. The results of send are not
    // checked here; readToEnd shows what came back.
    if (i > 0) std::this_thread::sleep_for(20ms);
    client.send(pieces[i]);
  }
  return client.readToEnd();
}

// Every answer: the bare status line, the listener's closing fields, the length that matches, and
// the server closing the connection.
Response expectWellFormed(const Client::Received& received, int status) {
  EXPECT_TRUE(received.closedByServer);
  // rfind with position 0 only matches at the start, so this checks that the answer begins with
  // the status line followed directly by CRLF.
  EXPECT_EQ(received.bytes.rfind("HTTP/1.1 " + std::to_string(status) + "\r\n", 0), 0u)
      << received.bytes;
  auto response = parseResponse(received.bytes);
  if (!response) {
    ADD_FAILURE() << "unreadable response: " << received.bytes;
    return {};
  }
  const auto& headers = response->headers;
  EXPECT_GE(headers.size(), 2u);
  if (headers.size() >= 2) {
    // Content-Length must be the second-to-last header and equal the body's actual size.
    // Connection: close must be the very last header.
    EXPECT_EQ(headers[headers.size() - 2],
              std::make_pair(std::string("Content-Length"), std::to_string(response->body.size())));
    EXPECT_EQ(headers.back(), std::make_pair(std::string("Connection"), std::string("close")));
  }
  return *response;
}

// name is the test's name, request builds the raw bytes for the server's port, status is the
// expected code, and check runs further assertions on the parsed answer.
struct WireCase {
  const char* name;
  std::function<std::string(std::uint16_t port)> request;
  int status;
  std::function<void(const Response&)> check;
};

const std::vector<WireCase>& wireCases() {
  // The cases are built once in a function-local static and handed to ValuesIn.
  static const std::vector<WireCase> cases = {
      {"GetReachesTheServiceAndIsRefused",
       [](std::uint16_t port) {
         return "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
       },
       405,
       [](const Response& r) {
         // An ASSERT inside this lambda returns from the lambda only. It stops before a missing
         // header would be dereferenced.
         ASSERT_NE(r.header("Allow"), nullptr);
         EXPECT_EQ(*r.header("Allow"), "POST");
       }},
      {"InitializeIsAnsweredWithABareStatusLine",
       [](std::uint16_t port) { return post(port, "/mcp", initializeBody()); }, 200,
       [](const Response& r) {
         // The status line carries no reason phrase after the code.
         EXPECT_EQ(r.statusLine, "HTTP/1.1 200");
         EXPECT_EQ(nlohmann::json::parse(r.body)["result"]["serverInfo"]["name"], "Zulmo");
       }},
      {"QueryStringIsServedAsTheEndpoint",
       [](std::uint16_t port) { return post(port, "/mcp?x=1", initializeBody()); }, 200,
       [](const Response& r) { EXPECT_EQ(nlohmann::json::parse(r.body)["id"], 1); }},
      {"TrailingSlashIsNotFound",
       [](std::uint16_t port) { return post(port, "/mcp/", initializeBody()); }, 404,
       [](const Response& r) {
         EXPECT_EQ(r.body,
                   R"({"error":{"code":-32600,"message":"Invalid Request: Not Found. The MCP )"
                   R"(endpoint is POST /mcp."},"id":null,"jsonrpc":"2.0"})");
         ASSERT_NE(r.header("Content-Type"), nullptr);
         EXPECT_EQ(*r.header("Content-Type"), "application/json");
       }},
      {"OtherPathIsNotFoundWhateverTheMethod",
       [](std::uint16_t) { return std::string("DELETE /other HTTP/1.1\r\n\r\n"); }, 404,
       [](const Response&) {}},
      {"LowerCaseContentLengthWithoutSpaceIsHonoured",
       [](std::uint16_t port) { return post(port, "/mcp", initializeBody(), "content-length:"); },
       200, [](const Response&) {}},
      {"NoContentLengthMeansNoBody",
       [](std::uint16_t port) { return post(port, "/mcp", initializeBody(), ""); }, 400,
       [](const Response& r) {
         EXPECT_EQ(nlohmann::json::parse(r.body)["error"]["message"],
                   "Parse error: Invalid JSON: Empty request body");
       }},
      {"BytesBeyondContentLengthAreIgnored",
       [](std::uint16_t port) { return post(port, "/mcp", initializeBody()) + "\r\n\r\nextra"; },
       200, [](const Response& r) { EXPECT_EQ(nlohmann::json::parse(r.body)["id"], 1); }},
  };
  return cases;
}

class ListenerWireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(ListenerWireTest, Answer) {
  // Each case gets its own server, so no state carries over between cases.
  Server server;
  const auto& c = GetParam();
  const auto response =
      expectWellFormed(exchange(server.port(), {c.request(server.port())}), c.status);
  c.check(response);
}

INSTANTIATE_TEST_SUITE_P(HTTPListener, ListenerWireTest, ::testing::ValuesIn(wireCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(HTTPListener, BodySplitOverSeveralSegmentsIsAssembled) {
  Server server;
  const auto request = post(server.port(), "/mcp", initializeBody());
  const auto headerEnd = request.find("\r\n\r\n");
  // The pieces are: the head up to the last header's CRLF; the final "\r\n" plus the first 8 body
  // bytes (10 bytes in all); the next 15 body bytes; and the rest. The listener must join all of
  // them into one request.
  const auto received =
      exchange(server.port(), {request.substr(0, headerEnd + 2), request.substr(headerEnd + 2, 10),
                               request.substr(headerEnd + 12, 15), request.substr(headerEnd + 27)});
  const auto response = expectWellFormed(received, 200);
  EXPECT_EQ(nlohmann::json::parse(response.body)["result"]["serverInfo"]["name"], "Zulmo");
}

// Answers the paths it claims with the path and query it was given.
class EchoRoutes : public RouteHandler {
 public:
  // Claims only paths that start with "/oauth/".
  bool handles(std::string_view path) const override { return path.starts_with("/oauth/"); }
  Task<HTTPResponse> handle(HTTPRequest request) override {
    // A request without a query answers with "-" in place of the query.
    co_return HTTPResponse::content(200, "text/plain",
                                    *request.path + "|" + request.query.value_or("-"));
  }
};

TEST(HTTPListener, PathsTheRoutesClaimGoToThemAndOthersStayNotFound) {
  Server server({}, {}, nullptr, std::make_shared<EchoRoutes>());
  const auto routed = expectWellFormed(
      exchange(server.port(), {"GET /oauth/authorize?a=1&b=%20 HTTP/1.1\r\nHost: x\r\n\r\n"}), 200);
  // The query reaches the route as sent, with "%20" left undecoded.
  EXPECT_EQ(routed.body, "/oauth/authorize|a=1&b=%20");
  const auto other =
      expectWellFormed(exchange(server.port(), {"GET /elsewhere HTTP/1.1\r\n\r\n"}), 404);
  EXPECT_NE(other.body.find(HTTPListener::kNotFoundDetail), std::string::npos);
  // The endpoint itself still reaches the service.
  expectWellFormed(exchange(server.port(), {post(server.port(), "/mcp", initializeBody())}), 200);
}

// Incomplete requests get no answer: the connection ends when the client stops sending.
TEST(HTTPListener, IncompleteRequestIsClosedWithoutAnswerWhenThePeerFinishes) {
  Server server;
  const auto full = post(server.port(), "/mcp", initializeBody());
  const auto blankLine = full.find("\r\n\r\n");
  const std::vector<std::string> incomplete = {
      full.substr(0, blankLine + 2),   // no blank line yet
      full.substr(0, blankLine + 14),  // short body
      "POST\r\n\r\n",                  // one-part request line
  };
  for (const auto& bytes : incomplete) {
    Client client(server.port());
    ASSERT_TRUE(client.send(bytes));
    // Another connection is served meanwhile, so the server has had its chance to answer.
    expectWellFormed(exchange(server.port(), {post(server.port(), "/mcp", initializeBody())}), 200);
    // Nothing has arrived within 100 ms, so the incomplete request got no answer.
    EXPECT_FALSE(client.readable(100ms)) << bytes;
    // Once the client stops sending, the server closes without writing a single byte.
    client.finishSending();
    const auto received = client.readToEnd();
    EXPECT_TRUE(received.closedByServer);
    EXPECT_EQ(received.bytes, "");
  }
}

TEST(HTTPListener, MoreThanOneMebibyteWithoutCompleteRequestIsClosed) {
  Server server;
  const std::vector<std::string> heads = {
      "POST /mcp HTTP/1.1\r\nX-Filler: ",                                       // no blank line
      "POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",  // endless body
  };
  for (const auto& head : heads) {
    Client client(server.port());
    // The filler is kMaxRequestBytes + 100000 bytes. The server may close before all of it is
    // sent; the result of send is not checked.
    client.send(head + std::string(HTTPListener::kMaxRequestBytes + 100'000, 'a'));
    const auto received = client.readToEnd();  // the guard is shorter than the request deadline
    EXPECT_TRUE(received.closedByServer) << head;
    EXPECT_EQ(received.bytes, "");
  }
}

TEST(HTTPListener, DeadlineClosesIdleConnectionsWhileOthersAreServed) {
  HTTPListenerOptions options;
  // A 200 ms deadline for receiving the request.
  options.requestDeadline = 200ms;
  Server server(options);
  Client silent(server.port());
  Client partial(server.port());
  // Five of the ten promised body bytes are sent, so this request never completes.
  ASSERT_TRUE(partial.send("POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234"));

  // A third connection is answered in full while the other two wait.
  expectWellFormed(exchange(server.port(), {post(server.port(), "/mcp", initializeBody())}), 200);

  for (Client* client : {&silent, &partial}) {
    const auto received = client->readToEnd();
    EXPECT_TRUE(received.closedByServer);
    EXPECT_EQ(received.bytes, "");
  }
}

TEST(HTTPListener, DeadlineDoesNotLimitTheAnswer) {
  HTTPListenerOptions options;
  // The deadline is 100 ms but the tool takes 400 ms. The complete answer still arrives, so the
  // deadline covers only the wait for the request.
  options.requestDeadline = 100ms;
  Server server(options, {std::make_shared<SlowProvider>(400ms)});
  const auto response = expectWellFormed(
      exchange(server.port(), {post(server.port(), "/mcp", callBody("slow"))}), 200);
  const auto reply = nlohmann::json::parse(response.body);
  EXPECT_EQ(reply["result"]["content"][0]["text"], "done") << response.body;
}

// Connections that are being answered are never closed to make room: accepting waits for one.
TEST(HTTPListener, AtTheCapWithEveryConnectionAnsweredAcceptingPausesAndResumes) {
  HTTPListenerOptions options;
  // Two connections fill the cap.
  options.maxConnections = 2;
  auto gate = std::make_shared<GateProvider>();
  Server server(options, {gate});
  Client first(server.port());
  Client second(server.port());
  ASSERT_TRUE(first.send(post(server.port(), "/mcp", callBody("gate"))));
  ASSERT_TRUE(second.send(post(server.port(), "/mcp", callBody("gate"))));
  // With both calls running, both connections hold complete requests, which leaves no connection
  // that may be closed to make room.
  ASSERT_TRUE(gate->awaitStarted(2));
  Client waiting(server.port());
  ASSERT_TRUE(waiting.send(post(server.port(), "/mcp", initializeBody())));
  // The third connection is not served within 200 ms, and it is not refused either.
  EXPECT_FALSE(waiting.readable(200ms));

  gate->release();
  // When the first two answers are sent and their connections close, slots free up and the waiting
  // connection is accepted and answered.
  for (Client* client : {&first, &second}) {
    const auto reply = nlohmann::json::parse(expectWellFormed(client->readToEnd(), 200).body);
    EXPECT_EQ(reply["result"]["content"][0]["text"], "released");
  }
  expectWellFormed(waiting.readToEnd(), 200);
}

// Idle connections cannot hold real clients out: at the cap, a new connection closes the oldest
// one that has not sent a complete request.
TEST(HTTPListener, AtTheCapTheOldestConnectionWithoutARequestMakesRoom) {
  HTTPListenerOptions options;
  options.maxConnections = 2;
  Server server(options);
  Client oldest(server.port());
  Client partial(server.port());
  // Two of the ten body bytes are sent, so this connection has no complete request either, but it
  // is newer than oldest.
  ASSERT_TRUE(partial.send("POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\n01"));

  // This third connection arrives at the cap, and the server makes room by closing oldest.
  expectWellFormed(exchange(server.port(), {post(server.port(), "/mcp", initializeBody())}), 200);

  const auto closed = oldest.readToEnd();
  EXPECT_TRUE(closed.closedByServer);
  EXPECT_EQ(closed.bytes, "");
  EXPECT_FALSE(partial.readable(100ms));  // the newer one keeps its place
}

TEST(HTTPListener, ConnectionCapLeavesDescriptorsForTheFiles) {
  struct Case {
    // configured is the requested cap (0 means none), limit is the process's descriptor limit, and
    // cap is the expected result.
    std::size_t configured;
    std::uint64_t limit;
    std::size_t cap;
  };
  const std::vector<Case> cases = {
      {1024, 20000, 1024},                        // plenty of descriptors
      {1024, 1024, 1024 - kReservedDescriptors},  // the usual soft limit
      {1024, 512, 512 - kReservedDescriptors},
      {1024, 100, 50},                         // too small to reserve: half
      {0, 4096, 4096 - kReservedDescriptors},  // no configured cap
      {1024, UINT64_MAX, 1024},                // no limit
      {1024, 1, 1},                            // never zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connectionCap(c.configured, c.limit), c.cap) << c.configured << " " << c.limit;
  }
}

std::size_t openDescriptorCount() {
  // Counts this process's open descriptors through Linux's /proc/self/fd.
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Lowers the process's descriptor limit so that the next accept fails with EMFILE, and restores it.
class DescriptorLimit {
 public:
  // dup(0) returns the lowest free descriptor number. Setting the soft limit to that number means
  // no new descriptor can be allocated while all lower numbers stay in use. For example, with
  // descriptors 0 through 9 open, probe is 10, and the next socket or accept fails with EMFILE.
  // Only rlim_cur changes, so restore can put the saved limit back.
  DescriptorLimit() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int probe = ::dup(0);  // the lowest free descriptor
    ::close(probe);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(probe);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { restore(); }
  void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(HTTPListener, AcceptErrorsAreWaitedOut) {
  HTTPListenerOptions options;
  // After a failed accept the listener retries after 20 ms, which lets the test see the connection
  // served soon after restore.
  options.acceptRetryDelay = 20ms;
  Server server(options);
  // A first request while descriptors are plentiful: the sanitizers need a descriptor when they
  // first check a type, so every type on the accept path is checked before the limit. Its server
  // side closes just after the client has read the answer; the limit waits for that.
  const auto idle = openDescriptorCount();
  expectWellFormed(exchange(server.port(), {post(server.port(), "/mcp", initializeBody())}), 200);
  // Waits up to 1000 rounds of 5 ms for the server side of the first exchange to close. Otherwise
  // the probe would find a higher free number than the idle count implies.
  for (int i = 0; i < 1000 && openDescriptorCount() != idle; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(openDescriptorCount(), idle);
  std::optional<DescriptorLimit> limit;
  // The limit is applied after the client socket exists but before it connects. The kernel still
  // queues the connection, but the server's accept cannot get a descriptor.
  Client client(server.port(), [&] { limit.emplace(); });  // the server cannot accept it yet
  ASSERT_TRUE(client.send(post(server.port(), "/mcp", initializeBody())));
  // No answer comes within 200 ms while accept keeps failing.
  EXPECT_FALSE(client.readable(200ms));
  limit->restore();
  expectWellFormed(client.readToEnd(), 200);
}

TEST(HTTPListener, StartOnAPortInUseThrows) {
  Server server;
  asio::io_context context;
  // A second listener on a context that is never run, used only to try binding the same port.
  HTTPListener second(Server::makeService(), context.get_executor());
  try {
    second.start(server.port());
    FAIL() << "started on a port in use";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::address_in_use) << error.what();
  }
  // After the failed start, port() reports 0.
  EXPECT_EQ(second.port(), 0);
  // The first listener still serves.
  expectWellFormed(exchange(server.port(), {post(server.port(), "/mcp", initializeBody())}), 200);
}

TEST(HTTPListener, StopClosesTheListeningSocket) {
  asio::io_context context;
  HTTPListener listener(Server::makeService(), context.get_executor());
  // Starting on port 0 binds an ephemeral port, which port() then reports as nonzero.
  listener.start(0);
  const auto port = listener.port();
  ASSERT_NE(port, 0);
  listener.start(0);  // already listening: nothing changes
  EXPECT_EQ(listener.port(), port);
  listener.stop();
  // stop() closes the socket and resets port() to 0, so a new connection to the old port is
  // refused and Client throws.
  EXPECT_EQ(listener.port(), 0);
  EXPECT_THROW(Client{port}, std::system_error);
}

// A ping under id 3. The test expects its result to be an empty object.
std::string pingBody() { return R"({"jsonrpc":"2.0","id":3,"method":"ping"})"; }

TEST(HTTPListener, PingIsAnsweredWhileTheKeyFileIsAFIFO) {
  test::TempDir dir;
  const auto keyFile = dir / "token";
  // A FIFO stands in the key file's place, so reading it would block until some writer opens it.
  ASSERT_EQ(::mkfifo(keyFile.c_str(), 0600), 0);
  const TokenStore store(keyFile);
  Server server({}, {}, [store] { return store.current(); });

  // No key can be read from a FIFO: every request is answered "no key" at once instead of
  // waiting for a writer that never comes, however many arrive.
  for (int i = 0; i < 4; ++i) {
    // Each of the four requests gets a 503 answer at once.
    expectWellFormed(exchange(server.port(), {post(server.port(), "/mcp", pingBody())}), 503);
  }
  std::filesystem::remove(keyFile);
  // The FIFO is replaced by a regular file holding kKey and a newline, after which the same
  // request is accepted.
  test::writeText(keyFile, std::string(kKey) + "\n");
  const auto response =
      expectWellFormed(exchange(server.port(), {post(server.port(), "/mcp", pingBody())}), 200);
  EXPECT_NE(response.body.find(R"("result":{})"), std::string::npos) << response.body;
}

// A TCP socket on ::1, or -1 when this machine has no IPv6 loopback.
int ipv6Socket() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

sockaddr_in6 ipv6Loopback(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  return address;
}

TEST(HTTPListener, TheIPv6LoopbackServesTheSameEndpointAtTheSamePort) {
  const int probe = ipv6Socket();
  if (probe < 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ::close(probe);
  Server server;

  // No one else can listen on [::1] at the server's port.
  const int squatter = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  auto address = ipv6Loopback(server.port());
  EXPECT_NE(::bind(squatter, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(squatter);

  // A raw IPv6 socket is used because Client only connects over IPv4.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval guard{kReceiveGuardSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  std::string request = post(server.port(), "/mcp", pingBody());
  const std::string v4Host = "Host: 127.0.0.1:";
  // The Host header is rewritten to the IPv6 loopback form, keeping the same port.
  request.replace(request.find(v4Host), v4Host.size(), "Host: [::1]:");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  Client::Received received;
  char chunk[4096];
  ssize_t count;
  while ((count = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
    received.bytes.append(chunk, static_cast<std::size_t>(count));
  }
  // Only an orderly close counts as closed by the server; a receive timeout leaves it false.
  received.closedByServer = count == 0;
  ::close(fd);
  expectWellFormed(received, 200);
}

TEST(HTTPListener, StartFailsWhenSomeoneElseHoldsTheIPv6LoopbackPort) {
  const int squatter = ipv6Socket();
  if (squatter < 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  // The squatter listens on its ephemeral port on [::1], and getsockname reads that port back.
  ASSERT_EQ(::listen(squatter, 1), 0);
  sockaddr_in6 bound{};
  socklen_t length = sizeof bound;
  ::getsockname(squatter, reinterpret_cast<sockaddr*>(&bound), &length);
  const std::uint16_t port = ntohs(bound.sin6_port);

  asio::io_context context;
  HTTPListener listener(Server::makeService(), context.get_executor());
  try {
    // start must fail because it also binds [::1] at the same port. The error text must name
    // [::1].
    listener.start(port);
    FAIL() << "started beside another listener on [::1]:" << port;
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::address_in_use);
    EXPECT_NE(std::string(error.what()).find("[::1]"), std::string::npos) << error.what();
  }
  // After the failure, port() reports 0.
  EXPECT_EQ(listener.port(), 0);
  EXPECT_THROW(Client{port}, std::system_error);  // 127.0.0.1 was let go again
  ::close(squatter);
}

}  // namespace
}  // namespace zulmo
