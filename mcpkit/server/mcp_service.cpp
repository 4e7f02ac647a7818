/*
 * Serves the MCP endpoint. Each HTTP request is read once by readMCPRequest, given a caller by
 * whoIsAsking, answered by dispatch as an Outcome, turned into a reply for its revision by shape,
 * and, on a 200 reply only, acknowledged. handle wraps serve to report the in-flight count before
 * and after, under mutex_, which also guards the started and terminated flags. callTool checks
 * pause, routing and disabling before admission, snapshot and call, and audits every call that
 * gets past its parameter checks. The tools/call and tools/list replies are joined as text in
 * dumpJSON's sorted key order rather than built as JSON trees.
 */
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
#include "mcpkit/server/mcp_request.h"
#include "mcpkit/server/modern_request.h"
#include "mcpkit/stores/client_store.h"

namespace zulmo {
namespace {

// A failure inside a handler that is not itself a protocol error.
struct HandlerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Built on every call; discoverResult puts this tree in its reply, and serverInfoMetaText caches
// its text.
nlohmann::json serverInfoMeta() {
  return {{kMetaServerInfo,
           {{"name", MCPService::serverName}, {"version", MCPService::serverVersion}}}};
}

// The same, as every modern reply writes it.
const std::string& serverInfoMetaText() {
  // A function-local static is initialised once, thread-safely, on first use. Its inputs are
  // compile-time constants, so the cached text cannot go stale.
  static const std::string text = dumpJSON(serverInfoMeta());
  return text;
}

// The tools/call reply to `id`, as dumpJSON(jsonRPCResult(id, result.toJSON())) writes it, with
// "_meta" and "resultType" for `modern`. Written straight from the result's texts rather than
// through a JSON tree: a list of notes is megabytes, and would be copied and escaped twice.
std::string callReply(const nlohmann::json& id, const ToolResult& result, bool modern) {
  // Reserves an estimate so the reply is not reallocated while it grows: 160 bytes for the fixed
  // fields, and for each item its text, an eighth more for escapes, and 32 for the item's wrapper.
  // One 800-byte text gives 160 + 800 + 100 + 32 = 1092. Too low an estimate only costs a
  // reallocation.
  std::size_t size = 160;
  for (const auto& item : result.content) size += item.text.size() + item.text.size() / 8 + 32;
  std::string reply;
  reply.reserve(size);
  // Keys go in sorted order (id, jsonrpc, result; then _meta, content, isError, resultType) so
  // that the text matches what dumpJSON writes for the same tree.
  reply += R"({"id":)";
  // Going through dumpJSON quotes a string id and writes an integer id bare.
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
    // Writes the text as a JSON string onto the end of reply, with no intermediate copy of a large
    // text.
    appendJSONString(reply, result.content[i].text);
    reply += R"(,"type":"text"})";
  }
  reply += ']';
  // isError is optional: when it is unset the key is left out, whereas false is written.
  if (result.isError) reply += *result.isError ? R"(,"isError":true)" : R"(,"isError":false)";
  if (modern) reply += R"(,"resultType":"complete")";
  reply += "}}";
  return reply;
}

}  // namespace

// Returns a copy, so the caller keeps its value even if another thread sets a new name right
// after.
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
    // The observer holds only a weak_ptr, so the audit log does not keep the usage store alive.
    stores_.audit->setAppendObserver([usage = std::weak_ptr<UsageStore>(stores_.usage)](
                                         const AuditEntry& entry, std::uint64_t end) {
      // Once the usage store is gone, appended entries are no longer counted.
      if (auto store = usage.lock()) store->auditAppended(entry, end);
    });
  }
}

// Only the first start takes effect. A repeat while running does nothing, and a start after stop
// throws because everStarted_ stays true.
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
  // terminated_ is never cleared, so serve answers every later request with 404.
  terminated_ = true;
}

// Callers hold mutex_, so onEvent_ runs under the lock and events arrive in the order their
// changes were made.
void MCPService::report(const ServerEvent& event) {
  if (onEvent_) onEvent_(event);
}

