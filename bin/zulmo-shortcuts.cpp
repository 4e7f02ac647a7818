// zulmo-shortcuts: the shortcuts command the shortcuts tools run (shortcuts_command.h).
//   zulmo-shortcuts [--folder FOLDER] list
//   zulmo-shortcuts [--folder FOLDER] run NAME [--input-path FILE] [--output-path FILE]
// Without --folder the folder comes from the shortcutsPath setting.
#include <string>
#include <vector>

#include "mcpkit/integrations/shortcuts/shortcuts_command.h"
#include "mcpkit/integrations/shortcuts/shortcuts_program.h"
#include "mcpkit/stores/settings.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return zulmo::runShortcutsCommand(arguments, [] {
    const zulmo::Settings settings(zulmo::Settings::defaultURL());
    return settings.get(zulmo::ShortcutsProgram::folderKey);
  });
}
