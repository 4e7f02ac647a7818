#pragma once
// The folder layout of a vdir of reminders lists (docs/formats/reminders.md):
//
//   <root>/<list folder>/displayname   the list's title (the folder name when missing)
//   <root>/<list folder>/<name>.ics    one iCalendar object
//
// Hidden entries (a leading ".") are never lists or reminder files.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcpkit/core/permission_state.h"
#include "mcpkit/integrations/reminders/reminders_backend.h"

namespace zulmo {

// The folder name of a list Zulmo creates itself (its title lives in "displayname").
inline constexpr std::string_view kDefaultListFolder = "reminders";
// Files Zulmo creates: readable and writable by the owner only.
inline constexpr std::filesystem::perms kNewFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

struct ListFolder {
  std::filesystem::path path;
  ReminderList list;  // id: the folder name; title: its displayname
};

// What tells one version of a file from another without reading it again: a sync tool that
// rewrites the file changes at least one of these.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t mtimeNanoseconds = 0;
  off_t size = 0;

  bool operator==(const FileIdentity&) const = default;
};

struct FileRead {
  std::string bytes;
  FileIdentity identity;
};

// Reminder files above this size are skipped (no calendar of tasks comes near it).
inline constexpr off_t kMaxReminderFileBytes = off_t{16} * 1024 * 1024;
// A list title is a line of text.
inline constexpr off_t kMaxDisplayNameBytes = 4096;

// The bytes of `path` when it is a regular file of at most `maxBytes`, opened without following a
// symlink and without blocking (a FIFO or device is never read); nothing otherwise.
std::optional<FileRead> readRegularFile(const std::filesystem::path& path, off_t maxBytes);
// The identity a stat of the file gives.
FileIdentity identityFrom(const struct stat& info);
// The identity of the entry `path` names itself (a symlink is not followed); nothing when missing.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

// notRequested while the root does not exist; granted when it is a folder this process may read
// and write; denied otherwise.
PermissionState vdirRootState(const std::filesystem::path& root);
// The lists, ordered by folder name: real folders only, a symlink to one is no list.
std::vector<ListFolder> scanListFolders(const std::filesystem::path& root);
// The .ics files of a list that are regular files (not symlinks), ordered by name.
std::vector<std::filesystem::path> scanReminderFiles(const std::filesystem::path& folder);
// The first list whose title matches `name` ignoring case (Unicode-aware), or whose folder name is
// exactly `name`; throws RemindersError::listNotFound.
const ListFolder& findListFolder(const std::vector<ListFolder>& folders, const std::string& name);
// Creates the folder `root`/kDefaultListFolder with the displayname `title`; the first error.
// A symlink in its place is refused (ELOOP), never written through.
std::error_code createListFolder(const std::filesystem::path& root, std::string_view title);

}  // namespace zulmo
