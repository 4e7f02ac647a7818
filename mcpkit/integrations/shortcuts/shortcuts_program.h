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

#include <filesystem>
#include <functional>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/integrations/shortcuts/shortcuts_provider.h"
#include "mcpkit/platform/shell.h"

namespace zulmo {

class ShortcutsProgram {
 public:
  // The folder when the setting is unset: the Shortcuts folder in Zulmo's settings folder
  // ($XDG_CONFIG_HOME/Zulmo/Shortcuts).
  static std::filesystem::path defaultFolder();
  // The settings key that holds the folder of the user's shortcuts.
  static inline const SettingKey<std::filesystem::path> folderKey{
      "shortcutsPath", SettingKey<std::filesystem::path>::Fallback(&defaultFolder)};

  // zulmo-shortcuts in the folder of the running executable (/proc/self/exe).
  static std::filesystem::path besideExecutable();

  // Where the shortcuts are, asked at each run.
  using Folder = std::function<std::filesystem::path()>;

  static ShortcutsProvider::Runner runner(std::filesystem::path program, Folder folder);

  // A finished run of zulmo-shortcuts as the provider reads it.
  static ShortcutsProvider::Run fromShell(Shell::Result result);
};

}  // namespace zulmo
