#include "mcpkit/server/mcp_service.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/call_refusal.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/server/json_rpc.h"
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

std::string clientNameOf(const nlohmann::json& document) {
  std::string unknown(ClientStore::unknownName);
  if (!document.is_object()) return unknown;
  auto params = document.find("params");
  if (params == document.end() || !params->is_object()) return unknown;
  auto info = params->find("clientInfo");
  if (info == params->end() || !info->is_object()) return unknown;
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
  auto document = parseJSON(*body);
  return document ? clientNameOf(*document) : std::string(ClientStore::unknownName);
}

Task<HTTPResponse> MCPService::handle(HTTPRequest request) {
  {
    std::lock_guard lock(mutex_);
    report(ServerEvent::inFlight(++inFlight_));
  }
  std::optional<nlohmann::json> document;
  HTTPResponse response = co_await transport(request, document);
  if (response.status == 200) {
    const std::string name =
        document ? clientNameOf(*document) : std::string(ClientStore::unknownName);
    if (name != ClientStore::unknownName) lastClient_.set(name);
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

Task<HTTPResponse> MCPService::transport(const HTTPRequest& request,
                                         std::optional<nlohmann::json>& document) {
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
  document = parseJSON(*request.body);
  std::optional<JSONRPCMessage> message;
  if (document) message = readJSONRPCMessage(*document);
  if (!message) {
    document.reset();
    co_return protocolErrorResponse(400, ProtocolError::parseError, "Invalid JSON-RPC message");
  }
  if (auto refusal = validateRequest(request, token_)) {
    document.reset();
    co_return std::move(*refusal);
  }
  if (message->kind != JSONRPCMessage::Kind::request) co_return HTTPResponse::accepted();
  // The largest reply and a fixed one: written from text made once, not rebuilt per request.
  if (message->method == "tools/list") co_return HTTPResponse::data(listToolsReply(message->id));

  nlohmann::json reply;
  try {
    reply = co_await dispatch(*message);
  } catch (const std::exception& error) {
    reply = jsonRPCError(message->id, ProtocolError::internalError, error.what());
  }
  co_return HTTPResponse::data(dumpJSON(reply));
}

Task<nlohmann::json> MCPService::dispatch(const JSONRPCMessage& message) {
  const auto& method = message.method;
  if (method == "initialize") {
    co_return jsonRPCResult(message.id, initializeResult(message.params));
  }
  if (method == "ping") co_return jsonRPCResult(message.id, nlohmann::json::object());
  if (method == "tools/call") {
    nlohmann::json result;
    try {
      result = co_await callTool(message.params);
    } catch (const HandlerError& error) {
      co_return jsonRPCError(message.id, ProtocolError::internalError, error.what());
    }
    co_return jsonRPCResult(message.id, std::move(result));
  }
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

std::string MCPService::listToolsReply(const nlohmann::json& id) const {
  // Keys in the order dumpJSON writes them: sorted. Sized once: the tools are most of it.
  const std::string idText = dumpJSON(id);
  const auto tools = registry_->toolsArrayText();
  constexpr std::string_view kBeforeId = R"({"id":)";
  constexpr std::string_view kBeforeTools = R"(,"jsonrpc":"2.0","result":{"tools":)";
  constexpr std::string_view kEnd = "}}";
  std::string reply;
  reply.reserve(kBeforeId.size() + idText.size() + kBeforeTools.size() + tools->size() +
                kEnd.size());
  reply += kBeforeId;
  reply += idText;
  reply += kBeforeTools;
  reply += *tools;
  reply += kEnd;
  return reply;
}

Task<nlohmann::json> MCPService::callTool(const nlohmann::json& params) {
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

  ToolResult result;
  std::optional<std::string> snapshot;
  ToolProvider* provider = registry_->route(name);
  if (paused_ && paused_()) {
    result = ToolResult::failure(std::string(pausedMessage));
  } else if (provider == nullptr) {
    result = ToolResult::failure(unknownToolRefusal(name));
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
      snapshot = co_await provider->snapshot(name, arguments);
      result = co_await provider->call(name, arguments);
    } catch (const std::exception& error) {
      // Providers report failures as results; one that throws anyway is still audited.
      std::string message = "Zulmo could not finish \"" + name + "\": " + error.what();
      if (!message.ends_with('.')) message += '.';
      result = ToolResult::failure(std::move(message));
    }
    if (result.failed()) snapshot.reset();
  }
  if (stores_.audit) stores_.audit->record(lastClient_.get(), name, arguments, result, snapshot);
  co_return result.toJSON();
}

}  // namespace zulmo
