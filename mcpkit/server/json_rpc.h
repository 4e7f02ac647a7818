#pragma once
// The JSON-RPC 2.0 framing of MCP: reading one message, and the protocol errors with their codes
// and texts. Pure functions; no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/server/http_message.h"

namespace zulmo {

enum class ProtocolError {
  parseError = -32700,
  invalidRequest = -32600,
  methodNotFound = -32601,
  invalidParams = -32602,
  internalError = -32603,
  // The stateless revision's own codes.
  headerMismatch = -32020,
  unsupportedProtocolVersion = -32022,
};

// "Invalid Request" and the like, followed by ": " and the detail when there is one.
std::string protocolErrorMessage(ProtocolError error, std::string_view detail);
// {"code": ..., "message": ..., "data": {"detail": ...}} ("data" only with a detail).
nlohmann::json protocolErrorObject(ProtocolError error, std::string_view detail);
// An HTTP error response whose body is {"jsonrpc":"2.0","error":{"code","message"},"id":null}.
HTTPResponse protocolErrorResponse(
    int status, ProtocolError error, std::string_view detail,
    std::vector<std::pair<std::string, std::string>> extraHeaders = {});

// An HTTP error response whose body is the JSON-RPC error reply to `id` with this error object.
HTTPResponse jsonRPCErrorResponse(int status, const nlohmann::json& id, nlohmann::json error);

struct JSONRPCMessage {
  enum class Kind { request, notification, response };
  Kind kind = Kind::request;
  nlohmann::json id;  // a string or an integer; null for notifications
  std::string method;
  nlohmann::json params;  // null when absent
};

// One JSON object (batches refused) classified as request, notification or response; anything else
// gives nothing.
// Takes the document by value so that a caller done with it can move it in.
std::optional<JSONRPCMessage> readJSONRPCMessage(nlohmann::json document);

nlohmann::json jsonRPCResult(const nlohmann::json& id, nlohmann::json result);
nlohmann::json jsonRPCError(const nlohmann::json& id, ProtocolError error, std::string_view detail);

}  // namespace zulmo
