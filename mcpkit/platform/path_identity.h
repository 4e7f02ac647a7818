#pragma once
// Which file a path names, and its size, read without its times. Once a process has read a file's
// change time, the kernel gives that file's next write a fine-grained time stamp, which costs an
// inode update in the journal; left unread, writes within one clock tick leave the inode alone.
// The activity record and the usage counts check their files this way before every write.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace zulmo {

struct PathIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
};

// Nothing when the path names no regular file (a link to one is followed).
std::optional<PathIdentity> pathIdentity(const std::filesystem::path& path);

}  // namespace zulmo
