/*
 * Tests the forwarding side of the mesh. MeshProvider's list_nearby_macs and ask_mac tools run
 * with a stub forwarder, and the HTTP forwarding functions run against a loopback server that
 * replays canned responses. ProviderFixture hands MeshProvider callables for the found list, the
 * paired list and the forward step, and it records each forward, so a test sees which endpoint,
 * key, tool and arguments were chosen. CannedServer serves one connection per canned answer on its
 * own thread and keeps each request it read. forward() and the relay test run sendToolCall or
 * httpForward inside test::runTask, on that coroutine's own executor.
 */
#include "mcpkit/mesh/mesh_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/async.h"

namespace zulmo {
namespace {

using testing::HasSubstr;

// One call the stub forwarder received, kept so tests can check MeshProvider's choice of target
// and arguments.
struct Forwarded {
  std::string endpoint, key, tool;
  JSONObject arguments;
};

struct ProviderFixture {
  std::vector<DiscoveredPeer> found = {{"Hall", "https://h/mcp"}, {"Attic", std::nullopt}};
  std::vector<PairedPeer> paired = {{"Studio", "https://s/mcp", "k1"},
                                    {"STUDIO", "https://old/mcp", "k2"}};
  std::vector<Forwarded> forwarded;
  // The callables read the fixture's members through this at each call, so the current contents of
  // found and paired are what MeshProvider sees.
  MeshProvider provider{[this] { return found; }, [this] { return paired; },
                        [this](std::string endpoint, std::string key, std::string tool,
                               JSONObject arguments) -> Task<ToolResult> {
                          forwarded.push_back({endpoint, key, tool, arguments});
                          co_return ToolResult::text("forwarded");
                        }};

  // JSON that is not an object becomes an empty argument object before it reaches provider.call.
  ToolResult call(const std::string& name, const nlohmann::json& arguments) {
    return test::runTask(provider.call(name, JSONValue::fromJSON(arguments).objectValue()
                                                 ? *JSONValue::fromJSON(arguments).objectValue()
                                                 : JSONObject{}));
  }
};

TEST(MeshProvider, ListsFoundAndPairedComputers) {
  ProviderFixture f;
  const auto result = f.call("list_nearby_macs", nlohmann::json::object());
  ASSERT_FALSE(result.failed());
  // Attic has no url and no pairing, so it is unreachable; Studio comes only from pairing, listed
  // once under the first entry's spelling; the output is sorted ignoring case.
  EXPECT_EQ(nlohmann::json::parse(*result.firstText()), nlohmann::json::parse(R"([
    {"name": "Attic", "paired": false, "reachable": false},
    {"name": "Hall", "paired": false, "reachable": true},
    {"name": "Studio", "paired": true, "reachable": true}])"));
  EXPECT_EQ(f.provider.toolNames(), (std::vector<std::string>{"list_nearby_macs", "ask_mac"}));
  // An unknown tool name is answered with text quoting that name.
  EXPECT_EQ(f.call("ask_computer", {}).firstText()[0], "Unknown tool \"ask_computer\".");
}

// The name and tool are trimmed, and the name matches case-insensitively. Arguments that are not
// an object are forwarded as an empty object; in every case the first paired entry's endpoint and
// key are used.
TEST(MeshProvider, AskForwardsToTheFirstPairedEntryOfTheName) {
  ProviderFixture f;
  struct Case {
    nlohmann::json arguments;
    JSONObject expected;
  };
  const std::vector<Case> cases = {
      {{{"name", " studio\n"}, {"tool", " mac_status "}}, {}},
      {{{"name", "studio"}, {"tool", "mac_status"}, {"arguments", "text, not an object"}}, {}},
      {{{"name", "studio"}, {"tool", "mac_status"}, {"arguments", {{"minutes", 5}}}},
       {{"minutes", 5}}},
  };
  for (const auto& c : cases) {
    f.forwarded.clear();
    const auto result = f.call("ask_mac", c.arguments);
    EXPECT_EQ(*result.firstText(), "forwarded") << c.arguments;
    ASSERT_EQ(f.forwarded.size(), 1u);
    EXPECT_EQ(f.forwarded[0].endpoint, "https://s/mcp");
    EXPECT_EQ(f.forwarded[0].key, "k1");
    EXPECT_EQ(f.forwarded[0].tool, "mac_status");
    EXPECT_EQ(f.forwarded[0].arguments, c.expected) << c.arguments;
  }
}

// Each refusal happens before any forward. A missing, blank or non-string name gets needsName, a
// missing or blank tool gets needsTool, and a found but unpaired name is quoted trimmed.
TEST(MeshProvider, AskRefusesWhatItCannotForward) {
  ProviderFixture f;
  const std::string needsName =
      "ask_mac needs a \"name\": which computer to ask. Call list_nearby_macs to see the names.";
  const std::string needsTool = "ask_mac needs a \"tool\": which tool to run on that computer.";
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"tool", "mac_status"}}, needsName},
      {{{"name", "  "}, {"tool", "mac_status"}}, needsName},
      {{{"name", 5}, {"tool", "mac_status"}}, needsName},
      {{{"name", "Studio"}}, needsTool},
      {{{"name", "Studio"}, {"tool", "\n"}}, needsTool},
      {{{"name", " Hall "}, {"tool", "mac_status"}},
       "This computer is not paired with \"Hall\", so it cannot ask it to do anything. Pair with "
       "it first in Zulmo Settings under Nearby Computers, using that computer's access key."},
  };
  for (const auto& [arguments, text] : cases) {
    const auto result = f.call("ask_mac", arguments);
    EXPECT_TRUE(result.failed()) << arguments;
    EXPECT_EQ(*result.firstText(), text) << arguments;
  }
  EXPECT_TRUE(f.forwarded.empty());
}