// Parses the raw body on its own, apart from the front door. A missing, unparsable or non-object
// body, or one that gives no name, yields ClientStore::unknownName. A method that is not a string
// is passed on as empty.
std::string MCPService::clientName(const std::optional<std::string>& body) {
  std::string name;
  if (body) {
    if (const auto document = parseJSON(*body); document && document->is_object()) {
      const auto method = document->find("method");
      const auto params = document->find("params");
      name = clientNameIn(method != document->end() && method->is_string()
                              ? std::string_view(method->get_ref<const std::string&>())
                              : std::string_view(),
                          params != document->end() ? *params : nlohmann::json());
    }
  }
  return name.empty() ? std::string(ClientStore::unknownName) : name;
}

Task<HTTPResponse> MCPService::handle(HTTPRequest request) {
  {
    std::lock_guard lock(mutex_);
    // The count changes and is reported in one critical section. Two overlapping requests
    // therefore report 1, 2, 1, 0 in that order.
    report(ServerEvent::inFlight(++inFlight_));
  }
  HTTPResponse response = co_await serve(request);
  {
    std::lock_guard lock(mutex_);
    report(ServerEvent::inFlight(--inFlight_));
  }
  co_return response;
}

Task<HTTPResponse> MCPService::serve(const HTTPRequest& http) {
  bool terminated;
  {
    std::lock_guard lock(mutex_);
    // The flag is copied under the lock and tested outside it, so the lock is not held across a
    // co_await. Requests already past this check are not affected by a later stop.
    terminated = terminated_;
  }
  if (terminated) {
    co_return protocolErrorResponse(404, ProtocolError::invalidRequest,
                                    "Not Found: Transport has been terminated");
  }
  auto read = readMCPRequest(http, token_, stores_.grants.get());
  // A front-door refusal is returned as it is, with no caller lookup and no acknowledgement.
  if (auto* refusal = std::get_if<HTTPResponse>(&read)) co_return std::move(*refusal);
  const MCPRequest& request = std::get<MCPRequest>(read);
  // Notifications and responses are answered 202 without being dispatched.
  if (request.kind != JSONRPCMessage::Kind::request) co_return HTTPResponse::accepted();

  const Caller caller = whoIsAsking(request);
  Outcome outcome;
  try {
    // HandlerError derives from std::runtime_error, so it must be caught first. In the other order
    // every parameter problem would become a failure.
    outcome = co_await dispatch(request, caller);
  } catch (const HandlerError& error) {
    outcome = {Outcome::Kind::badParams, {}, {}, error.what()};
  } catch (const std::exception& error) {
    outcome = {Outcome::Kind::failure, {}, {}, error.what()};
  }
  HTTPResponse response = shape(request, outcome);
  // The modern unknown-method reply carries 404, so it marks no caller as seen.
  if (response.status == 200) acknowledge(request, caller, outcome, response);
  co_return response;
}

MCPService::Caller MCPService::whoIsAsking(const MCPRequest& request) {
  // A grant's token names its app, whatever the client calls itself.
  if (request.grantApp) return {*request.grantApp, true};
  if (!request.client.empty()) return {request.client, true};
  // A modern request that gives no name never borrows a session's name or LastClient's name, and
  // it stays unnamed.
  if (request.modern()) return {std::string(ClientStore::unknownName), false};
  if (request.sessionId) {
    // A legacy session id that sessions_ does not know falls through to LastClient.
    if (auto name = sessions_.name(*request.sessionId)) return {std::move(*name), true};
  }
  // named is false, so acknowledge does nothing for this caller.
  return {lastClient_.get(), false};
}

Task<MCPService::Outcome> MCPService::dispatch(const MCPRequest& request, const Caller& caller) {
  const auto& method = request.method;
  if (method == "tools/call") co_return co_await callTool(request.params, caller.name);
  if (method == "tools/list") co_return Outcome{Outcome::Kind::toolList, {}, {}, {}};
  // tools/call and tools/list are served in both revisions. Only modern requests get
  // server/discover, and only legacy requests get initialize and ping.
  if (request.modern()) {
    if (method == "server/discover")
      co_return Outcome{Outcome::Kind::result, discoverResult(), {}, {}};
  } else {
    if (method == "initialize") {
      co_return Outcome{Outcome::Kind::result, initializeResult(request.params), {}, {}};
    }
    if (method == "ping")
      co_return Outcome{Outcome::Kind::result, nlohmann::json::object(), {}, {}};
  }
  // Also initialize and ping in the modern revision, which removed them.
  co_return Outcome{Outcome::Kind::unknownMethod, {}, {}, "Unknown method: " + method};
}

