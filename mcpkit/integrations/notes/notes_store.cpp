/*
 * Keeps notes as files under one or more root folders and answers list, read, create, edit, move,
 * remove, snapshot and restore with NotesResult values instead of exceptions. Each public
 * operation first runs prepare(), which rejects an empty or relative root list and creates missing
 * roots. It then keeps a RootLocks object alive for the rest of the call, purges old Recently
 * Deleted entries (snapshot and restore skip this) and rescans the whole layout before acting.
 * Writes go through atomic file replacement. Each operation that changes a note, except remove,
 * ends with layout.reload on the written file, so its answer reflects what is on disk.
 */
#include "mcpkit/integrations/notes/notes_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mcpkit/integrations/notes/folder_index.h"
#include "mcpkit/integrations/notes/note_file.h"
#include "mcpkit/integrations/notes/notes_layout.h"
#include "mcpkit/integrations/notes/notes_result.h"
#include "mcpkit/integrations/notes/notes_text.h"
#include "mcpkit/integrations/notes/recently_deleted.h"
#include "mcpkit/integrations/notes/root_locks.h"
#include "mcpkit/integrations/notes/title_cache.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/checked_replace.h"
#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/random.h"

namespace zulmo {

namespace fs = std::filesystem;
using notes::checked;
using notes::Layout;

namespace {

// editOnce runs at most this many times per edit(), and a try counts only when it raced.
constexpr int kEditAttempts = 3;

// Every note, through the title cache when there is one.
Layout scanNotes(const std::vector<fs::path>& roots, const std::optional<fs::path>& cacheFile) {
  // The cache is loaded before the scan and saved after it, so what the scan leaves in it is kept
  // for later calls; create() scans with no cache at all.
  notes::TitleCache cache(cacheFile);
  cache.load();
  Layout layout = Layout::scan(roots, &cache);
  cache.save();
  return layout;
}

// True when any scanned note has other names (hard links); folders() and notes() keep this in
// otherNames_, the case kOtherNamesNotice describes.
bool anyOtherNames(const Layout& layout) {
  return std::any_of(layout.notes.begin(), layout.notes.end(),
                     [](const Layout::Note& note) { return note.otherNames; });
}

// Sets only the modification time, leaving access time by UTIME_OMIT, and splits the nanoseconds
// into seconds and remainder: 1'500'000'000 gives 1 s and 500'000'000 ns. The return value of
// utimensat is ignored.
void setModified(const fs::path& path, std::int64_t nanoseconds) {
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(nanoseconds / 1'000'000'000),
                               static_cast<long>(nanoseconds % 1'000'000'000)}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

// now_ is the clock for purging, creation times and binning; beforeReplace_ is an optional hook
// that editOnce calls with the note's path just before each check that the file is unchanged.
NotesStore::NotesStore(std::vector<fs::path> roots, NowFunction now, BeforeReplace beforeReplace)
    : roots_(std::move(roots)), now_(std::move(now)), beforeReplace_(std::move(beforeReplace)) {}

// A relative root makes the answer denied at once, and a root that cannot be stat'ed counts as not
// writable. A root that exists must be a directory that is readable, writable and searchable. With
// no root present the answer is notRequested; otherwise every root must pass for granted. Example:
// /a as a writable directory and /b missing give denied.
PermissionState NotesStore::permissionState() const {
  bool anyExists = false;
  bool allWritable = true;
  for (const auto& root : roots_) {
    struct stat info {};
    if (!root.is_absolute()) return PermissionState::denied;
    if (::stat(root.c_str(), &info) != 0) {
      allWritable = false;
      continue;
    }
    anyExists = true;
    if (!S_ISDIR(info.st_mode) || ::access(root.c_str(), R_OK | W_OK | X_OK) != 0) {
      allWritable = false;
    }
  }
  if (!anyExists) return PermissionState::notRequested;
  return allWritable ? PermissionState::granted : PermissionState::denied;
}

// Only absolute roots that stat reports as missing (ENOENT) are created; roots that exist or fail
// stat for another reason are left alone.
PermissionState NotesStore::requestAccess() {
  for (const auto& root : roots_) {
    if (!root.is_absolute()) continue;
    struct stat info {};
    if (::stat(root.c_str(), &info) == 0 || errno != ENOENT) continue;
    // createDirectories returns an error code, so the default folder is made only when the root
    // itself was made, and a failure there is ignored.
    if (!createDirectories(root)) createDirectories(root / kDefaultFolderName);
  }
  return permissionState();
}

// Every operation starts here. The permission answer of requestAccess is discarded, so the
// operation goes on whatever it reports.
NotesResult<void> NotesStore::prepare() {
  if (roots_.empty()) return NotesFailure{"Zulmo has no notes folder. Set notesPath to a folder."};
  for (const auto& root : roots_) {
    if (!root.is_absolute()) {
      return NotesFailure{
          "Zulmo's notes folder \"" + root.string() +
          "\" is not a full path. Set notesPath to a path that starts with / or ~/."};
    }
  }
  requestAccess();
  return {};
}

NotesResult<std::vector<StoredFolder>> NotesStore::folders() {
  if (auto ready = prepare(); !ready) return ready.failure();
  notes::RootLocks lock(roots_);
  notes::purgeDeleted(roots_, now_(), kKeepDeleted);
  const Layout layout = scanNotes(roots_, cache_);
  otherNames_ = anyOtherNames(layout);
  // counts is indexed like layout.folders, since each note's folder field is an index into it.
  std::vector<std::int64_t> counts(layout.folders.size(), 0);
  for (const auto& note : layout.notes) ++counts[note.folder];
  std::vector<StoredFolder> result;
  for (std::size_t i = 0; i < layout.folders.size(); ++i) {
    // Folders for which layout.listed is false are left out of the answer.
    if (!layout.listed(i)) continue;
    const auto& folder = layout.folders[i];
    StoredFolder stored;
    stored.name = folder.name;
    stored.account = layout.accounts[folder.account].name;
    // The id hashes the account and the folder name with a NUL between them, so account "ab" with
    // folder "c" and account "a" with folder "bc" hash different text. The same name in two
    // accounts gets two ids, and renaming a folder changes its id.
    std::string place = stored.account;
    place += '\0';
    place += folder.name;
    stored.id = "folder-" + notes::hex64(notes::fnv1a(place));
    stored.noteCount = counts[i];
    result.push_back(std::move(stored));
  }
  return result;
}

NotesResult<std::vector<StoredNote>> NotesStore::notes(const std::optional<std::string>& folder,
                                                       const std::optional<std::string>& query) {
  if (auto ready = prepare(); !ready) return ready.failure();
  notes::RootLocks lock(roots_);
  notes::purgeDeleted(roots_, now_(), kKeepDeleted);
  const Layout layout = scanNotes(roots_, cache_);
  otherNames_ = anyOtherNames(layout);
  const std::optional<std::string> needle =
      query ? std::optional<std::string>(notes::lowerText(*query)) : std::nullopt;

  std::vector<const Layout::Note*> selected;
  selected.reserve(layout.notes.size());
  for (const auto& note : layout.notes) {
    // The folder filter matches by name alone, so same-named folders in different accounts are all
    // included.
    if (folder && layout.folders[note.folder].name != *folder) continue;
    // The query is a case-insensitive substring test on the title, with both sides lowered by
    // lowerText.
    if (needle && notes::lowerText(layout.title(note)).find(*needle) == std::string::npos) continue;
    selected.push_back(&note);
  }
  // Order is folder index ascending, then newest modified first, then file name as the final
  // tiebreak.
  std::sort(selected.begin(), selected.end(), [](const auto* a, const auto* b) {
    if (a->folder != b->folder) return a->folder < b->folder;
    if (a->modifiedMilliseconds != b->modifiedMilliseconds) {
      return a->modifiedMilliseconds > b->modifiedMilliseconds;
    }
    return a->fileName < b->fileName;
  });
  std::vector<StoredNote> result;
  result.reserve(selected.size());
  for (const auto* note : selected) result.push_back(layout.details(*note));
  return result;
}

// Unlike the listings, read leaves otherNames_ as it was. A locked note comes back with its
// details but no body, and its file is not read.
NotesResult<StoredNote> NotesStore::read(const std::string& id) {
  if (auto ready = prepare(); !ready) return ready.failure();
  notes::RootLocks lock(roots_);
  notes::purgeDeleted(roots_, now_(), kKeepDeleted);
  const Layout layout = scanNotes(roots_, cache_);
  const auto found = layout.note(id);
  if (!found) return found.failure();
  const Layout::Note& note = **found;
  StoredNote stored = layout.details(note);
  if (!stored.locked) {
    const auto file = notes::readWhole(note, stored.title);
    if (!file) return file.failure();
    stored.body = notes::bodyOf(note.format, file->bytes);
  }
  return stored;
}

NotesResult<StoredNote> NotesStore::create(const std::string& body,
                                           const std::optional<std::string>& folder) {
  if (auto ready = prepare(); !ready) return ready.failure();
  notes::RootLocks lock(roots_);
  notes::purgeDeleted(roots_, now_(), kKeepDeleted);
  // The layout is not const because a missing default folder may be appended below.
  Layout layout = Layout::scan(roots_, nullptr);
  std::size_t target = 0;
  if (folder) {
    const auto found = layout.folder(*folder);
    if (!found) return found.failure();
    target = layout.indexOf(**found);
  } else {
    // With no folder named, the target is the non-top folder of account 0 named
    // kDefaultFolderName. If there is none, it is made under the first root and appended to this
    // in-memory layout so that target can index it.
    auto it = std::find_if(layout.folders.begin(), layout.folders.end(), [](const auto& f) {
      return f.account == 0 && !f.top && f.name == kDefaultFolderName;
    });
    if (it == layout.folders.end()) {
      const fs::path path = roots_.front() / kDefaultFolderName;
      if (auto made = checked(createDirectories(path), "make the Notes folder"); !made) {
        return made.failure();
      }
      layout.folders.push_back({0, path, std::string(kDefaultFolderName), false});
      it = layout.folders.end() - 1;
    }
    target = static_cast<std::size_t>(it - layout.folders.begin());
  }

  // A fresh random UUID becomes the id written into the HTML note together with the creation time
  // from now_(). The file name comes from the body's first line, made unique in the folder by
  // freeName.
  const std::string id = randomUUID();
  const auto created =
      std::chrono::duration_cast<std::chrono::milliseconds>(now_().time_since_epoch());
  const std::string bytes = writeHTMLNote("", id, noteTimeText(created.count()), body);
  const fs::path path = notes::freeName(layout.folders[target].path,
                                        notes::fileNameStem(htmlFirstLine(body)), ".html");
  if (auto saved = checked(writeFileAtomically(path, bytes, notes::kNoteMode), "save the note");
      !saved) {
    return saved.failure();
  }
  return layout.reload(target, path, id);
}

// Each try rescans the notes. A try that found the file changed sets raced, and its answer is
// dropped. Example: an editor saves between the scan and the replace twice, and the third try
// succeeds; three raced tries return the failure below.
NotesResult<StoredNote> NotesStore::edit(const std::string& id, EditMode mode,
                                         const std::string& body) {
  if (auto ready = prepare(); !ready) return ready.failure();
  notes::RootLocks lock(roots_);
  notes::purgeDeleted(roots_, now_(), kKeepDeleted);
  for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
    bool raced = false;
    auto result = editOnce(id, mode, body, raced);
    if (!raced) return result;
  }
  return NotesFailure{"The note kept changing while Zulmo was saving it. Try again."};
}

// The work is chosen by format. An HTML note gets the joined HTML body. A text or Markdown note
// given a plain body stays in its format. A text or Markdown note given HTML is converted to a new
// .html file. The caller holds the lock and has already purged.
NotesResult<StoredNote> NotesStore::editOnce(const std::string& id, EditMode mode,
                                             const std::string& body, bool& raced) {
  const Layout layout = scanNotes(roots_, cache_);
  const auto found = layout.note(id);
  if (!found) return found.failure();
  const Layout::Note& note = **found;
  const std::string title = layout.title(note);
  if (note.format == NoteFormat::locked) {
    return NotesFailure{"\"" + title + "\" is password protected, so Zulmo cannot change it."};
  }
  const auto read = notes::readWhole(note, title);
  if (!read) return read.failure();
  const notes::WholeFile& file = *read;
  // The identity taken at scan time is compared with the one read now; any difference means the
  // file changed in between.
  if (!(file.identity == note.identity)) {  // changed since the scan
    raced = true;
    return StoredNote{};  // edit() tries again
  }
  // joined applies mode to an old body: append puts the new body after it, prepend puts it before,
  // and replace drops the old body.
  auto joined = [&](const std::string& old) {
    switch (mode) {
      case EditMode::append:
        return old + body;
      case EditMode::prepend:
        return body + old;
      case EditMode::replace:
        break;
    }
    return body;
  };
  // The note's creation time is carried into every rewrite below.
  const std::string created = Layout::createdText(note);
  // The file is replaced only while it is still the one read: an editor may have saved it since.
  auto unchanged = [&] {
    if (beforeReplace_) beforeReplace_(note.path);
    // Same file and same bytes: an in-place save within one clock tick keeps size and mtime.
    const auto now = notes::readWholeFile(note.path);
    if (now && now->identity == file.identity && now->bytes == file.bytes) return true;
    raced = true;
    return false;
  };
  // Replaces the note's own file only if it is still the version read, checked on the very file
  // the replace swapped out, so that an editor's save a moment earlier is kept, never lost.
  // Nothing is written when it raced.
  auto replaceAsRead = [&](const fs::path& path, const std::string& bytes) -> NotesResult<void> {
    if (path != note.path) {  // a link's target: checked, then written
      if (!unchanged()) return {};
      return checked(writeFileAtomically(path, bytes, file.mode), "save the note");
    }
    if (beforeReplace_) beforeReplace_(note.path);
    bool replaced = false;
    // asRead is given the file swapped aside and its stat. It accepts only when device, inode,
    // size and nanosecond mtime all match what was read, and then the bytes as well.
    const auto asRead = [&file](const fs::path& aside, const struct stat& info) {
      const auto& was = file.identity;
      if (info.st_dev != was.device || info.st_ino != was.inode || info.st_size != was.size ||
          std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec !=
              was.modifiedNanoseconds) {
        return false;
      }
      // An in-place save within one clock tick keeps size and mtime: the bytes tell.
      const auto bytesNow = notes::readWholeFile(aside);
      return bytesNow && bytesNow->bytes == file.bytes;
    };
    auto saved =
        checked(replaceFileIfUnchanged(path, bytes, file.mode, asRead, replaced), "save the note");
    // A replace that reports no error but did not swap means the file was not as read. Nothing was
    // written, and raced makes edit() try again.
    if (saved && !replaced) raced = true;
    return saved;
  };
  // What a try that wrote nothing because the file changed answers; edit() tries again.
  const auto again = StoredNote{};

  // For an HTML note the old body is parsed out and joined with the new one. It is then written by
  // writeHTMLNote with the old bytes, the id and the kept creation time.
  if (note.format == NoteFormat::html) {
    const std::string bytes =
        writeHTMLNote(file.bytes, id, created, joined(parseHTMLNote(file.bytes).body));
    const auto path = notes::writablePath(layout, note, title);
    if (!path) return path.failure();
    if (auto saved = replaceAsRead(*path, bytes); !saved) return saved.failure();
    if (raced) return again;
    return layout.reload(note.folder, note.path, id);
  }

  // plainBody gives a value when the body is plain text, holding an optional title and its lines.
  if (auto plain = plainBody(body)) {
    // Plain text stays in the note's own format, line for line, below any front matter.
    const bool markdown = note.format == NoteFormat::markdown;
    std::string text;
    // Markdown gets a heading for a title that starts the note (replace or prepend) and bold text
    // for one that is appended; a text note gets the bare title. Example: Markdown, append, title
    // Plan gives "**Plan**\n".
    if (plain->title) {
      const bool first = mode != EditMode::append;
      text +=
          markdown ? (first ? "# " + *plain->title : "**" + *plain->title + "**") : *plain->title;
      text += '\n';
    }
    for (const auto& line : plain->lines) text += line + '\n';
    std::string old = file.bytes;
    // Front matter is split off only for Markdown. Replace keeps it and drops the rest, and
    // prepend puts the new text between it and the rest.
    std::string front = old.substr(0, markdown ? frontMatterLength(old) : 0);
    const std::string rest = old.substr(front.size());
    if (!front.empty() && !front.ends_with('\n')) front += '\n';
    std::string updated;
    switch (mode) {
      case EditMode::replace:
        updated = front + text;
        break;
      case EditMode::append:
        // Append keeps the whole old file: old "a" with the line "b" gives "a\nb\n".
        if (!old.empty() && !old.ends_with('\n')) old += '\n';
        updated = old + text;
        break;
      case EditMode::prepend:
        updated = front + text + rest;
        break;
    }
    const auto path = notes::writablePath(layout, note, title);
    if (!path) return path.failure();
    // The check comes before the folder index is touched.
    if (!unchanged()) return again;
    // The rewrite makes a new file: its folder's index keeps the creation time.
    const fs::path& folder = layout.folders[note.folder].path;
    auto index = notes::FolderIndex::read(folder);
    // operator[] inserts an empty entry for a file that has none; that entry differs from created
    // and is filled in.
    if (index.created[note.fileName] != created) {
      index.created[note.fileName] = created;
      if (auto saved = index.write(folder); !saved) return saved.failure();
    }
    if (auto saved = replaceAsRead(*path, updated); !saved) return saved.failure();
    if (raced) return again;
    return layout.reload(note.folder, note.path, id);
  }

  // HTML cannot live in a text or Markdown file: the note becomes an HTML note with the same id,
  // and the old file goes to Recently Deleted, so nothing is lost.
  const std::string bytes =
      writeHTMLNote("", id, created, joined(notes::bodyOf(note.format, file.bytes)));
  // The check comes before the new .html is written. Its name keeps the old file's stem and is
  // made unique by freeName, and the old file is binned only after the new one is saved.
  if (!unchanged()) return again;
  const auto& folder = layout.folders[note.folder];
  const fs::path path = notes::freeName(folder.path, noteStem(note.fileName), ".html");
  if (auto saved = checked(writeFileAtomically(path, bytes, file.mode), "save the note"); !saved) {
    return saved.failure();
  }
  if (auto binned = notes::binNote(layout, note, now_()); !binned) return binned.failure();
  return layout.reload(note.folder, path, id);
}

NotesResult<StoredNote> NotesStore::move(const std::string& id, const std::string& folderName) {
  if (auto ready = prepare(); !ready) return ready.failure();
  notes::RootLocks lock(roots_);
  notes::purgeDeleted(roots_, now_(), kKeepDeleted);
  const Layout layout = scanNotes(roots_, cache_);
  const auto found = layout.note(id);
  if (!found) return found.failure();
  const Layout::Note& note = **found;
  const auto targetFound = layout.folder(folderName);
  if (!targetFound) return targetFound.failure();
  const auto& target = **targetFound;
  const std::size_t targetIndex = layout.indexOf(target);
  // Moving a note to its own folder returns its details and writes nothing.
  if (targetIndex == note.folder) return layout.details(note);

  const auto& source = layout.folders[note.folder];
  // The target name keeps the note's stem and extension, made unique within the target folder by
  // freeName.
  const fs::path path =
      notes::freeName(target.path, noteStem(note.fileName), notes::extensionOf(note.fileName));
  // Only Zulmo's HTML notes carry their id; for any other the target folder's index keeps it, so
  // the id survives the move. The index is written first: a crash then leaves a harmless entry.
  if (note.idSource != Layout::Note::IdSource::file || note.indexedCreated) {
    auto index = notes::FolderIndex::read(target.path);
    // The id is indexed under the new file name whenever it does not come from the file itself,
    // and a kept creation time goes with it.
    if (note.idSource != Layout::Note::IdSource::file) index.ids[path.filename().string()] = id;
    if (note.indexedCreated) index.created[path.filename().string()] = *note.indexedCreated;
    if (auto saved = index.write(target.path); !saved) return saved.failure();
  }
  if (auto moved = notes::moveFile(note.path, path); !moved) return moved.failure();
  // The source folder's index entry is dropped only after the file has moved; if that step fails,
  // the file is already in the target folder.
  if (auto forgot = notes::forgetInIndex(source.path, note); !forgot) return forgot.failure();
  return layout.reload(targetIndex, path, id);
}

NotesResult<std::string> NotesStore::remove(const std::string& id) {
  if (auto ready = prepare(); !ready) return ready.failure();
  notes::RootLocks lock(roots_);
  notes::purgeDeleted(roots_, now_(), kKeepDeleted);
  const Layout layout = scanNotes(roots_, cache_);
  const auto found = layout.note(id);
  if (!found) return found.failure();
  const Layout::Note& note = **found;
  // The title is taken before binNote moves the note to Recently Deleted, and it is the whole
  // answer.
  std::string title = layout.title(note);
  if (auto binned = notes::binNote(layout, note, now_()); !binned) return binned.failure();
  return title;
}

// Unlike the other operations, snapshot does not purge Recently Deleted first. Locked notes are
// refused, and so are notes whose scanned size is over kMaxSnapshotBytes; the size is checked
// before any read.
NotesResult<std::pair<StoredNote, NoteFileSnapshot>> NotesStore::snapshot(const std::string& id) {
  if (auto ready = prepare(); !ready) return ready.failure();
  notes::RootLocks lock(roots_);
  const Layout layout = scanNotes(roots_, cache_);
  const auto found = layout.note(id);
  if (!found) return found.failure();
  const Layout::Note& note = **found;
  StoredNote stored = layout.details(note);
  if (stored.locked) {
    return NotesFailure{"\"" + stored.title +
                        "\" is password protected, so Zulmo cannot keep a copy of it."};
  }
  if (static_cast<std::uint64_t>(note.identity.size) > kMaxSnapshotBytes) {
    return NotesFailure{"\"" + stored.title + "\" is too large to keep a copy of for undo."};
  }
  auto file = notes::readWhole(note, stored.title);
  if (!file) return file.failure();
  NoteFileSnapshot snapshot;
  snapshot.id = note.id;
  snapshot.fileName = note.fileName;
  snapshot.bytes = std::move(file->bytes);
  snapshot.modifiedNanoseconds = file->identity.modifiedNanoseconds;
  snapshot.mode = static_cast<unsigned>(file->mode);
  // The folder index's entries for the file are kept as they were, absent ones included, so that
  // restore can put the index back exactly.
  snapshot.indexedId = note.indexedId;
  snapshot.indexedCreated = note.indexedCreated;
  return std::pair{std::move(stored), std::move(snapshot)};
}

// The note is found by the snapshot's id, so restore still finds it after an edit that renamed or
// converted its file.
NotesResult<StoredNote> NotesStore::restore(const NoteFileSnapshot& snapshot) {
  if (auto ready = prepare(); !ready) return ready.failure();
  notes::RootLocks lock(roots_);
  const Layout layout = scanNotes(roots_, cache_);
  const auto found = layout.note(snapshot.id);
  if (!found) return found.failure();
  const Layout::Note& note = **found;
  const std::string title = layout.title(note);
  // The saved file name must be non-empty, contain no '/', and have a note format that
  // noteFormatOf recognises.
  if (snapshot.fileName.empty() || snapshot.fileName.find('/') != std::string::npos ||
      !noteFormatOf(snapshot.fileName)) {
    return NotesFailure{
        "Zulmo could not read the saved state of that note, so it cannot put it back."};
  }
  const auto& folder = layout.folders[note.folder];
  const fs::path path = folder.path / snapshot.fileName;
  // Only the low 07777 bits of the saved mode are used; for example 0100644 gives 0644.
  const auto mode = static_cast<fs::perms>(snapshot.mode & 07777);
  const bool renamed = note.fileName != snapshot.fileName;
  // Same name: the saved bytes are written over the current file, or over the path writablePath
  // gives, and the saved modification time is set again.
  if (!renamed) {
    const auto target = notes::writablePath(layout, note, title);
    if (!target) return target.failure();
    if (auto saved =
            checked(writeFileAtomically(*target, snapshot.bytes, mode), "put the note back");
        !saved) {
      return saved.failure();
    }
    setModified(*target, snapshot.modifiedNanoseconds);
  } else {
    struct stat info {};
    // Different name, as after an edit that converted the note: lstat refuses when anything, even
    // a dangling link, already has the saved name. Otherwise the saved file is written, its time
    // restored, and the current file unlinked (one already gone is fine). Then unbin is given the
    // account root, the saved name and the saved bytes.
    if (::lstat(path.c_str(), &info) == 0) {
      return NotesFailure{"A file named " + snapshot.fileName + " is already in " + folder.name +
                          ", so Zulmo cannot put the note back."};
    }
    if (auto saved = checked(writeFileAtomically(path, snapshot.bytes, mode), "put the note back");
        !saved) {
      return saved.failure();
    }
    setModified(path, snapshot.modifiedNanoseconds);
    if (::unlink(note.path.c_str()) != 0 && errno != ENOENT) {
      return checked(lastPosixError(), "remove the edited note").failure();
    }
    if (auto unbinned =
            notes::unbin(layout.accounts[folder.account].root, snapshot.fileName, snapshot.bytes);
        !unbinned) {
      return unbinned.failure();
    }
  }
  // The index as it was for the file, and nothing left for a file that is gone.
  const auto before = notes::FolderIndex::read(folder.path);
  auto index = before;
  // After a rename, the current file's index entries are forgotten, since that file is gone.
  if (renamed) index.forget(note.fileName);
  // put sets the saved name's entry when the snapshot had a value and erases it when the snapshot
  // had none.
  auto put = [&](std::map<std::string, std::string>& map, const std::optional<std::string>& value) {
    if (value) {
      map[snapshot.fileName] = *value;
    } else {
      map.erase(snapshot.fileName);
    }
  };
  put(index.ids, snapshot.indexedId);
  put(index.created, snapshot.indexedCreated);
  // The index is written only when an entry actually changed.
  if (index.ids != before.ids || index.created != before.created) {
    if (auto saved = index.write(folder.path); !saved) return saved.failure();
  }
  return layout.reload(note.folder, path, snapshot.id);
}

}  // namespace zulmo
