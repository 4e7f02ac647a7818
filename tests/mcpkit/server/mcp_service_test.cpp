/*
 * Tests MCPService's request handling end to end without a socket. The tests cover its refusals
 * with status, JSON-RPC code and message, and its dispatch of initialize, ping, tools/list and
 * tools/call. They also cover event reporting, shutdown, and the newer protocol revision that
 * carries _meta in the body mirrored in Mcp-* headers. The fixture wires two FakeProviders that
 * both offer "shared", stores in a temporary folder, and a service whose token, pause flag and
 * event sink read fixture fields, so tests change those fields between calls. post() builds legacy
 * requests with a valid key and media headers. modern() builds conforming modern requests, which
 * cases then spoil one header or _meta key at a time.
 */
#include "mcpkit/server/mcp_service.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/server/json_rpc.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "tests/support/async.h"
#include "tests/support/fake_provider.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::FakeProvider;
using test::runTask;

// A 64-character key. The wrong-key case changes only its last character, so the check has to
// cover the whole value.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A null id leaves "id" out, which turns the message into a notification. Null params are left out
// too.
std::string rpc(const std::string& method, const nlohmann::json& params = nullptr,
                const nlohmann::json& id = 1) {
  nlohmann::json message = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!id.is_null()) message["id"] = id;
  if (!params.is_null()) message["params"] = params;
  return message.dump();
}

// withDefaults=false drops all three default headers, for cases that need one of them missing.
// Extra fields are set after the defaults, so one with the same name is set over the default.
HTTPRequest post(std::string body, std::vector<std::pair<std::string, std::string>> extra = {},
                 bool withDefaults = true) {
  // The aggregate order here is method, headers, body, path.
  HTTPRequest request{"POST", {}, std::move(body), "/mcp"};
  if (withDefaults) {
    request.headers.set("Authorization", std::string("Bearer ") + kKey);
    request.headers.set("Accept", "application/json, text/event-stream");
    request.headers.set("Content-Type", "application/json");
  }
  for (auto& [name, value] : extra) request.headers.set(name, value);
  return request;
}

// Finds a response header ignoring case. It returns a pointer into the response, or nullptr when
// the header is absent, so the result must not outlive the response.
const std::string* header(const HTTPResponse& response, std::string_view name) {
  for (const auto& [n, v] : response.headers) {
    if (equalsIgnoringCase(n, name)) return &v;
  }
  return nullptr;
}

class MCPServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider = std::make_shared<FakeProvider>("first");
    // echo returns the "text" argument when it is a string; for anything else, including no
    // arguments, it returns empty text.
    provider->tool("echo", [](const JSONObject& args) {
      auto it = args.find("text");
      return ToolResult::text(it != args.end() && it->second.textValue() ? *it->second.textValue()
                                                                         : "");
    });
    // Both providers offer "shared". tools/list shows it twice, while a call goes to the later
    // provider.
    provider->tool("shared", [](const JSONObject&) { return ToolResult::text("first"); });
    later = std::make_shared<FakeProvider>("second");
    later->tool("shared", [](const JSONObject&) { return ToolResult::text("second"); });
    stores.usage = std::make_shared<UsageStore>(dir / "usage.json");
    stores.clients = std::make_shared<ClientStore>(dir / "clients.json");
    disabled = std::make_shared<DisabledToolsStore>(dir / "disabled-tools.json");
    stores.audit = std::make_shared<AuditLog>(dir / "audit.jsonl");
    service = makeService();
    service->start();
  }

  // The lambdas capture this, so the service reads token and paused at each request. The mutex
  // guards events against concurrent pushes.
  std::shared_ptr<MCPService> makeService() {
    return std::make_shared<MCPService>(
        std::make_shared<ToolRegistry>(std::vector<std::shared_ptr<ToolProvider>>{provider, later},
                                       disabled),
        [this]() -> std::optional<std::string> { return token; }, stores, [this] { return paused; },
        [this](const ServerEvent& event) {
          std::lock_guard lock(eventsMutex);
          events.push_back(event);
        });
  }

  HTTPResponse handle(HTTPRequest request) { return runTask(service->handle(std::move(request))); }

  // Expects status 200 even for JSON-RPC errors, since the legacy path answers unknown methods and
  // bad params with 200.
  nlohmann::json reply(HTTPRequest request) {
    auto response = handle(std::move(request));
    EXPECT_EQ(response.status, 200);
    return nlohmann::json::parse(response.body.value_or("null"));
  }

  // With null arguments the field is left out entirely; the echo test uses this to show that a
  // missing field acts as an empty object.
  nlohmann::json callTool(const std::string& name, nlohmann::json arguments = nullptr) {
    nlohmann::json params = {{"name", name}};
    if (!arguments.is_null()) params["arguments"] = arguments;
    return reply(post(rpc("tools/call", params)))["result"];
  }

  test::TempDir dir;
  std::shared_ptr<FakeProvider> provider;
  std::shared_ptr<FakeProvider> later;
  MCPServiceStores stores;
  std::shared_ptr<DisabledToolsStore> disabled;
  std::optional<std::string> token = kKey;
  bool paused = false;
  std::mutex eventsMutex;
  std::vector<ServerEvent> events;
  std::shared_ptr<MCPService> service;
};

// extraHeader stays {nullptr, nullptr} when a refusal carries no header beyond Content-Type.
struct RefusalCase {
  const char* name;
  std::function<HTTPRequest()> request;
  int status;
  int code;
  const char* message;
  std::pair<const char*, const char*> extraHeader{nullptr, nullptr};
};

