#include "mcpkit/integrations/system/freedesktop_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "mcpkit/platform/unique_fd.h"

namespace zulmo {
namespace {

// Removes `name` in the folder `parent` and everything below it. Never follows a link: a link is
// unlinked, a folder is opened with O_NOFOLLOW, so a link swapped in meanwhile is not entered.
// Keeps going past what cannot be removed; true when `name` is gone.
bool removeTree(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;  // Linux answers EISDIR for folders
  UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return false;
  const int listing = ::dup(folder.get());
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  std::vector<std::string> children;
  while (const dirent* child = ::readdir(dir)) {
    const std::string childName = child->d_name;
    if (childName != "." && childName != "..") children.push_back(childName);
  }
  ::closedir(dir);
  for (const auto& child : children) removeTree(folder.get(), child.c_str());
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

std::optional<std::filesystem::path> FreedesktopTrash::homeTrash() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && std::filesystem::path(dataHome).is_absolute()) {
    return std::filesystem::path(dataHome) / "Trash";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".local/share/Trash";
}

std::optional<std::filesystem::path> FreedesktopTrash::folder() const {
  return folder_ ? folder_ : homeTrash();
}

std::optional<std::vector<std::string>> FreedesktopTrash::entries() {
  const auto trash = folder();
  if (!trash) return std::nullopt;
  DIR* dir = ::opendir((*trash / "files").c_str());
  if (dir == nullptr) {
    // Nothing was ever trashed: the folders appear with the first item.
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return std::nullopt;
  return names;
}

bool FreedesktopTrash::remove(const std::string& entry) {
  const auto trash = folder();
  if (!trash || entry.empty() || entry == "." || entry == ".." ||
      entry.find('/') != std::string::npos) {
    return false;
  }
  UniqueFd files(::open((*trash / "files").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!files || !removeTree(files.get(), entry.c_str())) return false;
  std::error_code ignored;
  std::filesystem::remove(*trash / "info" / (entry + ".trashinfo"), ignored);
  return true;
}

}  // namespace zulmo
