#pragma once
// ToolProvider: the interface of every integration.
//
// Every operation may suspend and may be entered for several requests at once; a provider must
// tolerate concurrent calls. Operations run on the caller's executor; a provider moves blocking
// work to the blocking pool (platform/blocking.h) itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/core/integration_access.h"
#include "mcpkit/core/json_value.h"
#include "mcpkit/core/permission_state.h"
#include "mcpkit/core/task.h"
#include "mcpkit/core/tool.h"

namespace zulmo {

class ToolProvider {
 public:
  virtual ~ToolProvider() = default;

  // The integration id, one lower-case word ("health", "reminders").
  virtual std::string name() const = 0;
  // The tools in the order tools/list shows them; read once when the server starts.
  virtual std::vector<ToolDefinition> tools() const = 0;
  // Never throws: every problem, an unknown name included, is a ToolResult::failure.
  virtual Task<ToolResult> call(std::string name, JSONObject arguments) = 0;
  // UTF-8 JSON bytes describing what the coming call will change, or nothing. Never throws.
  virtual Task<std::optional<std::string>> snapshot(std::string tool, JSONObject arguments);
  // Restores the state a snapshot describes and returns a short message for the user. Throws an
  // exception whose what() is shown to the user; the default throws AuditError::cannotUndo.
  virtual Task<std::string> undo(std::string tool, std::string snapshot);
  // Read without asking the user.
  virtual Task<PermissionState> permissionState() = 0;
  // Asks where the system allows it; the default gives permissionState() unchanged.
  virtual Task<PermissionState> requestPermission();
  // The consent this integration asks the user for, as the settings pages show it; null (the
  // default) when its tools need none. Lives as long as the provider.
  virtual IntegrationAccess* access() { return nullptr; }
  // Asked before every tool call from `client` (the app's name): nothing when the call may go on,
  // else the refusal the call fails with. May ask the user and wait for the answer. The default
  // lets every call through.
  virtual Task<std::optional<std::string>> admit(std::string client);

  std::vector<std::string> toolNames() const;

  // "Unknown tool \"{name}\"."
  static ToolResult unknownTool(std::string_view name);
};

}  // namespace zulmo