TEST_F(MCPServiceTest, RefusesEachFailingCheckWithItsStatusCodeAndMessage) {
  const std::string ping = rpc("ping");
  const std::vector<RefusalCase> cases = {
      {"empty body before the key check", [] { return post("", {}, false); }, 400, -32700,
       "Parse error: Invalid JSON: Empty request body"},
      {"missing body",
       [] {
         HTTPRequest r = post("");
         r.body.reset();
         return r;
       },
       400, -32700, "Parse error: Invalid JSON: Empty request body"},
      {"GET",
       [&] {
         HTTPRequest r = post(ping);
         r.method = "GET";
         return r;
       },
       405,
       -32600,
       "Invalid Request: Method Not Allowed",
       {"Allow", "POST"}},
      {"batch array", [] { return post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"); }, 400,
       -32700, "Parse error: Invalid JSON: Invalid JSON-RPC message"},
      {"not JSON", [] { return post("{nope"); }, 400, -32700,
       "Parse error: Invalid JSON: Invalid JSON-RPC message"},
      {"object without method or result", [] { return post(R"({"id":1})"); }, 400, -32700,
       "Parse error: Invalid JSON: Invalid JSON-RPC message"},
      {"method that is not text", [] { return post(R"({"id":1,"method":5})"); }, 400, -32700,
       "Parse error: Invalid JSON: Invalid JSON-RPC message"},
      {"no Authorization",
       [&] {
         HTTPRequest r = post(ping, {}, false);
         r.headers.set("Accept", "application/json");
         r.headers.set("Content-Type", "application/json");
         return r;
       },
       401,
       -32600,
       "Invalid Request: Missing or invalid bearer token.",
       {"WWW-Authenticate", "Bearer"}},
      {"lower-case scheme",
       [&] {
         return post(ping, {{"Authorization", std::string("bearer ") + kKey}});
       },
       401,
       -32600,
       "Invalid Request: Missing or invalid bearer token.",
       {"WWW-Authenticate", "Bearer"}},
      {"wrong key of the same length",
       [&] {
         std::string key = kKey;
         key[63] = '0';
         return post(ping, {{"Authorization", "Bearer " + key}});
       },
       401, -32600, "Invalid Request: Missing or invalid bearer token."},
      {"key with a suffix",
       [&] {
         return post(ping, {{"Authorization", std::string("Bearer ") + kKey + "0"}});
       },
       401, -32600, "Invalid Request: Missing or invalid bearer token."},
      {"only the wildcard media range",
       [&] {
         return post(ping, {{"Accept", "*/*"}});
       },
       406, -32600, "Invalid Request: Not Acceptable: Client must accept application/json"},
      {"no Accept",
       [&] {
         HTTPRequest r = post(ping);
         r.headers = {};
         r.headers.set("Authorization", std::string("Bearer ") + kKey);
         r.headers.set("Content-Type", "application/json");
         return r;
       },
       406, -32600, "Invalid Request: Not Acceptable: Client must accept application/json"},
      {"other media type",
       [&] {
         return post(ping, {{"Content-Type", "text/plain"}});
       },
       415, -32600,
       "Invalid Request: Unsupported Media Type: Content-Type must be application/json"},
      {"media type in another case",
       [&] {
         return post(ping, {{"Content-Type", "Application/JSON"}});
       },
       415, -32600,
       "Invalid Request: Unsupported Media Type: Content-Type must be application/json"},
      {"unknown protocol version",
       [&] {
         return post(ping, {{"MCP-Protocol-Version", "1999-01-01"}});
       },
       400, -32600,
       "Invalid Request: Bad Request: Unsupported protocol version: 1999-01-01. Supported: "
       "2024-11-05, 2025-03-26, 2025-06-18, 2025-11-25, 2026-07-28"},
      {"localhost without a port",
       [&] {
         return post(ping, {{"Host", "localhost"}});
       },
       421, -32600, "Invalid Request: Misdirected Request: Host header not allowed"},
      {"foreign host",
       [&] {
         return post(ping, {{"Host", "evil.example.com:4590"}});
       },
       421, -32600, "Invalid Request: Misdirected Request: Host header not allowed"},
      {"port with a letter",
       [&] {
         return post(ping, {{"Host", "127.0.0.1:45a"}});
       },
       421, -32600, "Invalid Request: Misdirected Request: Host header not allowed"},
      {"https origin",
       [&] {
         return post(ping, {{"Origin", "https://localhost:4590"}});
       },
       403, -32600, "Invalid Request: Forbidden: Origin not allowed"},
      {"foreign origin",
       [&] {
         return post(ping, {{"Origin", "http://evil.example.com"}});
       },
       403, -32600, "Invalid Request: Forbidden: Origin not allowed"},
  };
  // Every refusal here carries id null, even when the body held id 1 and parsed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = handle(c.request());
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.kind, HTTPResponse::Kind::error);
    ASSERT_NE(header(response, "Content-Type"), nullptr);
    EXPECT_EQ(*header(response, "Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(response.body.value());
    EXPECT_EQ(body["jsonrpc"], "2.0");
    EXPECT_TRUE(body["id"].is_null());
    EXPECT_EQ(body["error"]["code"], c.code);
    EXPECT_EQ(body["error"]["message"], c.message);
    if (c.extraHeader.first) {
      ASSERT_NE(header(response, c.extraHeader.first), nullptr);
      EXPECT_EQ(*header(response, c.extraHeader.first), c.extraHeader.second);
    }
  }
}

TEST_F(MCPServiceTest, PassesTheChecksThatMustPass) {
  const std::string ping = rpc("ping");
  // The Accept list is split on commas with spaces and tabs trimmed. The newest version is
  // accepted as a header on a legacy request. IPv6 loopback needs its brackets and a port.
  const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>>
      cases = {
          {"both media types accepted", {{"Accept", "text/event-stream ,\tapplication/json"}}},
          {"charset parameter", {{"Content-Type", "application/json; charset=utf-8"}}},
          {"newest header-only version", {{"MCP-Protocol-Version", "2026-07-28"}}},
          {"oldest supported version", {{"MCP-Protocol-Version", "2024-11-05"}}},
          {"localhost with a port", {{"Host", "localhost:4590"}}},
          {"IPv6 loopback", {{"Host", "[::1]:1"}, {"Origin", "http://[::1]:8080"}}},
          {"lower-case header names", {{"authorization", std::string("Bearer ") + kKey}}},
      };
  for (const auto& [name, headers] : cases) {
    SCOPED_TRACE(name);
    const auto response = handle(post(ping, headers));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.kind, HTTPResponse::Kind::data);
  }
}

