#pragma once
// MCPRequest: one request to the MCP endpoint as the service dispatches it, read once at the front
// door. readMCPRequest takes the HTTP request record through the transport's checks, the JSON-RPC
// framing and the validation pipeline, tells the two protocol revisions apart once, and gives
// either the request value or the HTTP refusal that ends the request. Pure: the only call out is
// `token`, once, for the key check.
//
// Checks in this order, the first failure answering: 405 method, 400 empty body, 400 unreadable
// message, the validation pipeline (request_validation.h; a modern request's version header is
// left to its own checks), and, for a modern request that is a request (not a notification or a
// response), its headers against its `_meta` (modern_request.h).

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "mcpkit/server/http_message.h"
#include "mcpkit/server/json_rpc.h"
#include "mcpkit/server/request_validation.h"

namespace zulmo {

// The legacy revisions negotiate in `initialize`; the modern one (2026-07-28) names its version
// and client in every request's `_meta`.
enum class Revision { legacy, modern };

struct MCPRequest {
  Revision revision = Revision::legacy;
  JSONRPCMessage::Kind kind = JSONRPCMessage::Kind::request;
  nlohmann::json id;  // a string or an integer; null for notifications
  std::string method;
  nlohmann::json params;  // null when absent
  // Modern: the `_meta` version. Legacy: the MCP-Protocol-Version header, or empty.
  std::string protocolVersion;
  // The name the request gives itself (a modern request's `_meta`, a legacy initialize body's
  // clientInfo), as clientNameIn() reads it; empty when it gives none.
  std::string client;
  // Modern: the `_meta` client capabilities; legacy initialize: params.capabilities; else null.
  nlohmann::json clientCapabilities;
  // A legacy request's Mcp-Session-Id, as sent.
  std::optional<std::string> sessionId;
  // The app of the OAuth grant whose access token the request carries instead of the key.
  std::optional<std::string> grantApp;

  bool modern() const { return revision == Revision::modern; }
};

// `grants`, when given, may vouch for a bearer token that is not the key (see validateRequest).
std::variant<MCPRequest, HTTPResponse> readMCPRequest(const HTTPRequest& request,
                                                      const TokenFunction& token,
                                                      const AccessGrants* grants = nullptr);

// The client name that a request of `method` with `params` gives: the clientInfo in a modern
// request's `_meta`, else params.clientInfo; trimmed of spaces and tabs and cut to
// ClientStore::maxNameCharacters. A name that is the user's own label in the activity record
// ("You", in any letter case) becomes: An app named "You". Empty when there is none.
std::string clientNameIn(std::string_view method, const nlohmann::json& params);

}  // namespace zulmo