// Outcome is taken by value so that its result tree can be moved into the reply.
HTTPResponse MCPService::shape(const MCPRequest& request, Outcome outcome) const {
  const bool modern = request.modern();
  const auto& id = request.id;
  switch (outcome.kind) {
    case Outcome::Kind::result:
      return HTTPResponse::data(dumpJSON(jsonRPCResult(id, std::move(outcome.result))));
    case Outcome::Kind::toolList:
      return HTTPResponse::data(listToolsReply(id, modern));
    case Outcome::Kind::toolResult:
      return HTTPResponse::data(callReply(id, outcome.tool, modern));
    case Outcome::Kind::unknownTool:
      // The modern revision answers an unknown tool with a protocol error (still in the activity
      // record); the legacy one keeps the refusal as a tool result.
      if (!modern) return HTTPResponse::data(callReply(id, outcome.tool, false));
      // params has a string "name" here: callTool only sets unknownTool after it has checked that.
      return HTTPResponse::data(dumpJSON(jsonRPCError(
          id, ProtocolError::invalidParams,
          "Unknown tool: " + request.params.at("name").get_ref<const std::string&>())));
    case Outcome::Kind::badParams:
      // The same parameter problem is reported as invalidParams to a modern client and as
      // internalError to a legacy one.
      return HTTPResponse::data(dumpJSON(
          jsonRPCError(id, modern ? ProtocolError::invalidParams : ProtocolError::internalError,
                       outcome.detail)));
    case Outcome::Kind::failure:
      return HTTPResponse::data(
          dumpJSON(jsonRPCError(id, ProtocolError::internalError, outcome.detail)));
    case Outcome::Kind::unknownMethod:
      if (modern) {
        // A modern client gets an HTTP 404 carrying the JSON-RPC error; a legacy client gets the
        // error in an ordinary reply.
        return jsonRPCErrorResponse(
            404, id, protocolErrorObject(ProtocolError::methodNotFound, outcome.detail));
      }
      return HTTPResponse::data(
          dumpJSON(jsonRPCError(id, ProtocolError::methodNotFound, outcome.detail)));
  }
  // Reached only if kind holds a value outside the enumerators.
  return HTTPResponse::data(dumpJSON(jsonRPCError(id, ProtocolError::internalError, "")));
}

void MCPService::acknowledge(const MCPRequest& request, const Caller& caller,
                             const Outcome& outcome, HTTPResponse& response) {
  // An unnamed caller changes nothing: no LastClient update, no session, no seen mark. A legacy
  // initialize that gives no name therefore gets no session header.
  if (!caller.named) return;
  if (!request.modern() && request.method == "initialize") {
    // Session-less apps of this revision are credited to the last one that named itself; a
    // grant's app is named by its token at every call instead.
    if (!request.grantApp) lastClient_.set(caller.name);
    if (outcome.kind == Outcome::Kind::result) {
      // A session is opened only when initialize gave a result; the header carries the id that
      // sessions_.open returns.
      response.headers.emplace_back(sessionHeader, sessions_.open(caller.name));
    }
  }
  if (stores_.clients) {
    // A known name only changes memory (the file follows within a second); a new one is written
    // before it is announced: once per app, inline.
    if (stores_.clients->markSeen(caller.name, now_())) {
      // The lock is taken because report expects mutex_ to be held, as it is for the in-flight
      // reports.
      std::lock_guard lock(mutex_);
      report(ServerEvent::newClient(caller.name));
    }
  }
}

