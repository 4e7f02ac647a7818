#pragma once
// ServerControllerParts: what a ServerController is built from. Only the code that builds one (the
// app instance, tests) needs this header and the stores and services it names.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/controller_timers.h"
#include "app/relay_link.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/mesh/mesh_discovery.h"
#include "mcpkit/oauth/oauth_server.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/permission_store.h"
#include "mcpkit/stores/settings.h"
#include "mcpkit/stores/token_store.h"

namespace zulmo {

// What the controller is built from. Everything is shared with whoever else needs it (the
// command-line verbs read the same stores).
struct ServerControllerParts {
  std::shared_ptr<Settings> settings;
  std::shared_ptr<ToolRegistry> registry;
  TokenStore tokens{TokenStore::defaultURL()};
  MCPServiceStores stores;  // usage, seen clients, audit log
  // The relay link; null gives NullRelayLink (no relay in this build).
  std::shared_ptr<RelayLink> relay;
  // Timers of the busy hold and the start pause; null gives AsioControllerTimers on the strand.
  std::shared_ptr<ControllerTimers> timers;
  // Posts the "New app connected" notification; called on the strand; may be empty.
  std::function<void(const std::string& clientName)> notifyNewClient;
  // Listen on this port instead of the stored one (the command line's --port; 0 picks a free one).
  std::optional<std::uint16_t> portOverride;
  // Finds and announces nearby computers; null when there is no mDNS in this build or test.
  std::shared_ptr<MeshDiscovery> mesh;
  // The user's answers for the integrations behind the consent gate (reminders, notes); the
  // controller follows every change, whoever made it. Null: none kept.
  std::shared_ptr<PermissionStore> permissions;
  // The OAuth server, owned for the life of the process so that grants and waiting requests
  // outlive a stop and start; null: no OAuth (the access key alone).
  std::shared_ptr<OAuthServer> oauth;
  // Shows "{app} wants to connect to this computer. Its code is 123 456." with Allow and Don't
  // Allow; called on the strand; may be empty. endConnectionRequest takes it down once the
  // request was answered anywhere or ended.
  std::function<void(const PendingApproval& approval)> notifyConnectionRequest;
  std::function<void(const std::string& requestId)> endConnectionRequest;
  // The clock of the usage figures' "today".
  NowFunction now = systemNow;
  // Why the data folder stays readable by other users, found at start; shown with the status.
  std::optional<std::string> folderProblem;
};

}  // namespace zulmo
