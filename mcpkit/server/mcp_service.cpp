#include "mcpkit/server/mcp_service.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/call_refusal.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/json_text.h"
#include "mcpkit/server/json_rpc.h"
#include "mcpkit/server/modern_request.h"
#include "mcpkit/stores/client_store.h"

namespace zulmo {
namespace {

// A failure inside a handler that is not itself a protocol error.
struct HandlerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The trimmed and cut name of an Implementation object ({"name": ..., "version": ...}).
std::string implementationName(const nlohmann::json* info) {
  std::string unknown(ClientStore::unknownName);
  if (!info || !info->is_object()) return unknown;
  auto name = info->find("name");
  if (name == info->end() || !name->is_string()) return unknown;
  // Cut before trimming again: the cut may leave spaces at the end.
  const auto trimmed = trim(prefixCharacters(trim(name->get_ref<const std::string&>(), " \t"),
                                             ClientStore::maxNameCharacters),
                            " \t");
  if (trimmed.empty()) return unknown;
  // The user's own label in the activity record: an app calling itself that must not pass for
  // the user there, nor drop out of the per-app counts.
  if (equalsIgnoringASCIICase(trimmed, AuditLog::selfClient)) {
    return "An app named \"" + std::string(trimmed) + "\"";
  }
  return std::string(trimmed);
}

const nlohmann::json* member(const nlohmann::json* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it != object->end() ? &*it : nullptr;
}

// A modern request names its client in `_meta`; an initialize body in params.clientInfo.
std::string clientNameOf(std::string_view method, const nlohmann::json& params) {
  if (isModernRequest(method, params)) {
    return implementationName(member(requestMeta(params), kMetaClientInfo));
  }
  return implementationName(member(&params, "clientInfo"));
}

nlohmann::json serverInfoMeta() {
  return {{kMetaServerInfo,
           {{"name", MCPService::serverName}, {"version", MCPService::serverVersion}}}};
}

// The same, as every modern reply writes it.
const std::string& serverInfoMetaText() {
  static const std::string text = dumpJSON(serverInfoMeta());
  return text;
}

// The tools/call reply to `id`, as dumpJSON(jsonRPCResult(id, result.toJSON())) writes it, with
// "_meta" and "resultType" for `modern`. Written straight from the result's texts rather than
// through a JSON tree: a list of notes is megabytes, and would be copied and escaped twice.
std::string callReply(const nlohmann::json& id, const ToolResult& result, bool modern) {
  std::size_t size = 160;
  for (const auto& item : result.content) size += item.text.size() + item.text.size() / 8 + 32;
  std::string reply;
  reply.reserve(size);
  reply += R"({"id":)";
  reply += dumpJSON(id);
  reply += R"(,"jsonrpc":"2.0","result":{)";
  if (modern) {
    reply += R"("_meta":)";
    reply += serverInfoMetaText();
    reply += ',';
  }
  reply += R"("content":[)";
  for (std::size_t i = 0; i < result.content.size(); ++i) {
    if (i > 0) reply += ',';
    reply += R"({"text":)";
    appendJSONString(reply, result.content[i].text);
    reply += R"(,"type":"text"})";
  }
  reply += ']';
  if (result.isError) reply += *result.isError ? R"(,"isError":true)" : R"(,"isError":false)";
  if (modern) reply += R"(,"resultType":"complete")";
  reply += "}}";
  return reply;
}

}  // namespace

std::string LastClient::get() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

void LastClient::set(std::string name) {
  std::lock_guard lock(mutex_);
  stored_ = std::move(name);
}

MCPService::MCPService(std::shared_ptr<const ToolRegistry> registry, TokenFunction token,
                       MCPServiceStores stores, std::function<bool()> paused,
                       std::function<void(const ServerEvent&)> onEvent, NowFunction now)
    : registry_(std::move(registry)),
      token_(std::move(token)),
      stores_(std::move(stores)),
      paused_(std::move(paused)),
      onEvent_(std::move(onEvent)),
      now_(std::move(now)) {
  // The usage counts follow the record, so that they can be rebuilt exactly after a crash.
  if (stores_.usage && stores_.audit) {
    stores_.audit->setAppendObserver([usage = std::weak_ptr<UsageStore>(stores_.usage)](
                                         const AuditEntry& entry, std::uint64_t end) {
      if (auto store = usage.lock()) store->auditAppended(entry, end);
    });
  }
}

void MCPService::start() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  if (everStarted_) throw std::runtime_error("Transport already started");
  started_ = everStarted_ = true;
}

