#pragma once
// RemindersProvider: the `reminders` integration. Six tools that list, add, complete, delete and
// change reminders through a RemindersBackend, with undo snapshots for complete, delete and edit.
//
// Every backend operation blocks (the vdir backend reads and writes files), so the provider runs
// each one through runBlocking: the calling coroutine waits on its own executor and no io_context
// thread ever waits for the disk. The provider keeps no state between calls; concurrent calls are
// as safe as the backend is. Its arguments are read by reminder_arguments.h, its results are the
// forms of reminder_json.h, and its tools are listed in reminders_tools.h.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/integrations/reminders/reminder_arguments.h"
#include "mcpkit/integrations/reminders/reminder_json.h"
#include "mcpkit/integrations/reminders/reminders_backend.h"

namespace zulmo {

class RemindersProvider : public ToolProvider, public IntegrationAccess {
 public:
  // The settings key that holds the name of the list chosen in the settings window.
  static inline const SettingKey<std::string>& defaultListKey = SettingKeys::remindersDefaultList;

  // Asked at each add_reminder without a list: the list chosen in the settings, or nothing.
  using DefaultList = std::function<std::optional<std::string>()>;

  RemindersProvider(std::shared_ptr<RemindersBackend> backend, DefaultList defaultList);

  std::string name() const override { return "reminders"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<std::optional<std::string>> snapshot(std::string tool, JSONObject arguments) override;
  Task<std::string> undo(std::string tool, std::string snapshot) override;
  Task<PermissionState> permissionState() override;
  Task<PermissionState> requestPermission() override;
  IntegrationAccess* access() override { return this; }
  // The lists' titles (the picker of the list new reminders go to).
  Task<std::vector<std::string>> defaultChoices() override;

  // The backend's lists, or none when reading them fails for any reason (the settings window's
  // list picker).
  Task<std::vector<ReminderList>> lists();

 private:
  std::shared_ptr<RemindersBackend> backend_;
  DefaultList defaultList_;
};

}  // namespace zulmo
