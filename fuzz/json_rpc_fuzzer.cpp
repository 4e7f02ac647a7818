// A request body as it reaches the MCP endpoint: parseJSON (depth-limited), readJSONRPCMessage,
// MCPService::clientName, and the whole of MCPService::handle behind a request that passes the
// header checks, with one tool that answers with its arguments.
//
// Invariants: a parsed document nests no deeper than kMaxJSONDepth and survives a dump and a
// re-parse unchanged; the client name is non-empty UTF-8 without surrounding spaces or tabs; a
// message classified as a request or response has a string or integer id; every response of the
// service with a body carries one JSON-RPC object.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fuzz/fuzz_support.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/server/json_rpc.h"
#include "mcpkit/server/mcp_service.h"

namespace zulmo {
namespace {

constexpr std::string_view kKey =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One tool that answers with what it was given, read back through JSONValue.
class EchoProvider : public ToolProvider {
 public:
  std::string name() const override { return "echo"; }
  std::vector<ToolDefinition> tools() const override {
    return {ToolDefinition{"echo", std::nullopt, "Answers with its arguments.",
                           object({{"text", property("string", "Any text.")}}), std::nullopt,
                           ToolAnnotations{}}};
  }
  Task<ToolResult> call(std::string tool, JSONObject arguments) override {
    if (tool != "echo") co_return unknownTool(tool);
    co_return ToolResult::text(dumpJSON(JSONValue(std::move(arguments)).toJSON()));
  }
  Task<PermissionState> permissionState() override { co_return PermissionState::granted; }
};

// Nesting depth by an explicit walk, so the check itself cannot run out of stack.
int depthOf(const nlohmann::json& root) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& item : *value) pending.push_back({&item, depth + 1});
  }
  return deepest;
}

MCPService& service() {
  static MCPService* instance = [] {
    auto* created = new MCPService(
        std::make_shared<ToolRegistry>(
            std::vector<std::shared_ptr<ToolProvider>>{std::make_shared<EchoProvider>()}),
        [] { return std::optional<std::string>(kKey); }, {}, [] { return false; },
        [](const ServerEvent&) {});
    created->start();
    return created;
  }();
  return *instance;
}

HTTPResponse handle(std::string body) {
  HTTPRequest request;
  request.method = "POST";
  request.path = "/mcp";
  request.headers.set("Host", "127.0.0.1:4590");
  request.headers.set("Authorization", "Bearer " + std::string(kKey));
  request.headers.set("Accept", "application/json, text/event-stream");
  request.headers.set("Content-Type", "application/json");
  request.body = std::move(body);

  boost::asio::io_context context;
  std::optional<HTTPResponse> response;
  std::exception_ptr error;
  boost::asio::co_spawn(
      context, [&]() -> Task<void> { response = co_await service().handle(std::move(request)); },
      [&](std::exception_ptr e) { error = e; });
  context.run();
  if (error) std::rethrow_exception(error);
  ZULMO_FUZZ_CHECK(response.has_value());
  return std::move(*response);
}

}  // namespace
}  // namespace zulmo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const std::string body(fuzz::asText(data, size));

  const std::string name = MCPService::clientName(body);
  ZULMO_FUZZ_CHECK(!name.empty());
  ZULMO_FUZZ_CHECK(isValidUTF8(name));
  ZULMO_FUZZ_CHECK(trim(name, " \t").size() == name.size());

  if (const auto document = parseJSON(body)) {
    ZULMO_FUZZ_CHECK(depthOf(*document) <= kMaxJSONDepth);
    const auto again = parseJSON(dumpJSON(*document));
    ZULMO_FUZZ_CHECK(again && *again == *document);

    if (const auto message = readJSONRPCMessage(*document)) {
      ZULMO_FUZZ_CHECK(document->is_object());
      if (message->kind == JSONRPCMessage::Kind::notification) {
        ZULMO_FUZZ_CHECK(message->id.is_null());
      } else {
        ZULMO_FUZZ_CHECK(message->id.is_string() || message->id.is_number_integer());
      }
      if (message->kind != JSONRPCMessage::Kind::response) {
        ZULMO_FUZZ_CHECK(document->at("method") == message->method);
      }
    }
  }

  const HTTPResponse response = handle(body);
  if (response.body) {
    const auto reply = parseJSON(*response.body);
    ZULMO_FUZZ_CHECK(reply && reply->is_object());
    ZULMO_FUZZ_CHECK(reply->value("jsonrpc", "") == "2.0");
    ZULMO_FUZZ_CHECK(reply->contains("result") != reply->contains("error"));
  }
  return 0;
}
