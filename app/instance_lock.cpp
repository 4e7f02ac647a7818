#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/posix_error.h"

namespace zulmo {

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& folder) {
  const auto path = folder / "zulmo.lock";
  // A symlink in its place would make us create or lock its target; a FIFO would block the open.
  UniqueFd fd = openRegularFile(path, O_RDWR | O_CREAT, 0600);
  if (!fd) {
    const int error = errno;
    if (error == ELOOP || error == EINVAL) {
      throw std::system_error(posixError(error),
                              path.string() + " is not a regular file; remove it and start again");
    }
    throw std::system_error(posixError(error), path.string());
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return std::nullopt;
    throw std::system_error(posixError(error), path.string());
  }
  return InstanceLock(std::move(fd));
}

}  // namespace zulmo