TEST_F(MCPServiceTest, HostIsCheckedBeforeTheKeyAndTheKeyBeforeTheBodyKind) {
  // With no token the service cannot check keys. A bad Host still gets 421 first, and a good
  // request then gets 503 with -32603 rather than a ping reply.
  token.reset();
  EXPECT_EQ(handle(post(rpc("ping"), {{"Host", "evil.example.com"}})).status, 421);
  EXPECT_EQ(handle(post(rpc("ping"))).status, 503);
  const auto body = nlohmann::json::parse(handle(post(rpc("ping"))).body.value());
  EXPECT_EQ(body["error"]["code"], -32603);
  EXPECT_EQ(body["error"]["message"], "Internal error: No access token has been generated yet.");
}

// A notification (no id) and a client response (result, no method) are both accepted with 202 and
// no body. Neither names a client, so recent() stays empty.
TEST_F(MCPServiceTest, NotificationsAndResponsesAreAcceptedWithoutBodyAndMarkNoClient) {
  for (const std::string& body : {rpc("notifications/initialized", nullptr, nullptr),
                                  std::string(R"({"jsonrpc":"2.0","id":7,"result":{}})")}) {
    const auto response = handle(post(body));
    EXPECT_EQ(response.status, 202);
    EXPECT_FALSE(response.body);
  }
  EXPECT_TRUE(stores.clients->recent().empty());
}

TEST_F(MCPServiceTest, InitializeNegotiatesTheVersionAndNamesTheServer) {
  // Versions the legacy path knows are echoed back. The newest version, allowed only in headers
  // here, and unrecognised text such as "1.0" are both answered with the newest legacy version.
  const std::vector<std::pair<std::string, std::string>> cases = {{"2025-06-18", "2025-06-18"},
                                                                  {"2024-11-05", "2024-11-05"},
                                                                  {"2026-07-28", "2025-11-25"},
                                                                  {"1.0", "2025-11-25"}};
  for (const auto& [asked, answered] : cases) {
    const auto answer =
        reply(post(rpc("initialize", {{"protocolVersion", asked},
                                      {"capabilities", nlohmann::json::object()},
                                      {"clientInfo", {{"name", "x"}, {"version", "1"}}}})));
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(answer["result"]["protocolVersion"], answered) << asked;
  }
  // initialize without clientInfo still succeeds. The capabilities advertise only tools, with
  // listChanged true.
  const auto result = reply(post(rpc("initialize", {{"protocolVersion", "2025-11-25"}})))["result"];
  EXPECT_EQ(result["capabilities"], nlohmann::json::parse(R"({"tools":{"listChanged":true}})"));
  EXPECT_EQ(result["serverInfo"], nlohmann::json::parse(R"({"name":"Zulmo","version":"0.1"})"));
  EXPECT_EQ(result["instructions"], "Tools for the computer this server runs on.");
}

TEST_F(MCPServiceTest, EchoesTheRequestIdInItsKind) {
  // Ids keep their JSON type: a string stays a string and a number stays a number. ping answers an
  // empty object.
  EXPECT_EQ(reply(post(rpc("ping", nullptr, "abc")))["id"], "abc");
  EXPECT_EQ(reply(post(rpc("ping", nullptr, 42)))["id"], 42);
  EXPECT_EQ(reply(post(rpc("ping")))["result"], nlohmann::json::object());
}

TEST_F(MCPServiceTest, AnswersUnknownMethodsAndUnreadableParametersWithErrors) {
  // Unknown methods give -32601 with the detail repeated under data.
  const auto unknown = reply(post(rpc("resources/list")));
  EXPECT_EQ(unknown["error"]["code"], -32601);
  EXPECT_EQ(unknown["error"]["message"], "Method not found: Unknown method: resources/list");
  EXPECT_EQ(unknown["error"]["data"]["detail"], "Unknown method: resources/list");

  // tools/call params with no text name, or with arguments that are not an object, give -32603 on
  // the legacy path, not an invalid-params code.
  for (const auto& params :
       {nlohmann::json{{"arguments", nlohmann::json::object()}}, nlohmann::json{{"name", 5}},
        nlohmann::json{{"name", "echo"}, {"arguments", "text"}}}) {
    const auto answer = reply(post(rpc("tools/call", params)));
    EXPECT_EQ(answer["error"]["code"], -32603) << params;
  }
}

