/*
 * Turns stat results into FileIdentity values, reads a bounded regular file whole, finds unused
 * names in a folder and moves files. readWholeFile opens without blocking, checks the descriptor
 * it opened with fstat, then reads through readOnTo. freeName probes names with lstat. moveFile
 * falls back to copy and remove when rename crosses file systems.
 */
#include "mcpkit/integrations/notes/note_file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "mcpkit/integrations/notes/notes_result.h"
#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/random.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo::notes {

std::int64_t nanoseconds(const struct statx_timestamp& time) {
  // The 64-bit product keeps both parts: 2 s and 5 ns give 2'000'000'005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

bool readOnTo(int fd, std::size_t limit, std::string& into) {
  char buffer[65536];
  while (into.size() < limit) {
    // Each read asks for at most the buffer or what is left to `limit`, so `into` never grows past
    // `limit`.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - into.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file returns true even below `limit`, so callers compare the size they got.
    if (n == 0) break;
    into.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<WholeFile> readWholeFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  // The checks use fstat on the opened descriptor, so they apply to the very file that is then
  // read, even if the path changes meanwhile.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxNoteBytes) return std::nullopt;
  WholeFile file;
  file.identity = identityOf(info);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  file.mode = static_cast<fs::perms>(info.st_mode & 07777);
  // One byte past the size tells a file that grew since the stat.
  if (!readOnTo(fd.get(), kMaxNoteBytes + 1, file.bytes) || file.bytes.size() > kMaxNoteBytes) {
    return std::nullopt;
  }
  return file;
}

fs::path freeName(const fs::path& folder, const std::string& stem, const std::string& extension) {
  // Tries "stem.ext", then "stem 2.ext", up to "stem 999.ext".
  for (int n = 1; n < 1000; ++n) {
    std::string name = stem;
    if (n > 1) name.append(" ").append(std::to_string(n));
    name += extension;
    struct stat info {};
    // lstat counts a dangling symlink as taken, and only ENOENT counts as free, so any other error
    // moves on to the next number.
    if (::lstat((folder / name).c_str(), &info) != 0 && errno == ENOENT) return folder / name;
  }
  // Once 999 names are taken, a random UUID makes the name.
  return folder / (stem + " " + randomUUID() + extension);
}

NotesResult<void> moveFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  // Only a cross-device rename falls back to copying.
  if (errno != EXDEV) return checked(lastPosixError(), "move the note");
  std::error_code ec;
  // With copy_options::none the copy fails if `to` exists, and the source is removed only after
  // the copy succeeded.
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (!ec) fs::remove(from, ec);
  return checked(ec, "move the note");
}

}  // namespace zulmo::notes
