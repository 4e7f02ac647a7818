#include "mcpkit/server/mcp_request.h"

#include <algorithm>
#include <cctype>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/unicode_names.h"
#include "mcpkit/server/modern_request.h"
#include "mcpkit/stores/client_store.h"

namespace zulmo {
namespace {

// Whether a name reads as the user's own label in the activity record. An app sends the same name
// with every request, and the Unicode folding behind the answer costs more than the rest of the
// request's reading: the last answer is kept, per thread.
bool readsAsSelf(std::string_view name) {
  static const std::string self = readingKey(AuditLog::selfClient);
  thread_local std::string lastName;
  thread_local bool lastAnswer = false;
  if (lastName.empty() || name != lastName) {
    lastAnswer = readingKey(name) == self;
    lastName.assign(name);
  }
  return lastAnswer;
}

// The trimmed and cut name of an Implementation object ({"name": ..., "version": ...}).
std::string implementationName(const nlohmann::json* info) {
  if (!info || !info->is_object()) return {};
  auto name = info->find("name");
  if (name == info->end() || !name->is_string()) return {};
  // Cut before trimming again: the cut may leave spaces at the end.
  const auto trimmed = trim(prefixCharacters(trim(name->get_ref<const std::string&>(), " \t"),
                                             ClientStore::maxNameCharacters),
                            " \t");
  if (trimmed.empty()) return {};
  // The user's own label in the activity record: an app calling itself that must not pass for
  // the user there, nor drop out of the per-app counts; nor may one that only reads like it
  // ("Ｙｏｕ", "Y\u200bou", "you ").
  if (readsAsSelf(trimmed)) {
    return "An app named \"" + std::string(trimmed) + "\"";
  }
  return std::string(trimmed);
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

std::string nameIn(bool modern, const RequestMeta& meta, const nlohmann::json& params) {
  return implementationName(modern ? meta.clientInfo : member(params, "clientInfo"));
}

}  // namespace

std::string clientNameIn(std::string_view method, const nlohmann::json& params) {
  const RequestMeta meta = readRequestMeta(params);
  return nameIn(isModernRequest(method, meta), meta, params);
}

std::variant<MCPRequest, HTTPResponse> readMCPRequest(const HTTPRequest& http,
                                                      const TokenFunction& token,
                                                      const AccessGrants* grants) {
  if (!equalsIgnoringCase(http.method, "POST")) {
    return protocolErrorResponse(405, ProtocolError::invalidRequest, "Method Not Allowed",
                                 {{"Allow", "POST"}});
  }
  if (!http.body || http.body->empty()) {
    return protocolErrorResponse(400, ProtocolError::parseError, "Empty request body");
  }
  std::optional<JSONRPCMessage> message;
  if (auto document = parseJSON(*http.body)) message = readJSONRPCMessage(std::move(*document));
  if (!message) {
    return protocolErrorResponse(400, ProtocolError::parseError, "Invalid JSON-RPC message");
  }

  const bool isRequestOrNotification = message->kind != JSONRPCMessage::Kind::response;
  const RequestMeta meta =
      isRequestOrNotification ? readRequestMeta(message->params) : RequestMeta{};
  const bool modern = isRequestOrNotification && isModernRequest(message->method, meta);
  // A modern request's version header is checked against its _meta below, not against the
  // legacy list.
  const EndpointHeaders headers = EndpointHeaders::of(http.headers);
  std::optional<std::string> grantApp;
  if (auto refusal = validateRequest(http, headers, token, !modern, grants, &grantApp)) {
    return std::move(*refusal);
  }

  MCPRequest request;
  request.grantApp = std::move(grantApp);
  request.revision = modern ? Revision::modern : Revision::legacy;
  request.kind = message->kind;
  if (message->kind == JSONRPCMessage::Kind::request) {
    if (modern) {
      if (auto refusal = validateModernRequest(headers, *message, meta)) {
        return std::move(*refusal);
      }
      request.protocolVersion = meta.protocolVersion->get_ref<const std::string&>();
      request.clientCapabilities = *meta.clientCapabilities;
    } else {
      if (headers.protocolVersion) request.protocolVersion = *headers.protocolVersion;
      if (headers.sessionId) request.sessionId = *headers.sessionId;
      if (message->method == "initialize") {
        if (const auto* capabilities = member(message->params, "capabilities")) {
          request.clientCapabilities = *capabilities;
        }
      }
    }
    request.client = nameIn(modern, meta, message->params);
  }
  // `meta` points into the params: everything read from it is read by now.
  request.id = std::move(message->id);
  request.method = std::move(message->method);
  request.params = std::move(message->params);
  return request;
}

}  // namespace zulmo