TEST_F(MCPServiceTest, ListsToolsInProviderOrderWithoutTheTurnedOffOnes) {
  // The cursor param is ignored: the whole list comes back in provider order, with duplicate names
  // kept.
  auto names = [&] {
    std::vector<std::string> out;
    const auto answer = reply(post(rpc("tools/list", nlohmann::json{{"cursor", "x"}})));
    for (const auto& tool : answer["result"]["tools"]) {
      out.push_back(tool["name"]);
    }
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"echo", "shared", "shared"}));
  // set(name, false) turns a tool off and set(name, true) turns it back on. The list follows each
  // change on the very next request.
  EXPECT_FALSE(disabled->set("echo", false));
  EXPECT_EQ(names(), (std::vector<std::string>{"shared", "shared"}));
  EXPECT_FALSE(disabled->set("echo", true));
  EXPECT_EQ(names(), (std::vector<std::string>{"echo", "shared", "shared"}));
  EXPECT_FALSE(disabled->set("echo", false));
  // With echo off, the first tool listed is "shared". It carries no annotations, and its schema is
  // an empty object schema.
  const auto tool = reply(post(rpc("tools/list")))["result"]["tools"][0];
  EXPECT_FALSE(tool.contains("annotations"));
  EXPECT_EQ(tool["inputSchema"], nlohmann::json::parse(R"({"type":"object","properties":{}})"));
}

// The reply is joined from text made at start: byte for byte what the JSON writer gives.
TEST_F(MCPServiceTest, ToolListReplyIsExactlyTheSerialisedResult) {
  // The expected reply is rebuilt from each provider's own tool JSON, so any difference in key
  // order or escaping shows. The quoted id checks that ids are escaped when joined into the
  // prepared text.
  auto tools = nlohmann::json::array();
  for (const auto& source : {provider, later}) {
    for (const auto& tool : source->tools()) tools.push_back(tool.toJSON());
  }
  for (const nlohmann::json& id : {nlohmann::json(7), nlohmann::json("a \"quoted\" id/é")}) {
    const auto response = handle(post(rpc("tools/list", nullptr, id)));
    EXPECT_EQ(response.body, dumpJSON(jsonRPCResult(id, {{"tools", tools}}))) << id;
  }
}

TEST_F(MCPServiceTest, RoutesCallsAndRefusesPausedUnknownAndTurnedOffTools) {
  EXPECT_EQ(callTool("shared")["content"][0]["text"], "second");  // the later provider wins
  EXPECT_EQ(callTool("echo", {{"text", "hi"}}),
            nlohmann::json::parse(R"({"content":[{"type":"text","text":"hi"}]})"));
  EXPECT_EQ(callTool("echo")["content"][0]["text"], "");  // no arguments: an empty object

  // On the legacy path an unknown tool is a tool result with isError set, not a JSON-RPC error.
  const auto unknown = callTool("nope");
  EXPECT_EQ(unknown["isError"], true);
  EXPECT_EQ(unknown["content"][0]["text"],
            "Unknown tool \"nope\". Call tools/list to see what is available.");

  EXPECT_FALSE(disabled->set("echo", false));
  EXPECT_EQ(callTool("echo")["content"][0]["text"],
            "The \"echo\" tool is turned off in Zulmo. Open Zulmo Settings, go to Integrations, "
            "and turn it back on.");

  // The pause check wins over both the unknown-tool and turned-off checks, for every tool name.
  paused = true;
  for (const char* name : {"echo", "nope", "shared"}) {
    const auto result = callTool(name);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"],
              "Zulmo is paused. Turn it back on from the tray, or run zulmo resume.");
  }
}

TEST_F(MCPServiceTest, AProviderThatThrowsGivesAFailureThatIsStillAudited) {
  // The exception's message becomes part of the failure text. The audit entry keeps no snapshot,
  // even though one was given when the tool was registered.
  provider->tool(
      "broken", [](const JSONObject&) -> ToolResult { throw std::runtime_error("disk gone"); },
      std::string(R"({"old":1})"));
  // The service is rebuilt and started after the tool is added, so its registry is built with the
  // broken tool present.
  service = makeService();
  service->start();
  const auto result = callTool("broken");
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["content"][0]["text"], "Zulmo could not finish \"broken\": disk gone.");
  const auto report = stores.audit->report(10);
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries[0].tool, "broken");
  EXPECT_FALSE(report.entries[0].snapshot);
}

TEST_F(MCPServiceTest, ReportsRequestsInFlightAndEachNewClientOnce) {
  // The client name sits under params.clientInfo.name, the legacy place.
  const auto init = [](const std::string& name) {
    return rpc("initialize", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", name}}}});
  };
  handle(post(init("  Claude\t")));
  handle(post(init("Claude")));
  handle(post(rpc("ping")));    // names no app: adds no "An app"
  handle(post(init("  \t ")));  // neither does an empty name
  handle(post("", {}, false));  // refused: counted in flight, no client
  // Every request, refused ones included, emits inFlight(1) and then inFlight(0). A single
  // newClient event falls between the first pair, for the first initialize whose trimmed name is
  // new. The second initialize with the same name, after trimming, emits none.
  const std::vector<ServerEvent> expected = {
      ServerEvent::inFlight(1), ServerEvent::newClient("Claude"), ServerEvent::inFlight(0),
      ServerEvent::inFlight(1), ServerEvent::inFlight(0),         ServerEvent::inFlight(1),
      ServerEvent::inFlight(0), ServerEvent::inFlight(1),         ServerEvent::inFlight(0),
      ServerEvent::inFlight(1), ServerEvent::inFlight(0)};
  EXPECT_EQ(events, expected);
  std::vector<std::string> seen;
  for (const auto& client : stores.clients->recent()) seen.push_back(client.name);
  EXPECT_EQ(seen, std::vector<std::string>{"Claude"});
}

TEST_F(MCPServiceTest, AStoppedServiceAnswers404AndCannotStartAgain) {
  // After stop(), every request gets 404 with a terminated-transport message, and start() throws
  // instead of restarting.
  service->stop();
  const auto response = handle(post(rpc("ping")));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(nlohmann::json::parse(*response.body)["error"]["message"],
            "Invalid Request: Not Found: Transport has been terminated");
  EXPECT_THROW(service->start(), std::runtime_error);
}

TEST(MCPServiceClientName, ReadsTheTrimmedClientInfoName) {
  // Spaces and tabs are trimmed but newlines are not. A name that is blank or not text, a
  // clientInfo that is not an object, params that are not an object, a batch, a body that is not
  // JSON, or no body at all, each give the placeholder "An app".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "An app"},
      {"not json", "An app"},
      {R"({"params":{"clientInfo":{"name":"  Claude Code \t"}}})", "Claude Code"},
      {R"({"params":{"clientInfo":{"name":"\nCursor\n"}}})", "\nCursor\n"},
      {R"({"params":{"clientInfo":{"name":" \t "}}})", "An app"},
      {R"({"params":{"clientInfo":{"name":7}}})", "An app"},
      {R"({"params":{"clientInfo":"Claude"}})", "An app"},
      {R"({"params":[]})", "An app"},
      {R"([{"params":{"clientInfo":{"name":"x"}}}])", "An app"},
  };
  for (const auto& [body, name] : cases) EXPECT_EQ(MCPService::clientName(body), name);
}

