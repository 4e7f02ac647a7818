#pragma once
// Whole-file reads and atomic whole-file writes, the way every store keeps its file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {

inline constexpr std::filesystem::perms kDefaultFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
    std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// What a write promises beyond "the old or the new bytes, never a mix", which holds for both.
enum class WriteDurability {
  // The file and the rename are flushed to the disk before the call returns: the new bytes
  // survive a power loss. For files written seldom whose loss would hurt (the access key).
  synced,
  // No flush: the new bytes survive the process crashing or being killed at any moment, since
  // the kernel holds them; a power loss may bring back an earlier version. For files rewritten
  // on every request, where a flush would cost more than the request itself.
  unsynced,
};

// The file's bytes, or nothing when it cannot be read (missing, a folder, no permission).
std::optional<std::string> readFile(const std::filesystem::path& path);
// The most a store reads of its own file; a larger file is treated as unreadable.
inline constexpr std::size_t kMaxStoreFileBytes = 16u << 20;

// Opens a file of the app's own folder that must be a regular file: a symlink in its place is not
// followed (ELOOP) and a FIFO, device or folder is refused (EINVAL) without blocking, whoever put
// it there. `flags` is O_RDONLY, O_RDWR or O_WRONLY plus O_CREAT, O_APPEND as wanted; the
// descriptor is non-blocking, which regular files ignore. Sets errno and returns an invalid
// descriptor on failure.
UniqueFd openRegularFile(const std::filesystem::path& path, int flags, unsigned mode = 0600);

enum class Symlinks { refuse, follow };
// The bytes of a regular file of at most `maxBytes` (opened as openRegularFile does), or nothing:
// missing, no permission, a symlink, not a regular file, or larger than `maxBytes`. With
// Symlinks::follow a symlink to a regular file is read (a user's own file kept elsewhere).
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           Symlinks symlinks = Symlinks::refuse);
// Writes a temporary file beside `path` and renames it over `path`, so a reader sees the old or
// the new bytes, never a mix. `mode` is applied to the new file before the rename (umask does
// not apply). On failure the temporary file is removed and `path` is untouched.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                    std::filesystem::perms mode = kDefaultFileMode,
                                    WriteDurability durability = WriteDurability::synced);
// Creates the folder and its missing parents; new folders get `mode` (parents through mkdir under
// the umask, the folder itself set to exactly `mode` when this call created it). An existing
// folder keeps its permissions. A path component that exists but is no folder gives ENOTDIR.
std::error_code createDirectories(const std::filesystem::path& path,
                                  std::filesystem::perms mode = std::filesystem::perms::owner_all);

}  // namespace zulmo
