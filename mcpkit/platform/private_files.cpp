/*
 * Opens the folder once, without following a link, and does every check and change through that
 * descriptor, so the files opened with openat lie in the folder whose mode was checked. The
 * folder's mode is handled before the files; only the first problem found is kept.
 */
#include "mcpkit/platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {

FolderPrivacy keepFolderPrivate(const std::filesystem::path& folder,
                                const std::vector<std::string>& files) {
  FolderPrivacy privacy;
  const UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!held) {
    privacy.problem = folder.string() + " cannot be opened: " + lastPosixError().message();
    return privacy;
  }
  struct stat info {};
  if (::fstat(held.get(), &info) != 0) {
    privacy.problem = folder.string() + " cannot be read: " + lastPosixError().message();
    return privacy;
  }
  // 077 covers the group and others bits: a 0755 folder gives 055 here and is made 0700.
  if ((info.st_mode & 077) != 0) {
    if (info.st_uid != ::geteuid()) {
      privacy.problem = folder.string() +
                        " can be read by other users of this computer and belongs to another "
                        "user, so Zulmo cannot make it private. Make it yours with mode 0700.";
    } else if (::fchmod(held.get(), 0700) != 0) {
      privacy.problem = folder.string() +
                        " can be read by other users of this computer, and making it private "
                        "failed: " +
                        lastPosixError().message();
    } else {
      privacy.madePrivate = true;
    }
  }
  for (const auto& name : files) {
    const UniqueFd file(
        ::openat(held.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // A missing file, a link (refused by O_NOFOLLOW) or one that cannot be opened is skipped
    // without a problem.
    if (!file) continue;
    struct stat mode {};
    // Keeps only the owner bits, so 0644 & 0700 gives 0600; a file of another user is left alone.
    if (::fstat(file.get(), &mode) == 0 && S_ISREG(mode.st_mode) && mode.st_uid == ::geteuid() &&
        (mode.st_mode & 077) != 0 && ::fchmod(file.get(), mode.st_mode & 0700) != 0 &&
        !privacy.problem) {
      privacy.problem = (folder / name).string() +
                        " can be read by other users of this computer, and making it private "
                        "failed: " +
                        lastPosixError().message();
    }
  }
  return privacy;
}

}  // namespace zulmo