// ---- the 2026-07-28 revision on the same endpoint -----------------------------------------------

nlohmann::json modernMeta(const std::string& version = "2026-07-28",
                          nlohmann::json clientInfo = {{"name", "Modern"}, {"version", "2.5.0"}}) {
  // Passing null for clientInfo leaves the key out, for the no-client-info cases.
  nlohmann::json meta = {{"io.modelcontextprotocol/protocolVersion", version},
                         {"io.modelcontextprotocol/clientCapabilities", nlohmann::json::object()}};
  if (!clientInfo.is_null()) meta["io.modelcontextprotocol/clientInfo"] = std::move(clientInfo);
  return meta;
}

// A modern request as a conforming client sends it: _meta in the body, its version and the
// method (and name) mirrored in headers. `headers` replace or add fields; an empty value removes.
HTTPRequest modern(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                   std::vector<std::pair<std::string, std::string>> headers = {},
                   const nlohmann::json& id = 1) {
  // The default _meta is added only when the caller gave none, so cases can pass a broken one.
  if (!params.contains("_meta")) params["_meta"] = modernMeta();
  std::vector<std::pair<std::string, std::string>> fields = {{"MCP-Protocol-Version", "2026-07-28"},
                                                             {"Mcp-Method", method}};
  // Mcp-Name is mirrored only when params hold a text name, as on tools/call.
  if (params.contains("name") && params["name"].is_string()) {
    fields.emplace_back("Mcp-Name", params["name"].get<std::string>());
  }
  for (auto& [name, value] : headers) {
    // Default fields with the same name in any letter case are removed first, so "mcp-method"
    // replaces "Mcp-Method" rather than sitting beside it.
    std::erase_if(fields, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
    if (!value.empty()) fields.emplace_back(name, value);
  }
  return post(rpc(method, params, id), fields);
}

// Holds the built request itself, since modern() assembles each one when the cases are listed.
struct ModernRefusal {
  const char* name;
  HTTPRequest request;
  int status;
  int code;
  const char* message;
};

TEST_F(MCPServiceTest, RefusesEachFaultOfAModernRequestWithItsStatusAndCode) {
  const nlohmann::json call = {{"name", "echo"}, {"arguments", nlohmann::json::object()}};
  auto withMeta = [&](nlohmann::json meta) {
    nlohmann::json params = call;
    params["_meta"] = std::move(meta);
    return params;
  };
  auto metaWithout = [](const char* key) {
    auto meta = modernMeta();
    meta.erase(key);
    return meta;
  };
  // Header faults give -32020, missing or malformed _meta keys -32602, and a version that header
  // and body agree on but that is unsupported gives -32022, all with status 400. Methods dropped
  // in this revision, or not offered, answer 404 with -32601, unlike the legacy 200. Header values
  // must match exactly, letter case included. Mcp-Name may be plain text or in the =?base64?...?=
  // form; broken base64 and raw bytes outside ASCII are both refused.
  const std::vector<ModernRefusal> cases = {
      {"no version header", modern("tools/list", {}, {{"MCP-Protocol-Version", ""}}), 400, -32020,
       "Header mismatch: the MCP-Protocol-Version header is missing"},
      {"discover without _meta",
       post(rpc("server/discover", nlohmann::json::object(), 7),
            {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "server/discover"}}),
       400, -32602, "Invalid params: params._meta is missing"},
      {"discover without params",
       post(rpc("server/discover", nullptr, 7),
            {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "server/discover"}}),
       400, -32602, "Invalid params: params._meta is missing"},
      {"no protocol version in _meta",
       modern("server/discover",
              {{"_meta", metaWithout("io.modelcontextprotocol/protocolVersion")}}),
       400, -32602, "Invalid params: _meta has no io.modelcontextprotocol/protocolVersion"},
      {"no client capabilities",
       modern("tools/call", withMeta(metaWithout("io.modelcontextprotocol/clientCapabilities"))),
       400, -32602, "Invalid params: _meta has no io.modelcontextprotocol/clientCapabilities"},
      {"client capabilities not an object",
       modern("tools/list", {{"_meta",
                              [] {
                                auto meta = modernMeta();
                                meta["io.modelcontextprotocol/clientCapabilities"] = "all";
                                return meta;
                              }()}}),
       400, -32602, "Invalid params: _meta has no io.modelcontextprotocol/clientCapabilities"},
      {"protocol version not text",
       modern("tools/list", {{"_meta",
                              [] {
                                auto meta = modernMeta();
                                meta["io.modelcontextprotocol/protocolVersion"] = 2026;
                                return meta;
                              }()}}),
       400, -32602, "Invalid params: _meta has no io.modelcontextprotocol/protocolVersion"},
      {"header and _meta disagree", modern("server/discover", {{"_meta", modernMeta("v999.0.0")}}),
       400, -32020,
       "Header mismatch: MCP-Protocol-Version header value '2026-07-28' does not match body value "
       "'v999.0.0'"},
      {"unsupported version",
       modern("server/discover", {{"_meta", modernMeta("v999.0.0")}},
              {{"MCP-Protocol-Version", "v999.0.0"}}),
       400, -32022, "Unsupported protocol version"},
      {"legacy header with a modern _meta",
       modern("tools/list", {}, {{"MCP-Protocol-Version", "2025-11-25"}}), 400, -32020,
       "Header mismatch: MCP-Protocol-Version header value '2025-11-25' does not match body value "
       "'2026-07-28'"},
      {"no Mcp-Method", modern("tools/list", {}, {{"Mcp-Method", ""}}), 400, -32020,
       "Header mismatch: the Mcp-Method header is missing"},
      {"Mcp-Method of another method", modern("tools/list", {}, {{"Mcp-Method", "prompts/list"}}),
       400, -32020,
       "Header mismatch: Mcp-Method header value 'prompts/list' does not match body value "
       "'tools/list'"},
      {"Mcp-Method in another case", modern("tools/list", {}, {{"Mcp-Method", "TOOLS/LIST"}}), 400,
       -32020,
       "Header mismatch: Mcp-Method header value 'TOOLS/LIST' does not match body value "
       "'tools/list'"},
      {"no Mcp-Name on a call", modern("tools/call", call, {{"Mcp-Name", ""}}), 400, -32020,
       "Header mismatch: the Mcp-Name header is missing"},
      {"Mcp-Name of another tool", modern("tools/call", call, {{"Mcp-Name", "shared"}}), 400,
       -32020, "Header mismatch: Mcp-Name header value 'shared' does not match body value 'echo'"},
      {"Mcp-Name without a name in the body",
       modern("tools/call", {{"arguments", nlohmann::json::object()}}, {{"Mcp-Name", "echo"}}), 400,
       -32020, "Header mismatch: Mcp-Name header value 'echo' does not match body value ''"},
      {"Mcp-Name in broken base64", modern("tools/call", call, {{"Mcp-Name", "=?base64?ZWNob?="}}),
       400, -32020, "Header mismatch: the Mcp-Name header value is not valid"},
      {"Mcp-Name with raw UTF-8",
       modern("tools/call", call,
              {{"Mcp-Name",
                "\xc3\xa9"
                "cho"}}),
       400, -32020, "Header mismatch: the Mcp-Name header value is not valid"},
      {"removed initialize", modern("initialize"), 404, -32601,
       "Method not found: Unknown method: initialize"},
      {"removed ping", modern("ping"), 404, -32601, "Method not found: Unknown method: ping"},
      {"removed logging/setLevel", modern("logging/setLevel", {{"level", "info"}}), 404, -32601,
       "Method not found: Unknown method: logging/setLevel"},
      {"removed resources/subscribe", modern("resources/subscribe", {{"uri", "file:///x"}}), 404,
       -32601, "Method not found: Unknown method: resources/subscribe"},
      {"a method not offered", modern("prompts/list"), 404, -32601,
       "Method not found: Unknown method: prompts/list"},
      {"an unknown method", modern("unknown/method"), 404, -32601,
       "Method not found: Unknown method: unknown/method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = handle(c.request);
    EXPECT_EQ(response.status, c.status);
    ASSERT_NE(header(response, "Content-Type"), nullptr);
    EXPECT_EQ(*header(response, "Content-Type"), "application/json");
    // One line: clients that read answers line by line parse each line.
    EXPECT_EQ(response.body->find('\n'), std::string::npos);
    const auto body = nlohmann::json::parse(response.body.value());
    // Unlike legacy refusals, modern ones echo the request's id.
    EXPECT_EQ(body["id"], nlohmann::json::parse(c.request.body.value())["id"]);
    EXPECT_EQ(body["error"]["code"], c.code);
    EXPECT_EQ(body["error"]["message"], c.message);
  }
  EXPECT_TRUE(stores.clients->recent().empty()) << "a refused request marks no client";
  EXPECT_TRUE(stores.audit->report(10).entries.empty()) << "no refused request reached a tool";

  // The error data of an unsupported version lists the supported versions and the one requested.
  const auto unsupported =
      nlohmann::json::parse(*handle(modern("tools/list", {{"_meta", modernMeta("1900-01-01")}},
                                           {{"MCP-Protocol-Version", "1900-01-01"}}))
                                 .body);
  EXPECT_EQ(unsupported["error"]["data"],
            nlohmann::json::parse(R"({"supported":["2026-07-28"],"requested":"1900-01-01"})"));
}

