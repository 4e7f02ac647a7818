/*
 * Fills a PathIdentity from one statx call that asks for type, inode and size only.
 */
#include "mcpkit/platform/path_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace zulmo {

std::optional<PathIdentity> pathIdentity(const std::filesystem::path& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_SIZE, &status) != 0 ||
      !S_ISREG(status.stx_mode)) {
    return std::nullopt;
  }
  // statx splits the device into major and minor numbers; makedev joins them into a dev_t.
  return PathIdentity{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino,
                      static_cast<off_t>(status.stx_size)};
}

}  // namespace zulmo
