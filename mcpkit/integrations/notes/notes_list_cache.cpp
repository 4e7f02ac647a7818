#include "mcpkit/integrations/notes/notes_list_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "mcpkit/integrations/notes/notes_records.h"

namespace zulmo {
namespace {

// Every change to a folder's entries or a file's contents or times; not reads.
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Folders deeper than this below the store are not watched (nor listed by the store).
constexpr int kMaxDepth = 8;
// More folders than this is not a notes folder worth watching.
constexpr std::size_t kMaxFolders = 4096;

// File systems where another machine may change files without an event here.
bool changedElsewhere(const std::filesystem::path& root) {
  struct statfs info {};
  if (::statfs(root.c_str(), &info) != 0) return true;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE (sshfs, rclone, sync clients' mounts)
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
    case 0x013111A8UL:  // IBRIX
    case 0x47504653UL:  // GPFS
      return true;
    default:
      return false;
  }
}

// The folder `path` names now, links followed.
std::optional<std::pair<dev_t, ino_t>> identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

bool NotesListCache::keepable(const std::vector<std::string>& arguments) {
  return !arguments.empty() && (arguments[0] == "list_notes" || arguments[0] == "list_folders");
}

bool NotesListCache::changesNotes(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return true;
  return !keepable(arguments) && arguments[0] != "read_note" && arguments[0] != "permission_state";
}

std::optional<Shell::Result> NotesListCache::find(const std::filesystem::path& root,
                                                  const std::vector<std::string>& arguments) {
  std::lock_guard lock(mutex_);
  if (!watching_ || root != root_) return std::nullopt;
  drainLocked();
  const auto it = answers_.find(arguments);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t NotesListCache::begin(const std::filesystem::path& root) {
  std::lock_guard lock(mutex_);
  if (root != root_) {
    forgetLocked();
    watching_ = false;
    inotify_.reset();  // the old folder's watches would only get in the way
    root_ = root;
  }
  drainLocked();
  if (!watching_) watching_ = watchLocked(root);
  return generation_;
}

void NotesListCache::keep(const std::filesystem::path& root, std::uint64_t ticket,
                          const std::vector<std::string>& arguments, const Shell::Result& result) {
  std::lock_guard lock(mutex_);
  if (!watching_ || root != root_ || result.status != 0) return;
  // The program met a note reached through another name too: a change made through that one
  // raises no event here.
  if (result.err.find(kOtherNamesNotice) != std::string::npos) return;
  drainLocked();
  if (generation_ != ticket) return;
  const std::size_t size = result.out.size() + result.err.size();
  if (size > kMaxBytes) return;
  if (answers_.size() >= kMaxAnswers || bytes_ + size > kMaxBytes) {
    answers_.clear();
    bytes_ = 0;
  }
  if (answers_.insert_or_assign(arguments, result).second) bytes_ += size;
}

void NotesListCache::forget() {
  std::lock_guard lock(mutex_);
  forgetLocked();
  // The command may have made folders the watch does not cover yet.
  watching_ = false;
}

void NotesListCache::forgetLocked() {
  answers_.clear();
  bytes_ = 0;
  ++generation_;
}

void NotesListCache::drainLocked() {
  if (!watching_) return;
  std::array<char, 4096> buffer{};
  bool changed = !rootId_ || identity(root_) != rootId_;
  for (;;) {
    const auto got = ::read(inotify_.get(), buffer.data(), buffer.size());
    if (got > 0) {
      changed = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    changed = true;  // end of file or an error: the watch can no longer be trusted
    inotify_.reset();
    break;
  }
  if (!changed) return;
  forgetLocked();
  // A change may have added folders: the next run watches anew.
  watching_ = false;
}

bool NotesListCache::watchLocked(const std::filesystem::path& root) {
  if (changedElsewhere(root)) return false;
  // The instance is kept across runs: adding a watch a folder already has is cheap, while closing
  // and making one touches every entry of every folder twice. Folders gone lose theirs on their
  // own.
  UniqueFd fd = std::move(inotify_);
  if (!fd) fd = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return false;
  // Events queued so far are older than the run about to start, which sees their changes.
  std::array<char, 4096> stale{};
  while (::read(fd.get(), stale.data(), stale.size()) > 0) {
  }

  std::set<std::pair<dev_t, ino_t>> seen;
  enum class Watched { failed, already, now };
  auto watch = [&](const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
      return errno == ENOENT ? Watched::already : Watched::failed;
    if (!seen.emplace(info.st_dev, info.st_ino).second) return Watched::already;
    if (seen.size() > kMaxFolders) return Watched::failed;
    return ::inotify_add_watch(fd.get(), folder.c_str(), kChanges) >= 0 ? Watched::now
                                                                        : Watched::failed;
  };
  const auto rootId = identity(root);
  if (!rootId || watch(root) != Watched::now) return false;
  std::vector<std::pair<std::filesystem::path, int>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [folder, depth] = std::move(pending.back());
    pending.pop_back();
    // Only folders and links are looked at: the listing gives each entry's type, so the notes
    // themselves cost no call (the program reports notes with other names, kOtherNamesNotice).
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(folder.c_str()), &::closedir);
    if (!stream) return false;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream.get());
      if (entry == nullptr) {
        if (errno != 0) return false;
        break;
      }
      // Hidden folders (an editor's own settings, a sync client's state) hold no notes.
      if (entry->d_name[0] == '.') continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(stream.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          continue;  // gone meanwhile
        }
        type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
      }
      if (type != DT_LNK && type != DT_DIR) continue;
      std::filesystem::path next = folder / entry->d_name;
      Watched watched = Watched::already;
      if (type == DT_LNK) {
        // A link's target may be outside the store: its folder is watched too.
        std::error_code kind;
        const auto target = std::filesystem::canonical(next, kind);
        if (kind) continue;
        if (std::filesystem::is_directory(target, kind)) {
          watched = watch(next = target);
        } else {
          watched = watch(target.parent_path());
          next.clear();
        }
      } else {
        watched = watch(next);
      }
      if (watched == Watched::failed) return false;
      if (watched == Watched::now && !next.empty() && depth < kMaxDepth) {
        pending.emplace_back(std::move(next), depth + 1);
      }
    }
  }
  inotify_ = std::move(fd);
  rootId_ = rootId;
  return true;
}

}  // namespace zulmo