TEST_F(MCPServiceTest, AcceptsTheHeaderFormsAModernClientMaySend) {
  const nlohmann::json call = {{"name", "echo"}, {"arguments", {{"text", "hi"}}}};
  // Header names may come in any case, Mcp-Name may have spaces around it or be base64, clientInfo
  // may be absent, and extra capabilities and unknown _meta keys are ignored.
  const std::vector<std::pair<const char*, HTTPRequest>> cases = {
      {"lower-case header names",
       modern("tools/list", {},
              {{"mcp-method", "tools/list"}, {"mcp-protocol-version", "2026-07-28"}})},
      {"upper-case header name", modern("tools/list", {}, {{"MCP-METHOD", "tools/list"}})},
      {"spaces around the name", modern("tools/call", call, {{"Mcp-Name", "  echo  "}})},
      {"base64 name", modern("tools/call", call, {{"Mcp-Name", "=?base64?ZWNobw==?="}})},
      {"no client info", modern("tools/call",
                                [&] {
                                  auto params = call;
                                  params["_meta"] = modernMeta("2026-07-28", nullptr);
                                  return params;
                                }())},
      {"extra capabilities and keys",
       modern("server/discover", {{"_meta",
                                   [] {
                                     auto meta = modernMeta();
                                     meta["io.modelcontextprotocol/clientCapabilities"] = {
                                         {"sampling", nlohmann::json::object()},
                                         {"roots", {{"listChanged", true}}}};
                                     meta["io.modelcontextprotocol/logLevel"] = "info";
                                     meta["traceparent"] =
                                         "00-0af7651916cd43dd8448eb211c80319c-00f067aa0ba902b7-01";
                                     return meta;
                                   }()}})},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    const auto answer = reply(request);
    EXPECT_TRUE(answer.contains("result")) << answer;
    EXPECT_EQ(answer["result"]["resultType"], "complete");
  }
}

