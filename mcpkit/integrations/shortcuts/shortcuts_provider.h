#pragma once
// ShortcutsProvider ("shortcuts"): lists the user's shortcuts and runs one by name, handing it text
// and returning what it produced. It drives the shortcuts command (`list`, and `run NAME
// [--input-path P] [--output-path Q]`) through its Runner, which stops a run at the limit (60 s).
//
// Input and output travel through files in the temporary folder ("zulmo-input-{UUID}.txt",
// "zulmo-output-{UUID}.txt"), made for one call and removed before it returns. It needs no
// permission, keeps no state between calls, and concurrent calls use distinct files.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/core/tool_provider.h"

namespace zulmo {

class ShortcutsProvider : public ToolProvider {
 public:
  // How long a run of the command may take before it is stopped.
  static constexpr std::chrono::seconds kRunLimit{60};

  // The outcome of one run of the shortcuts command.
  struct Run {
    int status = 0;         // exit status; -1 when the command could not be started
    std::string output;     // standard output, UTF-8 with invalid bytes replaced
    std::string error;      // standard error, or the start failure's description
    bool timedOut = false;  // the command was ended by a signal (which is how the limit stops it)
  };

  // Runs the shortcuts command with `arguments` and stops it after `limit`. Never throws.
  using Runner =
      std::function<Task<Run>(std::vector<std::string> arguments, std::chrono::seconds limit)>;

  explicit ShortcutsProvider(Runner runner, std::chrono::seconds limit = kRunLimit);

  std::string name() const override { return "shortcuts"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  // Always granted: the command needs no permission.
  Task<PermissionState> permissionState() override;

  // The failure text of a run; `shortcut` is the name run, if any.
  static std::string message(const Run& run, std::optional<std::string_view> shortcut);
  // The names in `list` output: lines trimmed of spaces and tabs, empty ones dropped, in order.
  static std::vector<std::string> names(std::string_view output);

 private:
  Task<ToolResult> listShortcuts();
  Task<ToolResult> runShortcut(const JSONObject& arguments);

  Runner runner_;
  std::chrono::seconds limit_;
};

}  // namespace zulmo
