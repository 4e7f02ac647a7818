// zulmo-notes: the notes command the notes tools run.
//   zulmo-notes [--store FOLDER] COMMAND [JSON]
// Prints the command's JSON answer, or {"error": ...}, and exits 0; exits 2 on a wrong command
// line. Without --store the folder comes from the notesPath setting.
#include <iostream>
#include <string>
#include <vector>

#include "mcpkit/integrations/notes/notes_program.h"
#include "mcpkit/integrations/notes/notes_store.h"
#include "mcpkit/stores/settings.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::filesystem::path> store;
  if (args.size() >= 2 && args[0] == "--store") {
    store = std::filesystem::path(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args.size() > 2 || args[0] == "--help") {
    std::cerr << "usage: zulmo-notes [--store FOLDER] COMMAND [JSON]\n"
                 "commands: list_folders list_notes read_note create_note edit_note move_note "
                 "delete_note permission_state request_permission\n";
    return args.size() == 1 && args[0] == "--help" ? 0 : 2;
  }
  if (!store) {
    const zulmo::Settings settings(zulmo::Settings::defaultURL());
    store = settings.get(zulmo::NotesProgram::storeKey);
  }
  zulmo::NotesStore notes({*store});
  std::cout << zulmo::runNotesCommand(notes, args[0], args.size() > 1 ? args[1] : "") << "\n";
  return 0;
}
