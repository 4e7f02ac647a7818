/*
 * Builds the Layout. scan reads each root's account name, then lists its subfolders and the root
 * itself as a top folder. With a cache, scanFolder walks each folder, scanEntry stats each note
 * file and takes its facts from the title cache or from the file's bytes, and assignIds then gives
 * every note an id. Ids depend on scan order, so they are assigned only after all folders are
 * scanned. note, folder and details serve lookups, and reload rescans one file after a save.
 */
#include "mcpkit/integrations/notes/notes_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "mcpkit/core/encoding.h"
#include "mcpkit/integrations/notes/folder_index.h"
#include "mcpkit/integrations/notes/notes_text.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo::notes {

namespace {

// Caps what .account may hold; only its first line is used.
constexpr std::size_t kMaxAccountFileBytes = 4096;
// A Markdown or text note's title is its first lines, and whole lines from the start give the
// title the whole file gives once they hold one: so these are read in a smaller block first, which
// settles nearly all of them for a quarter of the copying.
constexpr std::size_t kLinesHeadBytes = 1024;

UniqueFd openNote(int directory, const char* name) {
  // Opens relative to the folder's descriptor, without blocking, so a FIFO does not wait for a
  // writer.
  return UniqueFd(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

// The facts of the open note file of `size` bytes, read from its start: from its first block when
// that settles them, else from the whole file (nothing from one larger than Zulmo reads). False on
// a read error.
bool readFacts(int fd, NoteFormat format, std::size_t size, NoteFacts& facts) {
  std::string bytes;
  // HTML starts at kHeadBytes, so its loop runs once; other formats start at kLinesHeadBytes and
  // may take a second pass at kHeadBytes.
  std::size_t block = format == NoteFormat::html ? kHeadBytes : kLinesHeadBytes;
  for (;;) {
    // readOnTo appends, so the second pass reads only the bytes after the first block.
    if (!readOnTo(fd, std::min(size, block), bytes)) return false;
    // Once the whole file is in, its facts come from all of it, with no head guess needed.
    if (bytes.size() >= size) {
      facts = factsOf(format, bytes);
      return true;
    }
    if (auto head = factsFromHead(format, bytes)) {
      facts = std::move(*head);
      return true;
    }
    // At most two passes: the second block is kHeadBytes, and then the loop ends.
    if (block >= kHeadBytes) break;
    block = kHeadBytes;
  }
  // A file too large to read whole and unsettled by its head gets empty facts, yet still counts as
  // read, so it is still listed.
  if (size > kMaxNoteBytes) {
    facts = NoteFacts{};
    return true;
  }
  // Reads on to the stat size only, so bytes added after the fstat are not read.
  if (!readOnTo(fd, size, bytes)) return false;
  facts = factsOf(format, bytes);
  return true;
}

}  // namespace

Layout Layout::scan(const std::vector<fs::path>& roots, TitleCache* cache) {
  Layout layout;
  for (const auto& root : roots) {
    std::string name(kDefaultAccountName);
    if (auto text = readRegularFile(root / kAccountFile, kMaxAccountFileBytes, Symlinks::follow)) {
      // Only the trimmed first line names the account; an empty line keeps the default name.
      const std::string line(trim(text->substr(0, text->find('\n')), kWhitespaceAndNewlines));
      if (!line.empty()) name = line;
    }
    layout.accounts.push_back({root, name});
    const std::size_t account = layout.accounts.size() - 1;

    std::vector<std::string> names;
    std::error_code ec;
    // An error ends the listing without failing, so a root that cannot be listed gets only its top
    // folder.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string folderName = it->path().filename().string();
      std::error_code typeError;
      // is_directory follows symlinks, so a link to a directory counts as a folder; hidden names
      // and Recently Deleted never do.
      if (isHidden(folderName) || folderName == kRecentlyDeleted || !it->is_directory(typeError)) {
        continue;
      }
      names.push_back(folderName);
    }
    // Sorted, so folder order does not depend on directory order.
    std::sort(names.begin(), names.end());
    // The account folder's own notes: a folder named after it, put after its subfolders.
    std::string topName = root.filename().string();
    // A root with a trailing slash has an empty filename: for "/a/Notes/" this takes "Notes" from
    // the parent path.
    if (topName.empty()) topName = root.parent_path().filename().string();
    // A top name that matches a subfolder, such as root "Notes" holding "Notes", becomes "Notes
    // (top level)"; an empty one becomes "Top level".
    if (topName.empty() || std::find(names.begin(), names.end(), topName) != names.end()) {
      topName += topName.empty() ? "Top level" : " (top level)";
    }
    for (auto& folderName : names) {
      // Names are moved out, since `names` is not used after this loop.
      layout.folders.push_back({account, root / folderName, std::move(folderName), false});
    }
    layout.folders.push_back({account, root, topName, true});
  }
  // Without a cache no notes are scanned and no ids are assigned.
  if (cache != nullptr) {
    for (std::size_t folder = 0; folder < layout.folders.size(); ++folder) {
      layout.scanFolder(folder, *cache);
    }
    layout.assignIds();
  }
  return layout;
}

void Layout::scanFolder(std::size_t folder, TitleCache& cache) {
  UniqueFd directory(::open(folders[folder].path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return;
  // The stream gets a duplicate descriptor, so closedir leaves `directory` open for the statx and
  // openat calls on each entry.
  DIR* stream = ::fdopendir(::dup(directory.get()));
  if (stream == nullptr) return;
  const std::size_t first = notes.size();
  while (const dirent* entry = ::readdir(stream)) {
    // Entries of unknown type and symlinks go on to scanEntry, which decides with statx.
    if (entry->d_type == DT_DIR || entry->d_name[0] == '.') continue;
    scanEntry(folder, directory.get(), entry->d_name, entry->d_type, cache);
  }
  ::closedir(stream);
  // A folder with no notes never has its index read.
  if (notes.size() == first) return;
  const FolderIndex index = FolderIndex::read(folders[folder].path);
  if (index.ids.empty() && index.created.empty()) return;
  // Only the notes this call added, from index `first` on, belong to this folder.
  for (std::size_t i = first; i < notes.size(); ++i) {
    Note& note = notes[i];
    if (auto it = index.ids.find(note.fileName); it != index.ids.end()) note.indexedId = it->second;
    if (auto it = index.created.find(note.fileName); it != index.created.end()) {
      note.indexedCreated = it->second;
    }
  }
}

bool Layout::scanEntry(std::size_t folder, int directory, const std::string& fileName,
                       unsigned char type, TitleCache& cache) {
  const auto format = noteFormatOf(fileName);
  // A file with no note format is skipped.
  if (!format) return false;
  struct statx info {};
  // statx follows symlinks here, so a link to a regular file counts as a note and a dangling link
  // does not.
  if (::statx(directory, fileName.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
              &info) != 0 ||
      !S_ISREG(info.stx_mode)) {
    return false;
  }
  Note note;
  note.folder = folder;
  note.path = folders[folder].path / fileName;
  note.fileName = fileName;
  note.format = *format;
  note.identity = {static_cast<dev_t>(makedev(info.stx_dev_major, info.stx_dev_minor)),
                   static_cast<ino_t>(info.stx_ino), static_cast<off_t>(info.stx_size),
                   nanoseconds(info.stx_mtime), nanoseconds(info.stx_ctime)};
  // Nanoseconds become milliseconds by truncation: 5'123'456'789 ns gives 5'123 ms.
  note.modifiedMilliseconds = note.identity.modifiedNanoseconds / 1'000'000;
  note.createdMilliseconds = note.modifiedMilliseconds;
  // Birth time is used only when the file system reported it, and creation is never later than
  // modification.
  if ((info.stx_mask & STATX_BTIME) != 0) {
    note.createdMilliseconds =
        std::min(note.createdMilliseconds, nanoseconds(info.stx_btime) / 1'000'000);
  }
  // Locked notes are never opened; their facts stay default.
  if (*format != NoteFormat::locked) {
    // The cache is keyed by the full identity, so any change in size, times or inode reads the
    // file again.
    if (auto known = cache.take(note.identity)) {
      note.facts = std::move(*known);
    } else {
      UniqueFd fd = openNote(directory, fileName.c_str());
      struct stat opened {};
      if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
      note.identity = identityOf(opened);  // the file read, should it have changed meanwhile
      if (!readFacts(fd.get(), *format, static_cast<std::size_t>(opened.st_size), note.facts)) {
        return false;
      }
      cache.keep(note.identity, note.facts);
    }
  }
  // Entries of unknown type, and every reload, learn whether they are symlinks from an fstatat
  // that does not follow links.
  if (type == DT_UNKNOWN) {
    struct stat link {};
    type = ::fstatat(directory, fileName.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(link.st_mode)
               ? DT_LNK
               : DT_REG;
  }
  note.link = type == DT_LNK;
  // A link count above one means the same file is reachable under other names.
  note.otherNames = info.stx_nlink > 1;
  notes.push_back(std::move(note));
  return true;
}

// Ids kept in files and indexes first, in scan order (a copied file's duplicate id loses);
// every other note gets an id derived from its place that no kept id already uses.
void Layout::assignIds() {
  // Views of the ids in `notes`, which stays where it is meanwhile.
  std::unordered_set<std::string_view> taken;
  // Holds views into the ids in `notes`, which is not resized while these views live.
  taken.reserve(notes.size() * 2);
  for (auto& note : notes) {
    // First pass: ids written in the file; on a duplicate the earlier note in scan order keeps it
    // and the later one falls through.
    if (note.facts.htmlId && !taken.contains(*note.facts.htmlId)) {
      note.id = *note.facts.htmlId;
      note.idSource = Note::IdSource::file;
      taken.insert(note.id);
    }
  }
  for (auto& note : notes) {
    if (!note.id.empty()) continue;
    // Second pass: ids from folder indexes, when no file id already holds them.
    if (note.indexedId && !taken.contains(*note.indexedId)) {
      note.id = *note.indexedId;
      note.idSource = Note::IdSource::index;
      taken.insert(note.id);
    }
  }
  std::string place;
  std::string id = "note-";
  for (auto& note : notes) {
    if (!note.id.empty()) continue;
    const Folder& folder = folders[note.folder];
    // The key is account, folder and file joined by NUL, so "a"+"bc" and "ab"+"c" differ; a top
    // folder adds no name, so its display name does not change its ids.
    place = accounts[folder.account].name;
    place += '\0';
    if (!folder.top) place += folder.name;
    place += '\0';
    place += note.fileName;
    std::uint64_t hash = fnv1a(place);
    while (true) {
      // Cuts back to "note-" and appends the hash in hex.
      id.resize(5);
      id += hex64(hash);
      if (!taken.contains(id)) break;
      // On a collision a new hash is made from the old one and tried again, so a derived id also
      // depends on the ids already taken.
      hash = fnv1a("#", hash);
    }
    note.id = id;
    note.idSource = Note::IdSource::derived;
    taken.insert(note.id);
  }
}

NotesResult<const Layout::Note*> Layout::note(const std::string& id) const {
  for (const auto& note : notes) {
    // A linear search; the pointer stays valid only while `notes` is not changed.
    if (note.id == id) return &note;
  }
  return NotesFailure{"No note has that id. Use list_notes to get a current id."};
}

NotesResult<const Layout::Folder*> Layout::folder(const std::string& name) const {
  for (const auto& folder : folders) {
    // Folder names can repeat across accounts; the first in scan order wins.
    if (folder.name == name) return &folder;
  }
  return NotesFailure{"No folder named " + name + ". Use list_folders to see the names."};
}

std::size_t Layout::indexOf(const Folder& folder) const {
  // Pointer arithmetic: `folder` must be an element of this layout's `folders`.
  return static_cast<std::size_t>(&folder - folders.data());
}

bool Layout::listed(std::size_t folder) const {
  // A subfolder is always listed; a top folder only when it holds at least one note.
  if (!folders[folder].top) return true;
  return std::any_of(notes.begin(), notes.end(),
                     [&](const Note& note) { return note.folder == folder; });
}

std::string Layout::title(const Note& note) const {
  // A note with no title in its facts is titled by its file name's stem.
  return note.facts.title.empty() ? noteStem(note.fileName) : note.facts.title;
}

std::string Layout::createdText(const Note& note) {
  if (note.facts.htmlCreated) return *note.facts.htmlCreated;
  if (note.indexedCreated) return *note.indexedCreated;
  return noteTimeText(note.createdMilliseconds);
}

StoredNote Layout::details(const Note& note) const {
  const Folder& folder = folders[note.folder];
  StoredNote stored;
  stored.id = note.id;
  stored.title = title(note);
  stored.folder = folder.name;
  stored.account = accounts[folder.account].name;
  stored.created = createdText(note);
  stored.modified = noteTimeText(note.modifiedMilliseconds);
  // A note is never changed before it was made, whatever the file system's clock granularity.
  if (stored.modified < stored.created) stored.modified = stored.created;
  stored.locked = note.format == NoteFormat::locked;
  return stored;
}

NotesResult<StoredNote> Layout::reload(std::size_t folder, const fs::path& path,
                                       const std::string& id) const {
  // A layout holding just this note, with the folders copied so folder indexes stay the same.
  Layout one;
  one.accounts = accounts;
  one.folders = folders;
  TitleCache none(std::nullopt);
  UniqueFd directory(::open(folders[folder].path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // DT_UNKNOWN makes scanEntry check for a symlink itself.
  if (!directory ||
      !one.scanEntry(folder, directory.get(), path.filename().string(), DT_UNKNOWN, none)) {
    return NotesFailure{"Zulmo could not read the note back after saving it."};
  }
  // Only the creation time comes from the index; the id is the one the caller gives.
  const FolderIndex index = FolderIndex::read(folders[folder].path);
  Note& note = one.notes.front();
  if (auto it = index.created.find(note.fileName); it != index.created.end()) {
    note.indexedCreated = it->second;
  }
  note.id = id;
  return one.details(note);
}

NotesResult<WholeFile> readWhole(const Layout::Note& note, const std::string& title) {
  // The size seen at scan time is refused before any open; readWholeFile checks the size of the
  // file it opens as well.
  if (static_cast<std::uint64_t>(note.identity.size) > kMaxNoteBytes) {
    return NotesFailure{"\"" + title + "\" is " +
                        sizeText(static_cast<std::uint64_t>(note.identity.size)) +
                        ", larger than the " + sizeText(kMaxNoteBytes) +
                        " Zulmo opens, so Zulmo cannot read or change it. Open it in an editor."};
  }
  auto file = readWholeFile(note.path);
  if (!file) {
    return NotesFailure{"Zulmo could not read \"" + title +
                        "\". It may have just been changed or removed."};
  }
  return std::move(*file);
}

NotesResult<fs::path> writablePath(const Layout& layout, const Layout::Note& note,
                                   const std::string& title) {
  // A file that is not a symlink is written where it is.
  if (!note.link) return note.path;
  std::error_code ec;
  // canonical resolves every link; if that fails, as for a dangling link, the edit is refused.
  fs::path target = fs::canonical(note.path, ec);
  if (!ec) {
    for (const auto& account : layout.accounts) {
      const fs::path root = fs::canonical(account.root, ec);
      // A root that cannot be resolved is skipped, and `ec` is reused for the next one.
      if (ec) continue;
      const auto relative = target.lexically_relative(root);
      // Inside a root when the relative path does not start with "..": root "/r" and target
      // "/r/A/x.md" give "A/x.md", accepted; "/o/x.md" gives "../o/x.md", refused.
      if (!relative.empty() && *relative.begin() != "..") return target;
    }
  }
  return NotesFailure{
      "\"" + title +
      "\" is a link to a file outside the notes folder, so Zulmo does not change it."};
}

NotesResult<void> forgetInIndex(const fs::path& folder, const Layout::Note& note) {
  // A note with no index entries needs no read or write of the index.
  if (!note.indexedId && !note.indexedCreated) return {};
  auto index = FolderIndex::read(folder);
  index.forget(note.fileName);
  return index.write(folder);
}

}  // namespace zulmo::notes
