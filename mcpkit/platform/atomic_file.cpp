#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/checked_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zulmo {
namespace {

mode_t modeBits(std::filesystem::perms mode) {
  return static_cast<mode_t>(mode & std::filesystem::perms::mask);
}

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  std::error_code close() {
    const int result = ::close(fd_);
    fd_ = -1;
    // A failed close may still have lost data (NFS, quota): treat it as a failed write.
    return result == 0 ? std::error_code() : lastPosixError();
  }
  void release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastPosixError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable; a failure here does not undo the write, so it is not reported.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> readFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

namespace {

UniqueFd openRegular(const std::filesystem::path& path, int flags, unsigned mode,
                     Symlinks symlinks) {
  const int nofollow = symlinks == Symlinks::refuse ? O_NOFOLLOW : 0;
  UniqueFd fd(::open(path.c_str(), flags | nofollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     static_cast<mode_t>(mode)));
  if (!fd) return fd;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return UniqueFd();
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

}  // namespace

UniqueFd openRegularFile(const std::filesystem::path& path, int flags, unsigned mode) {
  return openRegular(path, flags, mode, Symlinks::refuse);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           Symlinks symlinks) {
  const UniqueFd fd = openRegular(path, O_RDONLY, 0, symlinks);
  if (!fd) return std::nullopt;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || status.st_size < 0 ||
      static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    return std::nullopt;
  }
  // The size may change under us: read one byte past the cap to notice a file that grew.
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > maxBytes) return std::nullopt;
      bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    }
    const ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
  return bytes;
}

namespace {

std::filesystem::path folderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : ".";
}

// The new bytes in a temporary file beside `path`, written, flushed when synced, given `mode`
// and closed; `inode` is the temporary file's.
std::error_code writeTemporary(const std::filesystem::path& path, std::string_view bytes,
                               std::filesystem::perms mode, bool synced,
                               std::unique_ptr<TemporaryFile>& temporary, ino_t* inode = nullptr) {
  if (!path.has_filename()) return posixError(EISDIR);
  std::string name = ".";  // built in steps: g++ 12 -O3 warns falsely on "." + string
  name += path.filename().string();
  name += ".tmp-XXXXXX";
  std::string pattern = (folderOf(path) / name).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return lastPosixError();
  temporary = std::make_unique<TemporaryFile>(fd, pattern);
  if (auto ec = writeAll(temporary->fd(), bytes)) return ec;
  if (synced && ::fsync(temporary->fd()) != 0) return lastPosixError();
  if (::fchmod(temporary->fd(), modeBits(mode)) != 0) return lastPosixError();
  struct stat info {};
  if (inode != nullptr) {
    if (::fstat(temporary->fd(), &info) != 0) return lastPosixError();
    *inode = info.st_ino;
  }
  return temporary->close();
}

// Swaps the two names' files in one step.
bool exchange(const std::string& a, const std::filesystem::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                    std::filesystem::perms mode, WriteDurability durability) {
  const bool synced = durability == WriteDurability::synced;
  std::unique_ptr<TemporaryFile> temporary;
  if (auto ec = writeTemporary(path, bytes, mode, synced, temporary)) return ec;
  if (::rename(temporary->path().c_str(), path.c_str()) != 0) return lastPosixError();
  temporary->release();
  if (synced) syncFolder(folderOf(path));
  return {};
}

std::error_code replaceFileIfUnchanged(
    const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode,
    const std::function<bool(const std::filesystem::path& aside, const struct stat& info)>& asRead,
    bool& replaced) {
  replaced = false;
  std::unique_ptr<TemporaryFile> temporary;
  ino_t ours = 0;
  if (auto ec = writeTemporary(path, bytes, mode, true, temporary, &ours)) return ec;
  const auto& aside = temporary->path();
  if (!exchange(aside, path)) {
    if (errno == ENOENT) return {};  // removed meanwhile: not replaced, and nothing to keep
    if (errno != EINVAL && errno != ENOSYS) return lastPosixError();
    // A file system without the exchange: the narrow window of a check, then a rename.
    struct stat current {};
    if (::lstat(path.c_str(), &current) != 0 || !asRead(path, current)) return {};
    if (::rename(aside.c_str(), path.c_str()) != 0) return lastPosixError();
    temporary->release();
    replaced = true;
    syncFolder(folderOf(path));
    return {};
  }
  // `aside` now names what `path` held at the moment of the swap.
  struct stat before {};
  if (::lstat(aside.c_str(), &before) == 0 && asRead(aside, before)) {
    replaced = true;  // the temporary file's removal drops the version read
    syncFolder(folderOf(path));
    return {};
  }
  // Another program wrote the file after it was read: its version goes back in place, ours is
  // dropped. A write that replaced ours in the meantime is newer still and stays.
  if (!exchange(aside, path)) return lastPosixError();
  struct stat out {};
  if (::lstat(aside.c_str(), &out) == 0 && out.st_ino != ours && !exchange(aside, path)) {
    return lastPosixError();
  }
  return {};
}

std::error_code createDirectories(const std::filesystem::path& path, std::filesystem::perms mode) {
  // The common case, on every store write: the folder is there.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  std::filesystem::path prefix;
  bool createdLast = false;
  for (const auto& component : path) {
    if (component.empty()) continue;  // the trailing "" of "a/b/"
    prefix /= component;
    if (component == prefix.root_path() || component == "." || component == "..") continue;
    if (::mkdir(prefix.c_str(), modeBits(mode)) == 0) {
      createdLast = true;
      continue;
    }
    if (errno != EEXIST) return lastPosixError();
    struct stat info {};
    if (::stat(prefix.c_str(), &info) != 0) return lastPosixError();
    if (!S_ISDIR(info.st_mode)) return posixError(ENOTDIR);
    createdLast = false;
  }
  // Only the folder asked for gets the exact mode, and only when it is new: mkdir left it under
  // the umask, and a folder the user already has keeps the permissions they chose.
  if (createdLast && ::chmod(prefix.c_str(), modeBits(mode)) != 0) return lastPosixError();
  return {};
}

}  // namespace zulmo
