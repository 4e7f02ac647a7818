#pragma once
// The shortcuts provider's runs of the zulmo-shortcuts program: the production
// ShortcutsProvider::Runner.
//
//   zulmo-shortcuts --folder <folder> <arguments>
//
// The program is looked for beside the running executable; the folder comes from the
// shortcutsPath setting, read at each run. The run goes through Shell::run with the provider's
// limit, and zulmo-shortcuts exits only with 0, 1 or 2 (shortcuts_command.h), so a greater status
// is the signal that ended it: the limit's stop.
//
// Where the user's service manager runs, each run is started in a transient scope of its own
// (systemd-run --user --scope): everything the shortcut starts stays in that scope's control group,
// whatever it does, and a run stopped at its limit stops the scope too, so nothing it started
// outlives the stop even when zulmo-shortcuts itself had to be killed. Without a user manager,
// zulmo-shortcuts' subreaper does that job alone (shortcuts_command.h).

#include <filesystem>
#include <functional>
#include <optional>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/integrations/shortcuts/shortcuts_provider.h"
#include "mcpkit/platform/shell.h"

namespace zulmo {

class ShortcutsProgram {
 public:
  // The folder when the setting is unset: the Shortcuts folder in Zulmo's settings folder
  // ($XDG_CONFIG_HOME/Zulmo/Shortcuts).
  static std::filesystem::path defaultFolder();
  // The settings key that holds the folder of the user's shortcuts.
  static inline const SettingKey<std::filesystem::path>& folderKey = SettingKeys::shortcutsPath;

  // zulmo-shortcuts in the folder of the running executable (/proc/self/exe).
  static std::filesystem::path besideExecutable();

  // Where the shortcuts are, asked at each run.
  using Folder = std::function<std::filesystem::path()>;

  // The programs that run a shortcut in a scope of its own.
  struct Scope {
    std::filesystem::path systemdRun;
    std::filesystem::path systemctl;
  };
  // The scope programs, found on PATH, when a user manager answers on $XDG_RUNTIME_DIR; else
  // nothing.
  static std::optional<Scope> userScope();

  static ShortcutsProvider::Runner runner(std::filesystem::path program, Folder folder,
                                          std::optional<Scope> scope = std::nullopt);

  // A finished run of zulmo-shortcuts as the provider reads it.
  static ShortcutsProvider::Run fromShell(Shell::Result result);
};

}  // namespace zulmo
