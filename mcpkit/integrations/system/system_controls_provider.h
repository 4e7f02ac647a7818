#pragma once
// SystemControlsProvider ("system"): lock the screen, turn the display off, sleep, set the volume,
// mute, switch light or dark appearance, empty the Trash, and (only when the user allows it)
// restart or shut down. Each control goes through the SystemControls port; the Trash through the
// Trash port, on the blocking pool.
//
// No mutable state: calls may overlap. The restart/shutdown switch is asked at every call.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/integrations/system/system_controls.h"

namespace zulmo {

class SystemControlsProvider : public ToolProvider {
 public:
  // Whether restart_mac and shutdown_mac may run; off when unset.
  static inline const SettingKey<bool>& allowShutdownKey = SettingKeys::systemAllowShutdown;

  using AllowShutdown = std::function<bool()>;

  SystemControlsProvider(std::shared_ptr<SystemControls> controls, std::shared_ptr<Trash> trash,
                         AllowShutdown allowShutdown);

  std::string name() const override { return "system"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<PermissionState> permissionState() override;

  // Empties the Trash on the calling thread and words the outcome.
  static ToolResult emptyTrash(Trash& trash);
  static ToolResult trashResult(int removed, int total);

 private:
  std::shared_ptr<SystemControls> controls_;
  std::shared_ptr<Trash> trash_;
  AllowShutdown allowShutdown_;
};

}  // namespace zulmo
