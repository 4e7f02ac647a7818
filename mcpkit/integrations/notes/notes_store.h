#pragma once
// NotesStore: notes kept as files in a notes folder, the store behind the zulmo-notes program
// (docs/formats/notes.md).
//
//   <root>/                     an account: its name in ".account", else "On My Computer"
//   <root>/<note file>          a note at the top, in a folder named after <root>
//   <root>/<folder>/            a folder (hidden folders and "Recently Deleted" are not listed)
//   <root>/<folder>/<note file> a note (note_file.h: .html, .md, .txt, encrypted .gpg/.asc)
//   <root>/<folder>/.zulmo-ids.json        ids of notes whose file carries none (moved .md ...)
//   <root>/Recently Deleted/               deleted notes, removed 30 days after deletion
//   <root>/Recently Deleted/.zulmo-deleted.json   when each was deleted
//
// Ids: an HTML note written by Zulmo carries its id; any other note's id is kept in its folder's
// .zulmo-ids.json once Zulmo has moved it, else derived from its account, folder and file name.
// Files Zulmo was not asked to change are never rewritten. Ids and folder names from requests are
// only compared with what is on disk, never joined into a path.
//
// Every operation takes an exclusive flock on each account's root folder, so two programs using
// one store run one after the other; an edit checks, just before replacing a file, that it is still
// the file it read (an editor may have saved it meanwhile) and starts over when it is not. Each
// file is replaced atomically. Expected failures are values (NotesFailure) with the text to show.
//
// Thread-safety: one operation at a time per object (the program runs one command).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcpkit/core/permission_state.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/integrations/notes/notes_records.h"
#include "mcpkit/integrations/notes/notes_result.h"

namespace zulmo {

class NotesStore {
 public:
  static constexpr std::string_view kDefaultAccountName = "On My Computer";
  static constexpr std::string_view kDefaultFolderName = "Notes";
  static constexpr std::string_view kRecentlyDeleted = "Recently Deleted";
  // How long a deleted note stays in Recently Deleted.
  static constexpr std::chrono::hours kKeepDeleted{24 * 30};
  // The largest note an undo snapshot holds; a larger note's edit cannot be undone.
  static constexpr std::size_t kMaxSnapshotBytes = 1u << 20;

  enum class EditMode { replace, append, prepend };

  // Called by an edit after it read the note and just before it checks that the file is still
  // that one and replaces it: where an editor's save would race with Zulmo (tests save there).
  using BeforeReplace = std::function<void(const std::filesystem::path& file)>;

  // The roots are the accounts, in order; each must be an absolute path.
  explicit NotesStore(std::vector<std::filesystem::path> roots, NowFunction now = systemNow,
                      BeforeReplace beforeReplace = {});

  // Keeps note titles and ids in `file` between runs, so a list reads no note whose file is
  // unchanged. Without it every command reads every note's first block.
  void useCache(std::filesystem::path file) { cache_ = std::move(file); }

  // notRequested while no root exists; granted when every root is a folder this process may read
  // and write; denied otherwise.
  PermissionState permissionState() const;
  // Creates missing roots (0700) each with a "Notes" folder, then reports the state.
  PermissionState requestAccess();

  // Whether the last list met a note whose file has more than one name (kOtherNamesNotice).
  bool listedOtherNames() const { return otherNames_; }

  // Every operation below creates missing roots first, and removes notes deleted more than 30
  // days ago.
  NotesResult<std::vector<StoredFolder>> folders();
  // Notes of every folder, or of the folders named exactly `folder`; `query` matches titles
  // without regard to case. Within a folder the most recently changed come first.
  NotesResult<std::vector<StoredNote>> notes(const std::optional<std::string>& folder,
                                             const std::optional<std::string>& query);
  NotesResult<StoredNote> read(const std::string& id);
  // Into the first folder named `folder`, or into the first account's "Notes" folder (made when
  // missing).
  NotesResult<StoredNote> create(const std::string& body, const std::optional<std::string>& folder);
  NotesResult<StoredNote> edit(const std::string& id, EditMode mode, const std::string& body);
  NotesResult<StoredNote> move(const std::string& id, const std::string& folder);
  // Moves the note into its account's Recently Deleted; returns its title.
  NotesResult<std::string> remove(const std::string& id);

  // The note's details and its file as it is, for restore(); fails for a locked note and for one
  // larger than kMaxSnapshotBytes.
  NotesResult<std::pair<StoredNote, NoteFileSnapshot>> snapshot(const std::string& id);
  // Puts the note's file back as the snapshot holds it, in the folder the note is in now: the
  // same name, bytes, modification time and index entries. A file the edit made in its place
  // (an .html rendering) is removed, and the edit's copy of the old file in Recently Deleted.
  NotesResult<StoredNote> restore(const NoteFileSnapshot& snapshot);

 private:
  NotesResult<void> prepare();
  // One try of edit(); `raced` is set when the file changed under it and nothing was written.
  NotesResult<StoredNote> editOnce(const std::string& id, EditMode mode, const std::string& body,
                                   bool& raced);

  std::vector<std::filesystem::path> roots_;
  NowFunction now_;
  BeforeReplace beforeReplace_;
  std::optional<std::filesystem::path> cache_;
  bool otherNames_ = false;
};

}  // namespace zulmo
