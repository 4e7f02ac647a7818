/*
 * Reads and writes the JSON name maps kept in a notes folder: the index of ids and creation times,
 * and standalone map files. Keys are converted with fileNameOfKey when read and with indexKey when
 * written. An unreadable, oversized or unparsable file reads as empty maps. An empty index or map
 * removes its file instead of writing an empty object.
 */
#include "mcpkit/integrations/notes/folder_index.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/integrations/notes/note_file_io.h"
#include "mcpkit/integrations/notes/notes_result.h"
#include "mcpkit/integrations/notes/notes_text.h"
#include "mcpkit/platform/atomic_file.h"

namespace zulmo::notes {

namespace {

std::map<std::string, std::string> readNameMap(const nlohmann::json& object) {
  std::map<std::string, std::string> map;
  if (!object.is_object()) return map;
  for (const auto& [key, value] : object.items()) {
    auto name = fileNameOfKey(key);
    // Keys that fileNameOfKey rejects are dropped, and so are values that are not non-empty
    // strings. When two keys give the same file name, the key that sorts last wins.
    if (name && value.is_string() && !value.get_ref<const std::string&>().empty()) {
      map[*name] = value.get<std::string>();
    }
  }
  return map;
}

nlohmann::json nameMapJSON(const std::map<std::string, std::string>& map) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [name, value] : map) json[indexKey(name)] = value;
  return json;
}

}  // namespace

std::map<std::string, std::string> readNameMapFile(const fs::path& file) {
  auto bytes = readRegularFile(file, kMaxIndexBytes);
  if (!bytes) return {};
  auto json = parseJSON(*bytes);
  return json ? readNameMap(*json) : std::map<std::string, std::string>{};
}

NotesResult<void> writeNameMapFile(const fs::path& file,
                                   const std::map<std::string, std::string>& map) {
  // The unlink result is not checked, so a file that is already gone still counts as success.
  if (map.empty()) {
    ::unlink(file.c_str());
    return {};
  }
  // The map is written compactly, while the folder index is written indented with 2 spaces.
  return checked(writeFileAtomically(file, dumpJSON(nameMapJSON(map)) + "\n", kNoteMode,
                                     WriteDurability::unsynced),
                 "save the notes folder's index");
}

FolderIndex FolderIndex::read(const fs::path& folder) {
  FolderIndex index;
  auto bytes = readRegularFile(folder / kIdIndex, kMaxIndexBytes);
  if (!bytes) return index;
  auto json = parseJSON(*bytes);
  // A top level that is not an object gives an empty index; a missing "ids" or "created" leaves
  // just that map empty.
  if (!json || !json->is_object()) return index;
  if (auto it = json->find("ids"); it != json->end()) index.ids = readNameMap(*it);
  if (auto it = json->find("created"); it != json->end()) index.created = readNameMap(*it);
  return index;
}

NotesResult<void> FolderIndex::write(const fs::path& folder) const {
  // The file is removed only when both maps are empty; if either has entries, both are written.
  if (ids.empty() && created.empty()) {
    ::unlink((folder / kIdIndex).c_str());
    return {};
  }
  const nlohmann::json json = {{"ids", nameMapJSON(ids)}, {"created", nameMapJSON(created)}};
  return checked(writeFileAtomically(folder / kIdIndex, json.dump(2) + "\n", kNoteMode,
                                     WriteDurability::unsynced),
                 "save the notes folder's index");
}

void FolderIndex::forget(const std::string& fileName) {
  ids.erase(fileName);
  created.erase(fileName);
}

}  // namespace zulmo::notes
