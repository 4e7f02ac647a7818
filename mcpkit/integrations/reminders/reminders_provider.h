#pragma once
// RemindersProvider: the `reminders` integration. Six tools that list, add, complete, delete and
// change reminders through a RemindersBackend, with undo snapshots for complete, delete and edit.
//
// Every backend operation blocks (the vdir backend reads and writes files), so the provider runs
// each one through runBlocking: the calling coroutine waits on its own executor and no io_context
// thread ever waits for the disk. The provider keeps no state between calls; concurrent calls are
// as safe as the backend is.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/integrations/reminders/reminders_backend.h"

namespace zulmo {

class RemindersProvider : public ToolProvider {
 public:
  // The settings key that holds the name of the list chosen in the settings window.
  static inline const SettingKey<std::string> defaultListKey{"remindersDefaultList", ""};

  // An argument that cannot be used; what() is the text the tool returns.
  class ParseError : public std::runtime_error {
   public:
    explicit ParseError(const std::string& message) : std::runtime_error(message) {}
  };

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

  // The backend's lists, or none when reading them fails for any reason (the settings window's
  // list picker).
  Task<std::vector<ReminderList>> lists();

  // The setting's stored value as the default list: non-empty text, else nothing.
  static std::optional<std::string> storedDefaultList(const JSONValue* setting);

 private:
  std::shared_ptr<RemindersBackend> backend_;
  DefaultList defaultList_;
};

// Reads the field arguments of add_reminder and edit_reminder, key by key in the documented order.
// Throws RemindersProvider::ParseError or ToolDateError; the first problem ends the reading.
ReminderEdits readReminderEdits(const JSONObject& arguments);

// JSON forms with the field names as keys, dates as ISO 8601 UTC text, unset optionals left out.
nlohmann::json reminderJSON(const ReminderItem& item);
nlohmann::json reminderListJSON(const ReminderList& list);
// Reads reminderJSON's output back (the undo snapshot); throws std::runtime_error when it cannot.
ReminderItem reminderFromJSON(std::string_view text);

}  // namespace zulmo
