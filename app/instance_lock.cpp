#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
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
  // A command line asking isHeld() holds the lock for a moment: a few tries tell it from an
  // instance.
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return InstanceLock(std::move(fd));
    const int error = errno;
    if (error != EWOULDBLOCK) throw std::system_error(posixError(error), path.string());
    if (attempt == 4) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool InstanceLock::isHeld(const std::filesystem::path& folder) {
  const UniqueFd fd = openRegularFile(folder / "zulmo.lock", O_RDONLY);
  if (!fd) return false;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd.get(), LOCK_UN);
  return false;
}

}  // namespace zulmo