TEST_F(MCPServiceTest, DiscoverDescribesTheModernRevision) {
  // A string id is echoed unchanged.
  const auto answer = reply(modern("server/discover", {}, {}, "server-discover-probe-1"));
  EXPECT_EQ(answer["id"], "server-discover-probe-1");
  // Discover advertises a public cache for 3600000 ms, which is one hour, unlike tools/list's
  // private 0 below.
  EXPECT_EQ(answer["result"], nlohmann::json::parse(R"({
    "resultType": "complete", "supportedVersions": ["2026-07-28"],
    "capabilities": {"tools": {}},
    "instructions": "Tools for the computer this server runs on.",
    "ttlMs": 3600000, "cacheScope": "public",
    "_meta": {"io.modelcontextprotocol/serverInfo": {"name": "Zulmo", "version": "0.1"}}})"));
}

// Written from text made once, like the legacy reply: byte for byte what the JSON writer gives,
// and a tool turned off is gone from the next answer.
TEST_F(MCPServiceTest, ModernToolListCarriesCachingHintsAndFollowsTurnedOffTools) {
  // The expected text is rebuilt from the providers' tools, skipping those that contains() reports
  // as turned off, so it follows the disabled store at each call.
  auto expected = [&](const nlohmann::json& id) {
    auto tools = nlohmann::json::array();
    for (const auto& source : {provider, later}) {
      for (const auto& tool : source->tools()) {
        if (!disabled->contains(tool.name)) tools.push_back(tool.toJSON());
      }
    }
    return dumpJSON(jsonRPCResult(
        id, {{"tools", tools},
             {"resultType", "complete"},
             {"ttlMs", 0},
             {"cacheScope", "private"},
             {"_meta",
              {{"io.modelcontextprotocol/serverInfo", {{"name", "Zulmo"}, {"version", "0.1"}}}}}}));
  };
  for (const nlohmann::json& id : {nlohmann::json(7), nlohmann::json("a \"quoted\" id/é")}) {
    EXPECT_EQ(handle(modern("tools/list", {}, {}, id)).body, expected(id)) << id;
  }
  EXPECT_FALSE(disabled->set("echo", false));
  const auto body = handle(modern("tools/list")).body;
  EXPECT_EQ(body, expected(1));
  EXPECT_EQ(body->find("\"echo\""), std::string::npos);
}

TEST_F(MCPServiceTest, ModernCallsAnswerCompleteResultsAndInvalidParams) {
  // Each call goes through modern(), so headers mirror the body unless a case overrides them.
  auto callWith = [&](nlohmann::json params,
                      std::vector<std::pair<std::string, std::string>> h = {}) {
    return reply(modern("tools/call", params, h));
  };
  EXPECT_EQ(callWith({{"name", "echo"}, {"arguments", {{"text", "hi"}}}})["result"],
            nlohmann::json::parse(R"({"content":[{"type":"text","text":"hi"}],
              "resultType":"complete",
              "_meta":{"io.modelcontextprotocol/serverInfo":{"name":"Zulmo","version":"0.1"}}})"));
  // An unknown tool is a protocol error in this revision, and still in the activity record.
  const auto unknown = callWith({{"name", "nope"}});
  EXPECT_EQ(unknown["error"]["code"], -32602);
  EXPECT_EQ(unknown["error"]["message"], "Invalid params: Unknown tool: nope");
  // report() returns the newest entry first, so entry 0 is this call.
  const auto audited = stores.audit->report(1).entries.at(0);
  EXPECT_EQ(audited.tool, "nope");
  EXPECT_EQ(audited.outcome, "Unknown tool \"nope\". Call tools/list to see what is available.");
  // The other refusals stay tool results the model can act on.
  EXPECT_FALSE(disabled->set("echo", false));
  const auto off = callWith({{"name", "echo"}})["result"];
  EXPECT_EQ(off["isError"], true);
  EXPECT_EQ(off["resultType"], "complete");
  EXPECT_FALSE(disabled->set("echo", true));
  // Pause still yields a tool result, even for an unknown tool that would otherwise be a -32602
  // error.
  paused = true;
  EXPECT_EQ(callWith({{"name", "nope"}})["result"]["content"][0]["text"],
            "Zulmo is paused. Turn it back on from the tray, or run zulmo resume.");
  paused = false;

  // A missing name or arguments that are not an object give -32602 here, where the legacy path
  // gives -32603.
  for (const auto& params : {nlohmann::json{{"arguments", nlohmann::json::object()}},
                             nlohmann::json{{"name", "echo"}, {"arguments", "text"}}}) {
    const auto answer = callWith(params);
    EXPECT_EQ(answer["error"]["code"], -32602) << params;
  }
}

