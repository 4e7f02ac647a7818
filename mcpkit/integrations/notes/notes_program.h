#pragma once
// The notes provider's runs of the zulmo-notes program: the production NotesProvider::Run.
//
//   zulmo-notes --store <folder> <command> <JSON arguments>
//
// The program is looked for beside the running executable; the notes folder comes from the
// notesPath setting, read at each run.

#include <filesystem>
#include <functional>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/integrations/notes/notes_provider.h"

namespace zulmo {

class NotesProgram {
 public:
  // The notes folder when the setting is unset: $XDG_DATA_HOME/Zulmo/Notes (the app folder).
  static std::filesystem::path defaultStore();
  // The settings key that holds the notes folder; unset, it is defaultStore().
  static inline const SettingKey<std::filesystem::path>& storeKey = SettingKeys::notesPath;

  // zulmo-notes in the folder of the running executable (/proc/self/exe).
  static std::filesystem::path besideExecutable();

  // Where the notes are, asked at each run.
  using Store = std::function<std::filesystem::path()>;

  // Runs `program` through Shell::run with NotesProvider::kRunLimit. The answers of the list
  // commands are kept while nothing in the store changes (NotesListCache).
  static NotesProvider::Run runner(std::filesystem::path program, Store store);
};

}  // namespace zulmo
