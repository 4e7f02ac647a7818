/*
 * Builds JSON-RPC 2.0 error texts, error objects and replies, and classifies one parsed JSON
 * document as a request, notification or response. Every error helper goes through
 * protocolErrorMessage, so one enum value gives the same text in an HTTP body and in a JSON-RPC
 * reply. readJSONRPCMessage moves the id, method and params out of the document it owns.
 */
#include "mcpkit/server/json_rpc.h"

#include "mcpkit/core/tool.h"

namespace zulmo {

std::string protocolErrorMessage(ProtocolError error, std::string_view detail) {
  std::string message;
  switch (error) {
    case ProtocolError::parseError:
      message = "Parse error: Invalid JSON";
      break;
    case ProtocolError::invalidRequest:
      message = "Invalid Request";
      break;
    case ProtocolError::methodNotFound:
      message = "Method not found";
      break;
    case ProtocolError::invalidParams:
      message = "Invalid params";
      break;
    case ProtocolError::internalError:
      message = "Internal error";
      break;
    case ProtocolError::headerMismatch:
      message = "Header mismatch";
      break;
    case ProtocolError::unsupportedProtocolVersion:
      message = "Unsupported protocol version";
      break;
  }
  // Example: invalidParams with detail "missing name" reads "Invalid params: missing name"; an
  // empty detail adds nothing.
  if (!detail.empty()) {
    message += ": ";
    message += detail;
  }
  return message;
}

nlohmann::json protocolErrorObject(ProtocolError error, std::string_view detail) {
  nlohmann::json object = {{"code", static_cast<int>(error)},
                           {"message", protocolErrorMessage(error, detail)}};
  // The detail thus appears twice, in the message and under data.detail.
  if (!detail.empty()) object["data"] = {{"detail", detail}};
  return object;
}

HTTPResponse protocolErrorResponse(int status, ProtocolError error, std::string_view detail,
                                   std::vector<std::pair<std::string, std::string>> extraHeaders) {
  // Unlike protocolErrorObject this body has no data member, and its id is always null.
  const nlohmann::json body = {
      {"jsonrpc", "2.0"},
      {"error",
       {{"code", static_cast<int>(error)}, {"message", protocolErrorMessage(error, detail)}}},
      {"id", nullptr}};
  return HTTPResponse::error(status, dumpJSON(body), std::move(extraHeaders));
}

HTTPResponse jsonRPCErrorResponse(int status, const nlohmann::json& id, nlohmann::json error) {
  const nlohmann::json body = {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
  return HTTPResponse::error(status, dumpJSON(body));
}

std::optional<JSONRPCMessage> readJSONRPCMessage(nlohmann::json document) {
  if (!document.is_object()) return std::nullopt;
  JSONRPCMessage message;
  bool hasId = false;
  if (auto it = document.find("id"); it != document.end()) {
    // An id of any other type (null, a fraction, an object) counts as absent, so {"id": 1.5,
    // "method": "x"} reads as a notification.
    if (it->is_string() || it->is_number_integer()) {
      message.id = std::move(*it);
      hasId = true;
    }
  }
  if (auto it = document.find("method"); it != document.end() && it->is_string()) {
    message.method = std::move(it->get_ref<std::string&>());
    message.kind = hasId ? JSONRPCMessage::Kind::request : JSONRPCMessage::Kind::notification;
    if (auto params = document.find("params"); params != document.end()) {
      message.params = std::move(*params);
    }
    return message;
  }
  // A method member that is not a string cannot make a response either, so the message is refused.
  if (document.contains("method")) return std::nullopt;
  // A response needs a usable id and a result or error member; its method and params stay empty.
  if (hasId && (document.contains("result") || document.contains("error"))) {
    message.kind = JSONRPCMessage::Kind::response;
    return message;
  }
  return std::nullopt;
}

nlohmann::json jsonRPCResult(const nlohmann::json& id, nlohmann::json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

nlohmann::json jsonRPCError(const nlohmann::json& id, ProtocolError error,
                            std::string_view detail) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", protocolErrorObject(error, detail)}};
}

}  // namespace zulmo
