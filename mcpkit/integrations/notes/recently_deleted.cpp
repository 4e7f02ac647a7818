/*
 * Moves deleted notes into an account's Recently Deleted, takes an undone edit's copy back out,
 * and purges old files. All three share the bin's .zulmo-deleted.json, which maps a file name in
 * the bin to its deletion time as ISO 8601 text. binNote adds an entry before moving the file in,
 * and unbin drops an entry together with its file. purgeDeleted rewrites the map so that it holds
 * only files still present after the purge.
 */
#include "mcpkit/integrations/notes/recently_deleted.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "mcpkit/integrations/notes/folder_index.h"
#include "mcpkit/integrations/notes/note_file_io.h"
#include "mcpkit/integrations/notes/notes_result.h"
#include "mcpkit/integrations/notes/notes_text.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo::notes {

namespace {

std::map<std::string, std::string> readDeletedIndex(const fs::path& bin) {
  return readNameMapFile(bin / kDeletedIndex);
}

NotesResult<void> writeDeletedIndex(const fs::path& bin,
                                    const std::map<std::string, std::string>& index) {
  return writeNameMapFile(bin / kDeletedIndex, index);
}

// The account's Recently Deleted, made when missing; a link in its place is refused.
NotesResult<fs::path> binOf(const fs::path& root) {
  fs::path bin = root / kRecentlyDeleted;
  struct stat info {};
  if (::lstat(bin.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    return NotesFailure{"Zulmo cannot delete notes: \"" + bin.string() +
                        "\" is not a folder (a link, or a file). Make it a folder and try again."};
  }
  if (auto made = checked(createDirectories(bin), "make Recently Deleted"); !made) {
    return made.failure();
  }
  return bin;
}

}  // namespace

NotesResult<void> binNote(const Layout& layout, const Layout::Note& note, TimePoint now) {
  const auto& folder = layout.folders[note.folder];
  const auto bin = binOf(layout.accounts[folder.account].root);
  if (!bin) return bin.failure();
  // A free name in the bin is built from the note's stem and its whole extension, so a ".html.gpg"
  // stays whole.
  const fs::path path = freeName(*bin, noteStem(note.fileName), extensionOf(note.fileName));
  auto deleted = readDeletedIndex(*bin);
  deleted[path.filename().string()] = iso8601(now);
  // The time is saved before the move, so a failed save leaves the note where it was. An entry
  // left behind by a failed move names no file, and the next purge drops it.
  if (auto saved = writeDeletedIndex(*bin, deleted); !saved) return saved;
  if (auto moved = moveFile(note.path, path); !moved) return moved;
  return forgetInIndex(folder.path, note);
}

NotesResult<void> unbin(const fs::path& root, const std::string& fileName, std::string_view bytes) {
  const fs::path bin = root / kRecentlyDeleted;
  struct stat info {};
  if (::lstat(bin.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  auto deleted = readDeletedIndex(bin);
  const std::string stem = noteStem(fileName);
  const std::string extension = extensionOf(fileName);
  // Tries "Plan.md", then "Plan 2.md", up to "Plan 999.md", only among names the index lists. It
  // takes the first one whose bytes equal `bytes` exactly.
  for (int n = 1; n < 1000; ++n) {
    std::string name = stem;
    if (n > 1) name.append(" ").append(std::to_string(n));
    name += extension;
    if (!deleted.contains(name)) continue;
    auto file = readWholeFile(bin / name);
    if (!file || file->bytes != bytes) continue;
    // A copy that cannot be removed stays in the bin, and the undo still reports success.
    if (::unlink((bin / name).c_str()) != 0) return {};
    deleted.erase(name);
    if (auto saved = writeDeletedIndex(bin, deleted); !saved) return saved;
    ::rmdir(bin.c_str());  // gone when nothing else is in it, as before the edit
    return {};
  }
  return {};
}

void purgeDeleted(const std::vector<fs::path>& roots, TimePoint now, std::chrono::hours keep) {
  for (const auto& root : roots) {
    UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) continue;
    // Never through a link: the purge removes files, and only these.
    UniqueFd binFd(::openat(rootFd.get(), std::string(kRecentlyDeleted).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!binFd) continue;
    const fs::path bin = root / kRecentlyDeleted;
    auto index = readDeletedIndex(bin);
    std::map<std::string, std::string> kept;
    // fdopendir takes ownership of the descriptor it is given, and closedir closes it. It
    // therefore gets a duplicate, so binFd stays open for fstatat and unlinkat.
    DIR* stream = ::fdopendir(::dup(binFd.get()));
    if (stream == nullptr) continue;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string name = entry->d_name;
      struct stat info {};
      // Hidden names, the index among them, are never purged. Links are removed as links and never
      // followed.
      if (isHidden(name) || ::fstatat(binFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
        continue;
      }
      // A file put here by hand counts from when it arrived (its inode changed then).
      std::optional<TimePoint> deleted;
      if (auto it = index.find(name); it != index.end()) deleted = parseISO8601(it->second);
      if (!deleted) {
        deleted = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
            std::chrono::nanoseconds(nanoseconds(info.st_ctim))));
      }
      // With keep at 720 hours, a note deleted 31 days (744 hours) ago is removed. A file whose
      // removal fails keeps its index entry.
      if (now - *deleted >= keep && ::unlinkat(binFd.get(), name.c_str(), 0) == 0) continue;
      // Only files still present carry their entries over, so entries for files removed by hand
      // are dropped as well.
      if (auto it = index.find(name); it != index.end()) kept.insert(*it);
    }
    ::closedir(stream);
    // A read-only store keeps its index as it is; nothing was removed from it then either.
    if (kept != index) (void)writeDeletedIndex(bin, kept);
  }
}

}  // namespace zulmo::notes
