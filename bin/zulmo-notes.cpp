// zulmo-notes: the notes command the notes tools run.
//   zulmo-notes [--store FOLDER] [--cache FILE] COMMAND [JSON]
// Prints the command's JSON answer, or {"error": ...}, and exits 0; exits 2 on a wrong command
// line. Without --store the folder comes from the notesPath setting; without --cache the title
// cache is in the app's data folder, one file per notes folder.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "mcpkit/integrations/notes/notes_commands.h"
#include "mcpkit/integrations/notes/notes_program.h"
#include "mcpkit/integrations/notes/notes_store.h"
#include "mcpkit/integrations/notes/notes_text.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/settings.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::filesystem::path> store;
  std::optional<std::filesystem::path> cache;
  while (args.size() >= 2 && (args[0] == "--store" || args[0] == "--cache")) {
    (args[0] == "--store" ? store : cache) = std::filesystem::path(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args.size() > 2 || args[0] == "--help") {
    std::cerr << "usage: zulmo-notes [--store FOLDER] [--cache FILE] COMMAND [JSON]\n"
                 "commands: list_folders list_notes read_note create_note edit_note move_note "
                 "delete_note snapshot_note restore_note permission_state request_permission\n";
    return args.size() == 1 && args[0] == "--help" ? 0 : 2;
  }
  if (!store) {
    const zulmo::Settings settings(zulmo::Settings::defaultURL());
    store = settings.get(zulmo::NotesProgram::storeKey);
  }
  if (!cache) {
    cache = zulmo::appDataDirectory() / "notes-cache" /
            (zulmo::notes::hex64(zulmo::notes::fnv1a(store->string())) + ".cache");
    // Earlier versions kept a text cache under the same name; nothing reads it any more.
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(*cache).replace_extension(".tsv"), ignored);
  }
  zulmo::NotesStore notes({*store});
  notes.useCache(*cache);
  std::cout << zulmo::runNotesCommand(notes, args[0], args.size() > 1 ? args[1] : "") << "\n";
  if (notes.listedOtherNames()) std::cerr << zulmo::kOtherNamesNotice;
  return 0;
}
