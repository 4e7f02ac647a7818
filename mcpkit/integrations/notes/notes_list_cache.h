#pragma once
// NotesListCache: the answers of the read-only list commands (list_notes, list_folders), kept in
// the daemon while nothing in the notes folder changes, so that asking twice does not stat every
// note twice. An inotify instance watches every folder of the store (and where its links point);
// any event, a queue overflow, or a command that changes notes drops every kept answer. A run
// that saw an event while it ran is not kept, so an answer is never older than the last change
// made before it was asked for.
//
// Nothing is kept for a store on a network or FUSE file system (changes made elsewhere raise no
// event here), nor when inotify is unavailable or a folder cannot be watched, nor from a run that
// met a note with more than one hard link (a change through its other name raises no event here;
// the program says so on standard error, kOtherNamesNotice).
//
// The watches follow folders, not paths: every lookup compares the device and inode of the store
// folder (links followed) with the watched one, and drops the kept answers when they differ (a
// parent renamed and the path made again, a link repointed, a file system mounted over it).
//
// Thread-safe: calls may overlap.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "mcpkit/platform/shell.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {

class NotesListCache {
 public:
  // Whether `arguments` (a command name, then its JSON) name a command whose answer may be kept.
  static bool keepable(const std::vector<std::string>& arguments);
  // Whether they may change notes: every command but the lists, read_note and permission_state
  // (the settings window asks that one as it redraws).
  static bool changesNotes(const std::vector<std::string>& arguments);

  // The kept answer of `arguments` for the store at `root`, while nothing there changed.
  std::optional<Shell::Result> find(const std::filesystem::path& root,
                                    const std::vector<std::string>& arguments);
  // Starts watching `root` before a run of a keepable command; the ticket goes to keep().
  std::uint64_t begin(const std::filesystem::path& root);
  // Keeps a run's answer when it succeeded and nothing changed since begin() gave `ticket`.
  void keep(const std::filesystem::path& root, std::uint64_t ticket,
            const std::vector<std::string>& arguments, const Shell::Result& result);
  // Drops every kept answer: a command ran that may have changed notes.
  void forget();

  // At most this many answers, and this many bytes of them, are kept.
  static constexpr std::size_t kMaxAnswers = 8;
  static constexpr std::size_t kMaxBytes = std::size_t{64} * 1024 * 1024;

 private:
  // Reads the pending events; on any, drops the answers and moves to a new generation. Also when
  // `root_` no longer names the watched folder.
  void drainLocked();
  void forgetLocked();
  // A new inotify instance over `root`'s folders; false (and nothing kept) when it cannot be.
  bool watchLocked(const std::filesystem::path& root);

  std::mutex mutex_;
  UniqueFd inotify_;
  std::filesystem::path root_;
  // The watched folder's identity, which `root_` must still name.
  std::optional<std::pair<dev_t, ino_t>> rootId_;
  bool watching_ = false;
  std::uint64_t generation_ = 0;
  std::size_t bytes_ = 0;
  std::map<std::vector<std::string>, Shell::Result> answers_;
};

}  // namespace zulmo
