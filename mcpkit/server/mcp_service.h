#pragma once
// MCPService: the MCP endpoint. handle() takes one HTTP request (from the loopback listener or the
// relay tunnel) and gives its response: the stateless streamable-HTTP transport, the validation
// pipeline, and the JSON-RPC server. Both protocol eras share the endpoint: legacy requests
// (initialize, ping, tools/list, tools/call at 2025-11-25 and older) and modern ones at 2026-07-28
// (server/discover, tools/list, tools/call, each with its version and client in `_meta`; see
// modern_request.h).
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
#include "mcpkit/server/http_message.h"
#include "mcpkit/server/request_validation.h"

namespace zulmo {

class AuditLog;
class ClientStore;
class UsageStore;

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

  // The client's name in a request body: the clientInfo of an initialize body, or of a modern
  // request's `_meta` ("io.modelcontextprotocol/clientInfo"); trimmed of spaces and tabs and cut
  // to ClientStore::maxNameCharacters, else "An app". A name that is the user's own label in the
  // activity record ("You", in any letter case) becomes: An app named "You".
  static std::string clientName(const std::optional<std::string>& body);

 private:
  struct Exchange {
    bool modern = false;
    std::string client;  // who is calling, once the request passed the checks
    bool granted = false;  // through an OAuth grant: client is the grant's app
  };
  Task<HTTPResponse> transport(const HTTPRequest& request, Exchange& exchange);
  Task<nlohmann::json> dispatch(const struct JSONRPCMessage& message);
  Task<HTTPResponse> dispatchModern(const struct JSONRPCMessage& message,
                                    const std::string& client);
  struct CallOutcome {
    ToolResult result;
    bool unknownTool = false;  // refused because no provider has a tool of that name
  };
  // `client` names who is calling; without it the call goes to lastClient.
  Task<CallOutcome> callTool(const nlohmann::json& params,
                             std::optional<std::string> client = std::nullopt);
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

  mutable std::mutex mutex_;
  bool started_ = false;
  bool everStarted_ = false;
  bool terminated_ = false;
  std::int64_t inFlight_ = 0;
};

}  // namespace zulmo
