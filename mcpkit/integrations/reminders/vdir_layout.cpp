/*
 * Helpers for a reminders store laid out as a root folder with one subfolder per list; each
 * subfolder holds .ics files and may hold a displayname file. The scan functions skip hidden names
 * and anything that is not a real folder or regular file, and sort their results so the order does
 * not depend on the directory listing. readRegularFile and the identity functions pair file
 * contents with the file's device, inode, modification time in nanoseconds and size. vdirRootState
 * maps the root's stat to a PermissionState, and createListFolder makes the default list folder
 * with its displayname.
 */
#include "mcpkit/integrations/reminders/vdir_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <locale>
#include <optional>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;

// An empty file name, as for a path ending in a separator, counts as hidden.
bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.empty() || name.front() == '.';
}

// Unicode-aware lower-casing of one code point; ASCII only when the C.UTF-8 locale is missing.
char32_t lowerCase(char32_t c) {
  // The facet is looked up once, under the language's thread-safe static initialisation. If the
  // C.UTF-8 locale cannot be built, it stays null and only ASCII letters are lowered.
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale locale("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(locale);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  if (facet) return static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(c)));
  // Example: 'Q' (0x51) plus 32 gives 'q' (0x71).
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Decodes UTF-8; nothing for invalid input.
std::optional<std::u32string> decodeUTF8(std::string_view text) {
  // Validity is checked first, so the loop below can trust each lead byte's length and read its
  // continuation bytes without bounds checks.
  if (!isValidUTF8(text)) return std::nullopt;
  std::u32string result;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Example: "é" is C3 A9. Length is 2 and c starts as 0xC3 & 0x1F = 0x03; then (0x03 << 6) |
    // (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
    int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 1   ? byte
                 : length == 2 ? (byte & 0x1F)
                 : length == 3 ? (byte & 0x0F)
                               : (byte & 0x07);
    for (int k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    result.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return result;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  auto left = decodeUTF8(a);
  auto right = decodeUTF8(b);
  // If either side is not valid UTF-8, the comparison falls back to exact byte equality.
  if (!left || !right) return a == b;
  // Lower-casing maps one code point to one, so different code point counts can never match.
  if (left->size() != right->size()) return false;
  for (std::size_t i = 0; i < left->size(); ++i) {
    if (lowerCase((*left)[i]) != lowerCase((*right)[i])) return false;
  }
  return true;
}

bool isRealFolder(const fs::directory_entry& entry) {
  std::error_code error;
  // symlink_status keeps a symlink to a folder from counting as a list. On error the type is not
  // directory, so the entry is skipped.
  return entry.symlink_status(error).type() == fs::file_type::directory;
}

std::string titleOf(const fs::path& folder) {
  // A synced or shared folder may hold anything under this name: only a small regular file is
  // a title.
  if (auto read = readRegularFile(folder / "displayname", kMaxDisplayNameBytes)) {
    // The title is the trimmed file content. It is rejected if it is empty, holds a NUL or is not
    // UTF-8; the folder name is used instead.
    const std::string_view title = trim(read->bytes, kWhitespaceAndNewlines);
    if (!title.empty() && title.find('\0') == std::string_view::npos && isValidUTF8(title)) {
      return std::string(title);
    }
  }
  return folder.filename().string();
}

}  // namespace

std::optional<FileRead> readRegularFile(const fs::path& path, off_t maxBytes) {
  // O_NOFOLLOW refuses a symlink as the last path component, and O_NONBLOCK keeps the open from
  // hanging on a FIFO. The type is checked afterwards through fstat on the opened descriptor, so
  // the file checked is the file read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) {
    return std::nullopt;
  }
  FileRead read;
  read.identity = identityFrom(info);
  read.bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < read.bytes.size()) {
    const ssize_t n = ::read(fd.get(), read.bytes.data() + filled, read.bytes.size() - filled);
    // EINTR is retried, any other error gives nothing, and a read of 0 ends the loop early.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // A file that grew or shrank while being read is another version than the one stat-ed.
  read.bytes.resize(filled);
  // A short or long read marks the identity with size -1, a size no regular file's stat reports.
  if (filled != static_cast<std::size_t>(info.st_size)) read.identity.size = -1;
  return read;
}

FileIdentity identityFrom(const struct stat& info) {
  // The modification time becomes nanoseconds: tv_sec 10 with tv_nsec 5 gives 10000000005.
  return {info.st_dev, info.st_ino,
          std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec, info.st_size};
}

std::optional<FileIdentity> identityOf(const fs::path& path) {
  struct stat info {};
  // lstat describes a symlink itself, not its target.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return identityFrom(info);
}

PermissionState vdirRootState(const fs::path& root) {
  struct stat info {};
  // A root that does not exist yet reads as notRequested; any other stat failure reads as denied.
  if (::stat(root.c_str(), &info) != 0) {
    return errno == ENOENT ? PermissionState::notRequested : PermissionState::denied;
  }
  if (!S_ISDIR(info.st_mode)) return PermissionState::denied;
  // The root needs read, write and search permission to count as granted.
  if (::access(root.c_str(), R_OK | W_OK | X_OK) != 0) return PermissionState::denied;
  return PermissionState::granted;
}

std::vector<ListFolder> scanListFolders(const fs::path& root) {
  std::vector<ListFolder> folders;
  std::error_code error;
  // The first iteration error ends the scan quietly and returns the folders found so far.
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (isHidden(it->path()) || !isRealFolder(*it)) continue;
    ListFolder folder;
    folder.path = it->path();
    folder.list.id = it->path().filename().string();
    folder.list.title = titleOf(it->path());
    folders.push_back(std::move(folder));
  }
  // Folders are sorted by folder name (the list id), not by displayed title.
  std::sort(folders.begin(), folders.end(),
            [](const ListFolder& a, const ListFolder& b) { return a.list.id < b.list.id; });
  return folders;
}

std::vector<fs::path> scanReminderFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    // Only visible, regular .ics files are kept; symlinks to files are skipped.
    if (isHidden(it->path()) || it->path().extension() != ".ics" ||
        it->symlink_status(typeError).type() != fs::file_type::regular) {
      continue;
    }
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const ListFolder& findListFolder(const std::vector<ListFolder>& folders, const std::string& name) {
  // An empty name matches nothing and throws listNotFound. Titles are compared ignoring case and
  // ids exactly, and the first match in id order wins.
  if (!name.empty()) {
    for (const auto& folder : folders) {
      if (equalIgnoringCase(folder.list.title, name) || folder.list.id == name) return folder;
    }
  }
  throw RemindersError::listNotFound(name);
}

std::error_code createListFolder(const fs::path& root, std::string_view title) {
  const fs::path folder = root / kDefaultListFolder;
  struct stat info {};
  // An existing non-directory at the path is refused: a symlink gives
  // too_many_symbolic_link_levels and anything else gives not_a_directory. A missing path goes on
  // to be created.
  if (::lstat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    return std::make_error_code(S_ISLNK(info.st_mode) ? std::errc::too_many_symbolic_link_levels
                                                      : std::errc::not_a_directory);
  }
  if (auto error = createDirectories(folder)) return error;
  // The trailing newline is removed again by the trim in titleOf when the title is read back.
  return writeFileAtomically(folder / "displayname", std::string(title) + "\n", kNewFileMode);
}

}  // namespace zulmo
