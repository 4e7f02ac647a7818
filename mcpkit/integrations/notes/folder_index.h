#pragma once
// A folder's .zulmo-ids.json: what Zulmo keeps about notes whose file cannot carry it, and the
// file-name maps it and Recently Deleted's .zulmo-deleted.json are made of (docs/formats/notes.md).
// Indexes are read as regular files of at most kMaxIndexBytes; one that does not read is empty.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "mcpkit/integrations/notes/notes_result.h"

namespace zulmo::notes {

inline constexpr const char* kIdIndex = ".zulmo-ids.json";
inline constexpr std::size_t kMaxIndexBytes = 16u << 20;

struct FolderIndex {
  std::map<std::string, std::string> ids;      // file name -> note id
  std::map<std::string, std::string> created;  // file name -> creation time, kept across rewrites

  static FolderIndex read(const std::filesystem::path& folder);
  NotesResult<void> write(const std::filesystem::path& folder) const;
  void forget(const std::string& fileName);
};

// A file that is one JSON object from index keys (notes_text.h) to texts, as .zulmo-deleted.json
// is, as a map of file names: empty when it does not read; entries that are not non-empty text are
// left out.
std::map<std::string, std::string> readNameMapFile(const std::filesystem::path& file);
// Replaces the file with `map`, written compactly; an empty map removes it.
NotesResult<void> writeNameMapFile(const std::filesystem::path& file,
                                   const std::map<std::string, std::string>& map);

}  // namespace zulmo::notes
