#pragma once
// The file steps of the notes folder: a note file's identity, reading a note whole, free names,
// moves across file systems. Notes are read as regular files of bounded size only, so a FIFO or a
// device in their place never blocks.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mcpkit/integrations/notes/notes_result.h"

namespace zulmo::notes {

namespace fs = std::filesystem;

inline constexpr fs::perms kNoteMode = fs::perms::owner_read | fs::perms::owner_write;
// The largest note Zulmo reads; a larger one is listed, and refused when read or changed.
inline constexpr std::size_t kMaxNoteBytes = 8u << 20;

// What tells one version of a file from another: the title cache's key, and what an edit checks
// before it replaces a file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const struct stat& info);
std::int64_t nanoseconds(const struct timespec& time);
std::int64_t nanoseconds(const struct statx_timestamp& time);

// Reads on from where the descriptor is until `into` holds `limit` bytes or the file ends.
bool readOnTo(int fd, std::size_t limit, std::string& into);

// The bytes at `path` when it is a regular file of at most kMaxNoteBytes, with its identity.
struct WholeFile {
  std::string bytes;
  FileIdentity identity;
  fs::perms mode = kNoteMode;
};
std::optional<WholeFile> readWholeFile(const fs::path& path);

// A name in `folder` that no file has yet: `stem` + `extension`, else with " 2", " 3"...
fs::path freeName(const fs::path& folder, const std::string& stem, const std::string& extension);
// Renames, copying across file systems.
NotesResult<void> moveFile(const fs::path& from, const fs::path& to);

}  // namespace zulmo::notes
