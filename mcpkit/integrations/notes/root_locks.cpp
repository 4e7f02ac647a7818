#include "mcpkit/integrations/notes/root_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

namespace zulmo::notes {

RootLocks::RootLocks(const std::vector<std::filesystem::path>& roots) {
  for (const auto& root : roots) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) continue;  // a root that cannot be opened cannot be changed either
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    fds_.push_back(std::move(fd));
  }
}

}  // namespace zulmo::notes