TEST_F(MCPServiceTest, LegacyRequestsAreServedAsBefore) {
  // Versions and _meta that no modern client sends with these bodies: still the legacy path.
  const std::vector<std::pair<const char*, HTTPRequest>> cases = {
      {"newest version in the header only",
       post(rpc("ping"), {{"MCP-Protocol-Version", "2026-07-28"}})},
      {"legacy version in _meta", post(rpc("ping", {{"_meta", modernMeta("2025-11-25")}}),
                                       {{"MCP-Protocol-Version", "2025-11-25"}})},
      {"client capabilities without a version",
       post(rpc("ping",
                {{"_meta",
                  {{"io.modelcontextprotocol/clientCapabilities", nlohmann::json::object()}}}}))},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(reply(request)["result"], nlohmann::json::object());
  }
  // tools/list with only the modern header gets a legacy reply, without resultType.
  const auto list = reply(post(rpc("tools/list"), {{"MCP-Protocol-Version", "2026-07-28"}}));
  EXPECT_FALSE(list["result"].contains("resultType"));
  // An unknown method on the legacy path still answers 200 with -32601, not the modern 404.
  const auto unknown = handle(post(rpc("server/list")));
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(nlohmann::json::parse(*unknown.body)["error"]["code"], -32601);
}

TEST_F(MCPServiceTest, AModernClientIsNamedByItsOwnRequests) {
  // Each call carries its own clientInfo in _meta; null leaves it out.
  auto callAs = [&](nlohmann::json clientInfo) {
    return handle(
        modern("tools/call", {{"name", "echo"}, {"_meta", modernMeta("2026-07-28", clientInfo)}}));
  };
  handle(post(rpc("initialize",
                  {{"protocolVersion", "2025-11-25"}, {"clientInfo", {{"name", "Legacy"}}}})));
  // Cleared so that only events from the calls below are compared; the legacy initialize's
  // newClient event is dropped.
  events.clear();
  EXPECT_EQ(callAs({{"name", "  Modern\t"}, {"version", "2.5.0"}}).status, 200);
  EXPECT_EQ(callAs(nullptr).status, 200);
  EXPECT_EQ(callAs({{"name", "you"}, {"version", "1"}}).status, 200);
  EXPECT_EQ(callAs({{"name", "Modern"}}).status, 200);
  // The Mcp-Method header disagrees with the body, so this request is refused before any client is
  // named.
  handle(modern("tools/list", {}, {{"Mcp-Method", "ping"}}));  // refused: names no one
  callTool("echo");  // legacy: the last initialize named it

  const std::vector<ServerEvent> announced = [&] {
    std::vector<ServerEvent> out;
    for (const auto& event : events) {
      if (event.kind == ServerEvent::Kind::newClient) out.push_back(event);
    }
    return out;
  }();
  EXPECT_EQ(announced, (std::vector<ServerEvent>{ServerEvent::newClient("Modern"),
                                                 ServerEvent::newClient("An app named \"you\"")}));
  std::vector<std::string> audited;
  const auto report = stores.audit->report(10);
  // Report entries come newest first, so walking them backwards restores call order: modern calls
  // are credited from their own _meta, and one without clientInfo is "An app". The final legacy
  // call falls back to the name from the last initialize.
  for (auto it = report.entries.rbegin(); it != report.entries.rend(); ++it) {
    audited.push_back(it->client);
  }
  EXPECT_EQ(audited, (std::vector<std::string>{"Modern", "An app", "An app named \"you\"", "Modern",
                                               "Legacy"}));
  std::vector<std::string> seen;
  for (const auto& client : stores.clients->recent()) seen.push_back(client.name);
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"An app named \"you\"", "Legacy", "Modern"}));
}

TEST(MCPServiceClientName, ReadsAModernRequestsClientInfoFromItsMeta) {
  // A modern request is named only from _meta's clientInfo, trimmed. A request counts as modern
  // here when its method is not initialize and _meta carries modern keys; an initialize keeps the
  // legacy place even when _meta holds a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"method":"tools/list","params":{"_meta":{
          "io.modelcontextprotocol/protocolVersion":"2026-07-28",
          "io.modelcontextprotocol/clientInfo":{"name":" Claude ","version":"1"}}}})",
       "Claude"},
      {R"({"method":"server/discover","params":{"_meta":{
          "io.modelcontextprotocol/clientInfo":{"name":"Probe"}}}})",
       "Probe"},
      {R"({"method":"tools/list","params":{"_meta":{
          "io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       "An app"},
      // A modern request's clientInfo in the legacy place is not its name.
      {R"({"method":"tools/list","params":{"clientInfo":{"name":"Elsewhere"},"_meta":{
          "io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       "An app"},
      // A legacy request with a modern-looking key is named the legacy way.
      {R"({"method":"initialize","params":{"clientInfo":{"name":"Old"},"_meta":{
          "io.modelcontextprotocol/clientInfo":{"name":"New"}}}})",
       "Old"},
  };
  for (const auto& [body, name] : cases) EXPECT_EQ(MCPService::clientName(body), name) << body;
}

}  // namespace
}  // namespace zulmo
