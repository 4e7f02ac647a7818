#include "mcpkit/integrations/system/freedesktop_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;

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

// A Trash's "files" or "info" folder, never through a symbolic link.
UniqueFd openPart(const fs::path& trash, const char* part) {
  return UniqueFd(::open((trash / part).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in a Trash's "files"; an empty list when it was never made, nothing when it cannot
// be listed (or is a symbolic link).
std::optional<std::vector<std::string>> listFiles(const fs::path& trash) {
  UniqueFd files = openPart(trash, "files");
  if (!files) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::nullopt;
  }
  DIR* dir = ::fdopendir(files.release());
  if (dir == nullptr) return std::nullopt;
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

bool validName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Drops `name`'s line ("SIZE MTIME PERCENT-ENCODED-NAME") from the Trash's size cache.
void forgetSize(const fs::path& trash, const std::string& name) {
  const fs::path cache = trash / "directorysizes";
  struct stat info {};
  if (::lstat(cache.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  std::ifstream in(cache, std::ios::binary);
  std::string kept;
  bool dropped = false;
  for (std::string line; std::getline(in, line);) {
    const auto last = line.rfind(' ');
    const auto decoded = last == std::string::npos
                             ? std::nullopt
                             : percentDecode(std::string_view(line).substr(last + 1));
    if (decoded == name) {
      dropped = true;
      continue;
    }
    kept += line + '\n';
  }
  if (dropped) {
    writeFileAtomically(cache, kept, fs::perms::owner_read | fs::perms::owner_write,
                        WriteDurability::unsynced);
  }
}

bool removeFrom(const fs::path& trash, const std::string& name) {
  UniqueFd files = openPart(trash, "files");
  if (!files || !removeTree(files.get(), name.c_str())) return false;
  if (UniqueFd info = openPart(trash, "info")) {
    ::unlinkat(info.get(), (name + ".trashinfo").c_str(), 0);
  }
  forgetSize(trash, name);
  return true;
}

// A real folder (not a link) owned by this user.
bool ownFolder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// Mount points are written with spaces, tabs, newlines and backslashes as octal escapes.
std::string unescapedMountPoint(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.size() == 3 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

FreedesktopTrash::FreedesktopTrash() : topDirectories_(mountPoints) {}

FreedesktopTrash::FreedesktopTrash(fs::path folder)
    : folder_(std::move(folder)), topDirectories_([] { return std::vector<fs::path>{}; }) {}

FreedesktopTrash::FreedesktopTrash(fs::path folder, TopDirectories topDirectories)
    : folder_(std::move(folder)), topDirectories_(std::move(topDirectories)) {}

std::optional<fs::path> FreedesktopTrash::homeTrash() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && fs::path(dataHome).is_absolute()) {
    return fs::path(dataHome) / "Trash";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home) / ".local/share/Trash";
}

std::vector<fs::path> FreedesktopTrash::mountPoints() {
  std::ifstream mounts("/proc/self/mounts");
  std::vector<fs::path> points;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device, point;
    if (fields >> device >> point) points.emplace_back(unescapedMountPoint(point));
  }
  return points;
}

std::vector<fs::path> FreedesktopTrash::topDirectoryTrashes(const fs::path& topDirectory) {
  std::vector<fs::path> trashes;
  const std::string uid = std::to_string(::getuid());
  // $topdir/.Trash is shared: only a real folder with the sticky bit, so users cannot remove or
  // replace each other's folders in it.
  const fs::path shared = topDirectory / ".Trash";
  struct stat info {};
  if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)) {
    if (ownFolder(shared / uid)) trashes.push_back(shared / uid);
  }
  if (ownFolder(topDirectory / (".Trash-" + uid))) {
    trashes.push_back(topDirectory / (".Trash-" + uid));
  }
  return trashes;
}

std::optional<fs::path> FreedesktopTrash::folder() const { return folder_ ? folder_ : homeTrash(); }

std::vector<fs::path> FreedesktopTrash::otherTrashes() const {
  std::vector<fs::path> trashes;
  std::set<fs::path> seen;
  if (const auto home = folder()) seen.insert(fs::weakly_canonical(*home));
  for (const auto& top : topDirectories_()) {
    for (auto& trash : topDirectoryTrashes(top)) {
      std::error_code error;
      const auto canonical = fs::weakly_canonical(trash, error);
      if (!error && seen.insert(canonical).second) trashes.push_back(std::move(trash));
    }
  }
  return trashes;
}

std::optional<std::vector<std::string>> FreedesktopTrash::entries() {
  const auto trash = folder();
  if (!trash) return std::nullopt;
  auto names = listFiles(*trash);
  if (!names) return std::nullopt;
  // Another file system's Trash that cannot be read is left as it is; the home one decides.
  for (const auto& other : otherTrashes()) {
    if (const auto found = listFiles(other)) {
      for (const auto& name : *found) names->push_back((other / "files" / name).string());
    }
  }
  return names;
}

bool FreedesktopTrash::remove(const std::string& entry) {
  if (!entry.empty() && entry.front() == '/') {
    const fs::path path(entry);
    const std::string name = path.filename().string();
    if (!validName(name) || path.parent_path().filename() != "files") return false;
    const fs::path trash = path.parent_path().parent_path();
    for (const auto& other : otherTrashes()) {
      if (other == trash) return removeFrom(other, name);
    }
    return false;
  }
  const auto trash = folder();
  if (!trash || !validName(entry)) return false;
  return removeFrom(*trash, entry);
}

}  // namespace zulmo