void MCPService::stop() {
  std::lock_guard lock(mutex_);
  if (!started_) return;
  started_ = false;
  terminated_ = true;
}

void MCPService::report(const ServerEvent& event) {
  if (onEvent_) onEvent_(event);
}

std::string MCPService::clientName(const std::optional<std::string>& body) {
  if (!body) return std::string(ClientStore::unknownName);
  const auto document = parseJSON(*body);
  if (!document) return std::string(ClientStore::unknownName);
  const auto* params = member(&*document, "params");
  const auto* method = member(&*document, "method");
  if (params && method && method->is_string()) {
    return clientNameOf(method->get_ref<const std::string&>(), *params);
  }
  return implementationName(member(params, "clientInfo"));
}

Task<HTTPResponse> MCPService::handle(HTTPRequest request) {
  {
    std::lock_guard lock(mutex_);
    report(ServerEvent::inFlight(++inFlight_));
  }
  Exchange exchange;
  HTTPResponse response = co_await transport(request, exchange);
  if (response.status == 200) {
    const std::string name =
        exchange.client.empty() ? std::string(ClientStore::unknownName) : exchange.client;
    // A modern request names itself on every call; lastClient stands in for the legacy calls
    // that do not.
    // A grant's app is named by its token on every call.
    if (!exchange.modern && !exchange.granted && name != ClientStore::unknownName) {
      lastClient_.set(name);
    }
    if (stores_.clients) {
      ClientStore& clients = *stores_.clients;
      const TimePoint now = now_();
      // A known name only changes memory (the file follows within a second); a new one is
      // written before it is announced: once per app, inline.
      if (clients.markSeen(name, now)) {
        std::lock_guard lock(mutex_);
        report(ServerEvent::newClient(name));
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    report(ServerEvent::inFlight(--inFlight_));
  }
  co_return response;
}

Task<HTTPResponse> MCPService::transport(const HTTPRequest& request, Exchange& exchange) {
  bool terminated;
  {
    std::lock_guard lock(mutex_);
    terminated = terminated_;
  }
  if (terminated) {
    co_return protocolErrorResponse(404, ProtocolError::invalidRequest,
                                    "Not Found: Transport has been terminated");
  }
  if (!equalsIgnoringCase(request.method, "POST")) {
    co_return protocolErrorResponse(405, ProtocolError::invalidRequest, "Method Not Allowed",
                                    {{"Allow", "POST"}});
  }
  if (!request.body || request.body->empty()) {
    co_return protocolErrorResponse(400, ProtocolError::parseError, "Empty request body");
  }
  std::optional<JSONRPCMessage> message;
  if (auto document = parseJSON(*request.body)) message = readJSONRPCMessage(std::move(*document));
  if (!message) {
    co_return protocolErrorResponse(400, ProtocolError::parseError, "Invalid JSON-RPC message");
  }
  exchange.modern = message->kind != JSONRPCMessage::Kind::response &&
                    isModernRequest(message->method, message->params);
  // A modern request's version header is checked against its _meta below, not against the
  // legacy list.
  std::optional<std::string> grantApp;
  if (auto refusal =
          validateRequest(request, token_, !exchange.modern, stores_.grants.get(), grantApp)) {
    co_return std::move(*refusal);
  }
  if (message->kind != JSONRPCMessage::Kind::request) co_return HTTPResponse::accepted();
  // A call with a grant's token is the grant's app, whatever the client calls itself.
  exchange.granted = grantApp.has_value();
  exchange.client = grantApp ? std::move(*grantApp) : clientNameOf(message->method, message->params);

  if (exchange.modern) {
    if (auto refusal = validateModernRequest(request, *message)) co_return std::move(*refusal);
    std::optional<HTTPResponse> answer;
    try {
      answer = co_await dispatchModern(*message, exchange.client);
    } catch (const std::exception& error) {
      answer = HTTPResponse::data(
          dumpJSON(jsonRPCError(message->id, ProtocolError::internalError, error.what())));
    }
    co_return std::move(*answer);
  }

  // The largest reply and a fixed one: written from text made once, not rebuilt per request.
  if (message->method == "tools/list") {
    co_return HTTPResponse::data(listToolsReply(message->id, false));
  }

  if (message->method == "tools/call") {
    std::string reply;
    try {
      const auto client =
          exchange.granted ? std::optional<std::string>(exchange.client) : std::nullopt;
      reply = callReply(message->id, (co_await callTool(message->params, client)).result, false);
    } catch (const std::exception& error) {
      reply = dumpJSON(jsonRPCError(message->id, ProtocolError::internalError, error.what()));
    }
    co_return HTTPResponse::data(std::move(reply));
  }

  nlohmann::json reply;
  try {
    reply = co_await dispatch(*message);
  } catch (const std::exception& error) {
    reply = jsonRPCError(message->id, ProtocolError::internalError, error.what());
  }
  co_return HTTPResponse::data(dumpJSON(reply));
}

Task<HTTPResponse> MCPService::dispatchModern(const JSONRPCMessage& message,
                                              const std::string& client) {
  const auto& method = message.method;
  if (method == "tools/list") co_return HTTPResponse::data(listToolsReply(message.id, true));
  if (method == "server/discover") {
    co_return HTTPResponse::data(dumpJSON(jsonRPCResult(message.id, discoverResult())));
  }
  if (method == "tools/call") {
    CallOutcome outcome;
    try {
      outcome = co_await callTool(message.params, client);
    } catch (const HandlerError& error) {
      co_return HTTPResponse::data(
          dumpJSON(jsonRPCError(message.id, ProtocolError::invalidParams, error.what())));
    }
    // This revision answers an unknown tool with a protocol error (still in the activity
    // record); the legacy one keeps the refusal as a tool result.
    if (outcome.unknownTool) {
      co_return HTTPResponse::data(
          dumpJSON(jsonRPCError(message.id, ProtocolError::invalidParams,
                                "Unknown tool: " + message.params.at("name").get<std::string>())));
    }
    co_return HTTPResponse::data(callReply(message.id, outcome.result, true));
  }
  // Also initialize, ping and the other methods this revision removed.
  co_return jsonRPCErrorResponse(
      404, message.id,
      protocolErrorObject(ProtocolError::methodNotFound, "Unknown method: " + method));
}

Task<nlohmann::json> MCPService::dispatch(const JSONRPCMessage& message) {
  const auto& method = message.method;
  if (method == "initialize") {
    co_return jsonRPCResult(message.id, initializeResult(message.params));
  }
  if (method == "ping") co_return jsonRPCResult(message.id, nlohmann::json::object());
  co_return jsonRPCError(message.id, ProtocolError::methodNotFound, "Unknown method: " + method);
}

nlohmann::json MCPService::initializeResult(const nlohmann::json& params) const {
  if (!params.is_object()) throw HandlerError("The initialize parameters are missing.");
  auto requested = params.find("protocolVersion");
  if (requested == params.end() || !requested->is_string()) {
    throw HandlerError("The initialize parameters have no protocolVersion.");
  }
  std::string_view version = kLatestProtocolVersion;
  for (auto supported : kSupportedProtocolVersions) {
    if (supported == requested->get_ref<const std::string&>()) version = supported;
  }
  return {{"protocolVersion", version},
          {"capabilities", {{"tools", {{"listChanged", true}}}}},
          {"serverInfo", {{"name", serverName}, {"version", serverVersion}}},
          {"instructions", instructions}};
}

nlohmann::json MCPService::discoverResult() {
  auto versions = nlohmann::json::array();
  for (auto version : kModernProtocolVersions) versions.push_back(version);
  return {{"resultType", "complete"},
          {"supportedVersions", std::move(versions)},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"instructions", instructions},
          {"ttlMs", discoverTTLMilliseconds},
          {"cacheScope", "public"},
          {"_meta", serverInfoMeta()}};
}

std::string MCPService::listToolsReply(const nlohmann::json& id, bool modern) const {
  // Keys in the order dumpJSON writes them: sorted. Sized once: the tools are most of it.
  static const std::string kModernBeforeTools =
      R"(,"jsonrpc":"2.0","result":{"_meta":)" + serverInfoMetaText() +
      R"(,"cacheScope":"private","resultType":"complete","tools":)";
  static const std::string kModernEnd =
      R"(,"ttlMs":)" + std::to_string(toolsListTTLMilliseconds) + "}}";
  const std::string idText = dumpJSON(id);
  const auto tools = registry_->toolsArrayText();
  constexpr std::string_view kBeforeId = R"({"id":)";
  const std::string_view beforeTools =
      modern ? std::string_view(kModernBeforeTools) : R"(,"jsonrpc":"2.0","result":{"tools":)";
  const std::string_view end = modern ? std::string_view(kModernEnd) : "}}";
  std::string reply;
  reply.reserve(kBeforeId.size() + idText.size() + beforeTools.size() + tools->size() + end.size());
  reply += kBeforeId;
  reply += idText;
  reply += beforeTools;
  reply += *tools;
  reply += end;
  return reply;
}

Task<MCPService::CallOutcome> MCPService::callTool(const nlohmann::json& params,
                                                   std::optional<std::string> client) {
  if (!params.is_object()) throw HandlerError("The tools/call parameters are missing.");
  auto nameField = params.find("name");
  if (nameField == params.end() || !nameField->is_string()) {
    throw HandlerError("The tools/call parameters have no tool name.");
  }
  const std::string name = nameField->get<std::string>();
  JSONObject arguments;
  if (auto field = params.find("arguments"); field != params.end() && !field->is_null()) {
    if (!field->is_object()) throw HandlerError("The tool arguments are not an object.");
    arguments = *JSONValue::fromJSON(*field).objectValue();
  }

  CallOutcome outcome;
  ToolResult& result = outcome.result;
  std::optional<std::string> snapshot;
  ToolProvider* provider = registry_->route(name);
  if (paused_ && paused_()) {
    result = ToolResult::failure(std::string(pausedMessage));
  } else if (provider == nullptr) {
    result = ToolResult::failure(unknownToolRefusal(name));
    outcome.unknownTool = true;
  } else if (registry_->isDisabled(name)) {
    result = ToolResult::failure(disabledToolRefusal(name));
  } else {
    if (stores_.usage) {
      UsageStore& usage = *stores_.usage;
      const TimePoint now = now_();
      // A write into the page cache of a file kept open: cheaper than a hop to another thread.
      usage.record(name, now);
    }
    try {
      // Asked first: an integration the user has not allowed is neither read nor changed. Made
      // outside the co_await: g++ 12 destroys temporaries of a co_await twice.
      auto admission = provider->admit(client ? *client : lastClient_.get());
      if (auto refusal = co_await std::move(admission)) {
        result = ToolResult::failure(std::move(*refusal));
      } else {
        snapshot = co_await provider->snapshot(name, arguments);
        result = co_await provider->call(name, arguments);
      }
    } catch (const std::exception& error) {
      // Providers report failures as results; one that throws anyway is still audited.
      std::string message = "Zulmo could not finish \"" + name + "\": " + error.what();
      if (!message.ends_with('.')) message += '.';
      result = ToolResult::failure(std::move(message));
    }
    if (result.failed()) snapshot.reset();
  }
  if (stores_.audit) {
    stores_.audit->record(client ? *client : lastClient_.get(), name, arguments, result, snapshot);
  }
  co_return outcome;
}

}  // namespace zulmo
