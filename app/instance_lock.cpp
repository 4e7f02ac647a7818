#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "mcpkit/platform/posix_error.h"

namespace zulmo {

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& folder) {
  const auto path = folder / "zulmo.lock";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) throw std::system_error(lastPosixError(), path.string());
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return std::nullopt;
    throw std::system_error(posixError(error), path.string());
  }
  return InstanceLock(std::move(fd));
}

}  // namespace zulmo
