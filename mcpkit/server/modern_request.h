#pragma once
// Requests of the stateless protocol revision (2026-07-28) on the same endpoint as the legacy
// ones: how such a request is told apart, and the checks of its per-request `_meta` fields and
// of the HTTP headers that mirror the body. Pure.
//
// A request is modern when it is `server/discover` (no legacy revision has that method) or when
// its `_meta` names a protocol version that is not one of the legacy versions `initialize`
// negotiates. Everything else is a legacy request and is served as before.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcpkit/server/http_message.h"
#include "mcpkit/server/json_rpc.h"
#include "mcpkit/server/request_validation.h"

namespace zulmo {

// Versions served statelessly, newest first; server/discover lists exactly these.
inline constexpr std::string_view kModernProtocolVersions[] = {"2026-07-28"};

inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view kMetaClientCapabilities =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

// The `_meta` members the service reads, looked up once; each nullptr when absent.
struct RequestMeta {
  const nlohmann::json* meta = nullptr;  // params._meta, when both are objects
  const nlohmann::json* protocolVersion = nullptr;
  const nlohmann::json* clientInfo = nullptr;
  const nlohmann::json* clientCapabilities = nullptr;
};
// Pointers into `params`, valid while it lives unchanged.
RequestMeta readRequestMeta(const nlohmann::json& params);

bool isModernRequest(std::string_view method, const RequestMeta& meta);

// A request's headers and `_meta` checked in this order, each failure an HTTP 400 carrying the
// request's id: MCP-Protocol-Version header present (-32020); `_meta` with a text protocol
// version and an object of client capabilities (-32602); header equal to `_meta` (-32020); a
// version served here (-32022, data {supported, requested}); Mcp-Method equal to the method, and
// for tools/call, prompts/get and resources/read Mcp-Name equal to params.name or params.uri
// (-32020). Nothing when all pass.
std::optional<HTTPResponse> validateModernRequest(const EndpointHeaders& headers,
                                                  const JSONRPCMessage& message,
                                                  const RequestMeta& meta);

// A header value as the client meant it: "=?base64?…?=" decoded (strictly, to UTF-8), a plain
// value as it is when every byte is visible ASCII, space or tab. Nothing otherwise.
std::optional<std::string> decodeHeaderValue(std::string_view value);

}  // namespace zulmo