// One loopback HTTP server answering each connection with the next canned answer and keeping the
// requests it read.
class CannedServer {
 public:
  // Binding port 0 lets the system pick a free port, which url() reads back. context_ is declared
  // before acceptor_, so it is constructed first, and the thread starts only in the body, after
  // answers_ is filled.
  explicit CannedServer(std::vector<std::string> answers)
      : acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        answers_(std::move(answers)) {
    thread_ = std::thread([this] {
      // Each canned answer serves exactly one connection; an accept error, such as the one the
      // destructor's shutdown causes, ends the thread.
      for (const auto& answer : answers_) {
        boost::asio::ip::tcp::socket socket(context_);
        boost::system::error_code error;
        acceptor_.accept(socket, error);
        if (error) return;
        std::string request;
        // read_until returns the length up to and including the blank line, but it may already
        // have buffered part of the body; the rest is read from that.
        const auto head = boost::asio::read_until(socket, boost::asio::dynamic_buffer(request),
                                                  "\r\n\r\n", error);
        if (error) return;
        std::size_t length = 0;
        const auto at = request.find("Content-Length: ");
        // 16 skips the header label, and stoul stops at the CR. Example: if head is 100, length is
        // 30 and request holds 110 bytes, 20 more bytes are read.
        if (at != std::string::npos) length = std::stoul(request.substr(at + 16));
        if (request.size() < head + length) {
          boost::asio::read(socket, boost::asio::dynamic_buffer(request),
                            boost::asio::transfer_exactly(head + length - request.size()), error);
        }
        // The request is stored before the answer is written, so once the client has read a
        // response, its request is already in requests.
        requests.push_back(request);
        boost::asio::write(socket, boost::asio::buffer(answer), error);
      }
    });
  }
  ~CannedServer() {
    // Closing the socket does not wake an accept already waiting on it; shutting it down does.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    // Joining before closing the acceptor keeps the server thread from using a closed acceptor.
    thread_.join();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  std::string url() const {
    // A plain-http loopback address, which only sendToolCall's local path accepts.
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/mcp";
  }

  std::vector<std::string> requests;

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::string> answers_;
  std::thread thread_;
};

// Builds a minimal response with a filler reason phrase and a Content-Length that matches body;
// each header line in extra must end in CRLF.
std::string answer(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

// Sends with a fixed caller name, key and tool and a ten-second limit; the executor is taken from
// the running coroutine, so the call runs on runTask's context.
ToolResult forward(const std::string& url, JSONObject arguments = {}) {
  return test::runTask([&]() -> Task<ToolResult> {
    ForwardOptions options;
    options.executor = co_await boost::asio::this_coro::executor;
    options.callerName = "Anna's Laptop";
    options.limit = std::chrono::seconds(10);
    auto task = sendToolCall(options, url, "the-key", "mac_status", arguments);
    co_return co_await std::move(task);
  }());
}

TEST(HttpForward, OneCallCarryingTheCallerAndReturningTheWholeRemoteResult) {
  const std::string remote =
      R"({"content":[{"type":"text","text":"Zulmo is paused."}],"isError":true})";
  const auto body = [](const std::string& request) {
    // Parses everything after the first blank line as the JSON body.
    return nlohmann::json::parse(request.substr(request.find("\r\n\r\n") + 4));
  };
  // A computer that speaks the stateless revision answers the first call; one that does not
  // refuses it (400) and gets the plain call. Zulmo's own listener leaves the reason phrase out.
  for (const bool modern : {true, false}) {
    SCOPED_TRACE(modern ? "stateless revision" : "older revision");
    const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":)" + remote + "}";
    const std::string ok = "HTTP/1.1 200\r\nContent-Length: " + std::to_string(reply.size()) +
                           "\r\nConnection: close\r\n\r\n" + reply;
    std::vector<std::string> answers{ok};
    // For the older revision, a 400 is answered first, so the plain retry meets the 200 and two
    // requests are expected.
    if (!modern) answers.insert(answers.begin(), answer(400, R"({"jsonrpc":"2.0","id":1})"));
    CannedServer server(answers);
    const auto result = forward(server.url(), {{"minutes", 5}});
    // The remote result had isError set, but it comes back as a success whose text is that whole
    // result.
    EXPECT_FALSE(result.failed());  // the remote failure comes back as a success holding it
    EXPECT_EQ(nlohmann::json::parse(*result.firstText()), nlohmann::json::parse(remote));

    ASSERT_EQ(server.requests.size(), answers.size());
    // Every attempt, whether first or retry, carries the bearer key and JSON headers and is a
    // tools/call.
    for (const auto& request : server.requests) {
      EXPECT_THAT(request, HasSubstr("POST /mcp HTTP/1.1\r\n"));
      EXPECT_THAT(request, HasSubstr("Authorization: Bearer the-key\r\n"));
      EXPECT_THAT(request, HasSubstr("Accept: application/json\r\n"));
      EXPECT_THAT(request, HasSubstr("Content-Type: application/json\r\n"));
      EXPECT_EQ(body(request)["method"], "tools/call");  // never an initialize
    }
    // Only the first attempt carries the caller's client name, the protocol version in both _meta
    // and a header, and an Mcp-Name header naming the tool.
    const auto first = body(server.requests[0]);
    EXPECT_EQ(first["params"]["_meta"]["io.modelcontextprotocol/clientInfo"]["name"],
              "Zulmo on Anna's Laptop");
    EXPECT_EQ(first["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"], "2026-07-28");
    EXPECT_THAT(server.requests[0], HasSubstr("MCP-Protocol-Version: 2026-07-28\r\n"));
    EXPECT_THAT(server.requests[0], HasSubstr("Mcp-Name: mac_status\r\n"));
    EXPECT_EQ(body(server.requests.back())
                  .value("params", nlohmann::json())
                  .value("arguments", nlohmann::json()),
              nlohmann::json::parse(R"({"minutes":5})"));
    if (!modern) {
      // The fallback body is the bare JSON-RPC call, without _meta.
      EXPECT_EQ(body(server.requests[1]), nlohmann::json::parse(R"({"jsonrpc":"2.0","id":1,
          "method":"tools/call","params":{"name":"mac_status","arguments":{"minutes":5}}})"));
      EXPECT_THAT(server.requests[1], testing::Not(HasSubstr("MCP-Protocol-Version")));
    }
  }
}

// Each case's answers are served in order. Because request count must equal answer count, a second
// attempt follows only a 400, and a second 400 ends the call.
TEST(HttpForward, TurnsEveryOtherAnswerIntoItsFailure) {
  struct Case {
    std::vector<std::string> answers;
    std::string text;
  };
  // A 401 gets its own text; any other non-200 status is quoted. A 200 whose body is not JSON, or
  // is a JSON-RPC error, counts as an improper answer.
  const std::vector<Case> cases = {
      {{answer(401, "")},
       "That computer refused the key. Pair with it again using its current access key."},
      {{answer(503, "{}")}, "That computer answered with an error (503)."},
      // A redirect is never followed, not even to the same server.
      {{answer(302, "", "Location: /elsewhere\r\n")},
       "That computer answered with an error (302)."},
      {{answer(200, "not json")}, "That computer did not answer properly."},
      {{answer(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"x"}})")},
       "That computer did not answer properly."},
      // Refused in both revisions.
      {{answer(400, "{}"), answer(400, "{}")}, "That computer answered with an error (400)."},
  };
  for (const auto& c : cases) {
    CannedServer server(c.answers);
    const auto result = forward(server.url());
    EXPECT_TRUE(result.failed()) << c.text;
    EXPECT_EQ(*result.firstText(), c.text);
    EXPECT_EQ(server.requests.size(), c.answers.size()) << c.text;
  }
}

TEST(HttpForward, RefusesAddressesItCannotUseSafely) {
  // Plain http would carry the key in the clear; it is only for this machine.
  for (const std::string url :
       {"not a url", "ftp://studio.example/mcp", "http://studio.example/mcp", "https://"}) {
    // These addresses are refused before any connection, so no server is needed.
    EXPECT_EQ(*forward(url).firstText(), "That computer's address does not look right.") << url;
  }
}

// With a relay or without one, a loopback url, an https host outside the relay's domain and a
// plain-http url all get kAddressRefused, and no request reaches the server.
TEST(HttpForward, SendsTheKeyOnlyToTheRelaysPublicAddresses) {
  CannedServer server({answer(200, "{}"), answer(200, "{}")});
  const auto relay = std::get<RelayEndpoint>(RelayEndpoint::parse("https://r.example", "example"));
  // A look-alike's announcement or a hand-edited peers.json pointing at this machine, at plain
  // http or outside the relay's domain: nothing goes there, the key least of all.
  for (const std::optional<RelayEndpoint>& given :
       {std::optional<RelayEndpoint>(relay), std::optional<RelayEndpoint>()}) {
    for (const std::string& url : {server.url(), std::string("https://evil.example.net/mcp"),
                                   std::string("http://studio.example/mcp")}) {
      const auto result = test::runTask([&]() -> Task<ToolResult> {
        ForwardOptions options;
        options.executor = co_await boost::asio::this_coro::executor;
        options.relay = given;
        auto task = httpForward(options, url, "the-key", "mac_status", {});
        co_return co_await std::move(task);
      }());
      EXPECT_TRUE(result.failed()) << url;
      EXPECT_EQ(*result.firstText(), MeshTexts::kAddressRefused) << url;
    }
  }
  EXPECT_TRUE(server.requests.empty());
}

TEST(HttpForward, SaysWhyTheComputerCouldNotBeReached) {
  std::string url;
  {
    // With no answers, the thread ends at once and the destructor closes the port, leaving nothing
    // to accept the connection.
    CannedServer closed({});  // a port nothing listens on once it is gone
    url = closed.url();
  }
  const auto result = forward(url);
  EXPECT_TRUE(result.failed());
  // Only the fixed prefix is checked, since the rest of the text can vary.
  EXPECT_THAT(*result.firstText(), testing::StartsWith("Could not reach that computer: "));
}

}  // namespace
}  // namespace zulmo
