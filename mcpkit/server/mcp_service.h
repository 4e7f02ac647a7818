#pragma once
// MCPService: the MCP endpoint. handle() takes one HTTP request (from the loopback listener or the
// relay tunnel) and gives its response. Both protocol eras share the endpoint: legacy requests
// (initialize, ping, tools/list, tools/call at 2025-11-25 and older) and modern ones at 2026-07-28
// (server/discover, tools/list, tools/call, each with its version and client in `_meta`; see
// modern_request.h).
//
// A request walks forward once: the front door reads it into one MCPRequest (mcp_request.h), the
// caller is named, one dispatch answers it with an Outcome, the reply is shaped for the request's
// revision, and a 200 reply marks its caller seen.
//
// Who is calling: a modern request names itself. A legacy `initialize` names its app and, when it
// does, is answered with an Mcp-Session-Id (CallerSessions) that names the caller of the app's
// later requests; a legacy request without a known session id is credited to the last app that
// initialised (LastClient). Only a request that names its app marks it seen: an unnamed one adds
// no "An app" to the connected apps.
//
// Thread-safety: handle() may run for many requests at once on any executor. The in-flight count,
// the started flag and event reports change under one mutex; tool calls run concurrently and reach
// shared state only through the stores (serial themselves) and LastClient (locked).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/activity/call_refusal.h"
#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/server/access_grants.h"
#include "mcpkit/server/caller_sessions.h"
#include "mcpkit/server/http_message.h"
#include "mcpkit/server/request_validation.h"

namespace zulmo {

class AuditLog;
class ClientStore;
class UsageStore;
struct MCPRequest;

struct ServerEvent {
  enum class Kind { inFlight, newClient };
  Kind kind = Kind::inFlight;
  std::int64_t count = 0;  // inFlight
  std::string name;        // newClient

  static ServerEvent inFlight(std::int64_t count) { return {Kind::inFlight, count, {}}; }
  static ServerEvent newClient(std::string name) { return {Kind::newClient, 0, std::move(name)}; }
  bool operator==(const ServerEvent&) const = default;
};

// The most recently named client, read and written from any thread.
class LastClient {
 public:
  std::string get() const;
  void set(std::string name);

 private:
  mutable std::mutex mutex_;
  std::string stored_ = "An app";
};

struct MCPServiceStores {
  std::shared_ptr<UsageStore> usage;
  std::shared_ptr<ClientStore> clients;
  std::shared_ptr<AuditLog> audit;
  // Apps connected through OAuth: a request may carry one of their access tokens instead of the
  // access key, and is then credited to that app. Null: the key alone.
  std::shared_ptr<const AccessGrants> grants = nullptr;
};

class MCPService {
 public:
  // Read before every tool call.
  static inline const SettingKey<bool> pausedKey{"zulmoPaused", false};
  static constexpr std::string_view pausedMessage = kPausedRefusal;
  static constexpr std::string_view serverName = "Zulmo";
  static constexpr std::string_view serverVersion = "0.1";
  static constexpr std::string_view instructions = "Tools for the computer this server runs on.";

  // `token` is called once per request that reaches the key check; `paused` once per tool call;
  // `onEvent` under the service's lock, so it must not block. Starts nothing.
  MCPService(std::shared_ptr<const ToolRegistry> registry, TokenFunction token,
             MCPServiceStores stores, std::function<bool()> paused,
             std::function<void(const ServerEvent&)> onEvent, NowFunction now = systemNow);

  // A second start after stop() throws "Transport already started".
  void start();
  // Ends the transport: later requests get 404 "Not Found: Transport has been terminated".
  void stop();

  Task<HTTPResponse> handle(HTTPRequest request);

  // How long a 2026-07-28 client may reuse a tools/list answer: none, so that a tool turned off
  // drops out of its next list. Private: the list follows this user's settings.
  static constexpr int toolsListTTLMilliseconds = 0;
  // server/discover only changes with a new Zulmo.
  static constexpr int discoverTTLMilliseconds = 3'600'000;

  // The header that names a legacy app's session.
  static constexpr std::string_view sessionHeader = "Mcp-Session-Id";

  // The client's name in a request body as clientNameIn() reads it (mcp_request.h), else
  // "An app".
  static std::string clientName(const std::optional<std::string>& body);

 private:
  struct Caller {
    std::string name;
    bool named = false;  // the request (or its session) names the app; else the fallback
  };
  // What one dispatch gives, before it is shaped for the request's revision.
  struct Outcome {
    enum class Kind {
      result,
      toolList,
      toolResult,
      unknownTool,
      badParams,
      failure,
      unknownMethod
    };
    Kind kind = Kind::result;
    nlohmann::json result;  // result
    ToolResult tool;        // toolResult, unknownTool
    std::string detail;     // badParams, failure, unknownMethod
  };
  Task<HTTPResponse> serve(const HTTPRequest& http);
  Caller whoIsAsking(const MCPRequest& request);
  Task<Outcome> dispatch(const MCPRequest& request, const Caller& caller);
  HTTPResponse shape(const MCPRequest& request, Outcome outcome) const;
  // After a 200 reply: LastClient, the session of an initialize, the connected apps.
  void acknowledge(const MCPRequest& request, const Caller& caller, const Outcome& outcome,
                   HTTPResponse& response);
  Task<Outcome> callTool(const nlohmann::json& params, const std::string& client);
  // The whole tools/list reply, as dumpJSON(jsonRPCResult(id, {"tools": [...]})) would write it,
  // joined from the registry's tool texts; `modern` adds the 2026-07-28 result fields.
  std::string listToolsReply(const nlohmann::json& id, bool modern) const;
  nlohmann::json initializeResult(const nlohmann::json& params) const;
  static nlohmann::json discoverResult();
  void report(const ServerEvent& event);

  std::shared_ptr<const ToolRegistry> registry_;
  TokenFunction token_;
  MCPServiceStores stores_;
  std::function<bool()> paused_;
  std::function<void(const ServerEvent&)> onEvent_;
  NowFunction now_;
  LastClient lastClient_;
  CallerSessions sessions_;

  mutable std::mutex mutex_;
  bool started_ = false;
  bool everStarted_ = false;
  bool terminated_ = false;
  std::int64_t inFlight_ = 0;
};

}  // namespace zulmo