nlohmann::json MCPService::initializeResult(const nlohmann::json& params) const {
  // A HandlerError thrown here becomes a badParams reply in serve.
  if (!params.is_object()) throw HandlerError("The initialize parameters are missing.");
  auto requested = params.find("protocolVersion");
  if (requested == params.end() || !requested->is_string()) {
    throw HandlerError("The initialize parameters have no protocolVersion.");
  }
  // The requested version is echoed if it is in kSupportedProtocolVersions. Any other version
  // falls back to kLatestProtocolVersion rather than being refused.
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
  // Only the modern versions are listed; legacy clients negotiate in initialize instead.
  for (auto version : kModernProtocolVersions) versions.push_back(version);
  // ttlMs is 3'600'000, which is one hour, and cacheScope is public because the answer does not
  // depend on the user.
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
  // Taken once, so that the size and the append below see the same text.
  const auto tools = registry_->toolsArrayText();
  constexpr std::string_view kBeforeId = R"({"id":)";
  const std::string_view beforeTools =
      modern ? std::string_view(kModernBeforeTools) : R"(,"jsonrpc":"2.0","result":{"tools":)";
  const std::string_view end = modern ? std::string_view(kModernEnd) : "}}";
  std::string reply;
  // The exact size is reserved, so the reply takes a single allocation.
  reply.reserve(kBeforeId.size() + idText.size() + beforeTools.size() + tools->size() + end.size());
  reply += kBeforeId;
  reply += idText;
  reply += beforeTools;
  reply += *tools;
  reply += end;
  return reply;
}

Task<MCPService::Outcome> MCPService::callTool(const nlohmann::json& params,
                                               const std::string& client) {
  // Parameter errors throw before anything is recorded, so a malformed call leaves no usage or
  // audit entry.
  if (!params.is_object()) throw HandlerError("The tools/call parameters are missing.");
  auto nameField = params.find("name");
  if (nameField == params.end() || !nameField->is_string()) {
    throw HandlerError("The tools/call parameters have no tool name.");
  }
  const std::string name = nameField->get<std::string>();
  JSONObject arguments;
  // null arguments count as absent and leave an empty object.
  if (auto field = params.find("arguments"); field != params.end() && !field->is_null()) {
    if (!field->is_object()) throw HandlerError("The tool arguments are not an object.");
    arguments = *JSONValue::fromJSON(*field).objectValue();
  }

  Outcome outcome{Outcome::Kind::toolResult, {}, {}, {}};
  ToolResult& result = outcome.tool;
  std::optional<std::string> snapshot;
  ToolProvider* provider = registry_->route(name);
  // The checks run in this order: paused, unknown tool, disabled. A call to an unknown tool while
  // paused is therefore an ordinary toolResult, not unknownTool.
  if (paused_ && paused_()) {
    result = ToolResult::failure(std::string(pausedMessage));
  } else if (provider == nullptr) {
    result = ToolResult::failure(unknownToolRefusal(name));
    outcome.kind = Outcome::Kind::unknownTool;
  } else if (registry_->isDisabled(name)) {
    result =
        ToolResult::failure(registry_->disabledRefusal(name).value_or(disabledToolRefusal(name)));
  } else {
    if (stores_.usage) {
      UsageStore& usage = *stores_.usage;
      // Usage is recorded before admission, so refused and failing calls are counted as well.
      const TimePoint now = now_();
      // A write into the page cache of a file kept open: cheaper than a hop to another thread.
      usage.record(name, now);
    }
    try {
      // Asked first: an integration the user has not allowed is neither read nor changed. Made
      // outside the co_await: g++ 12 destroys temporaries of a co_await twice.
      auto admission = provider->admit(client);
      if (auto refusal = co_await std::move(admission)) {
        result = ToolResult::failure(std::move(*refusal));
      } else {
        // The snapshot is taken before the call, so it holds the state that the call may change.
        snapshot = co_await provider->snapshot(name, arguments);
        result = co_await provider->call(name, arguments);
      }
    } catch (const std::exception& error) {
      // Providers report failures as results; one that throws anyway is still audited.
      std::string message = "Zulmo could not finish \"" + name + "\": " + error.what();
      // The message always ends with a period, whatever error.what() ends with.
      if (!message.ends_with('.')) message += '.';
      result = ToolResult::failure(std::move(message));
    }
    // A failed call is audited without a snapshot.
    if (result.failed()) snapshot.reset();
  }
  if (stores_.audit) {
    // Every call past the parameter checks is audited, whether it was paused, unknown, disabled,
    // refused or failed.
    stores_.audit->record(client, name, arguments, result, snapshot);
  }
  co_return outcome;
}

}  // namespace zulmo
