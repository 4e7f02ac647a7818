/*
 * Gives the optional operations of ToolProvider and IntegrationAccess their defaults, none of
 * which changes anything, and supplies the name list and the unknown-tool failure that every
 * provider shares.
 */
#include "mcpkit/core/tool_provider.h"

#include "mcpkit/core/audit_error.h"

namespace zulmo {

Task<std::optional<std::string>> ToolProvider::snapshot(std::string, JSONObject) {
  co_return std::nullopt;
}

Task<std::string> ToolProvider::undo(std::string tool, std::string) {
  throw AuditError::cannotUndo(tool);
  // This co_return makes undo a coroutine, so the throw above happens in its body and goes to the
  // Task's promise, as any exception in a coroutine body does.
  co_return std::string{};
}

Task<std::vector<std::string>> IntegrationAccess::defaultChoices() {
  co_return std::vector<std::string>{};
}

Task<std::optional<std::string>> IntegrationAccess::refusal() { co_return std::nullopt; }

Task<PermissionState> ToolProvider::requestPermission() { co_return co_await permissionState(); }

Task<std::optional<std::string>> ToolProvider::admit(std::string) { co_return std::nullopt; }

std::vector<std::string> ToolProvider::toolNames() const {
  std::vector<std::string> names;
  for (const auto& tool : tools()) names.push_back(tool.name);
  return names;
}

ToolResult ToolProvider::unknownTool(std::string_view name) {
  return ToolResult::failure("Unknown tool \"" + std::string(name) + "\".");
}

}  // namespace zulmo
