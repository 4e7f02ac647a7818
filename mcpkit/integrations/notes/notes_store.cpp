#include "mcpkit/integrations/notes/notes_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <locale>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/integrations/notes/note_file.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/random.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdIndex = ".zulmo-ids.json";
constexpr const char* kDeletedIndex = ".zulmo-deleted.json";
constexpr const char* kAccountFile = ".account";
constexpr fs::perms kNoteMode = fs::perms::owner_read | fs::perms::owner_write;
constexpr int kEditAttempts = 3;

[[noreturn]] void fail(const std::string& message) { throw NotesStoreError(message); }

[[noreturn]] void noSuchNote() { fail("No note has that id. Use list_notes to get a current id."); }

[[noreturn]] void noSuchFolder(const std::string& name) {
  fail("No folder named " + name + ". Use list_folders to see the names.");
}

void check(std::error_code ec, const std::string& doing) {
  if (ec) fail("Zulmo could not " + doing + ": " + ec.message() + ".");
}

bool isHidden(const std::string& name) { return name.empty() || name.front() == '.'; }

// ---- text ---------------------------------------------------------------------------------

// Lower-cases UTF-8 text per code point (C.UTF-8 rules), as a script's toLowerCase does; bytes
// that are no valid UTF-8 are left as they are.
std::string lowerText(std::string_view text) {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale locale("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(locale);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  if (!isValidUTF8(text)) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 1   ? byte
                 : length == 2 ? (byte & 0x1F)
                 : length == 3 ? (byte & 0x0F)
                               : (byte & 0x07);
    for (int k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    if (facet != nullptr) {
      c = static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(c)));
    } else if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A file name for a note titled `title`: no "/", no control characters, no leading dot, at most
// 80 characters.
std::string fileNameStem(const std::string& title) {
  std::string clean;
  for (char c : repairUTF8(title)) {
    const auto byte = static_cast<unsigned char>(c);
    clean += (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') ? ' ' : c;
  }
  std::string_view stem = trim(clean, " .\t");
  stem = prefixCharacters(stem, 80);
  stem = trim(stem, " .\t");
  return stem.empty() ? "New Note" : std::string(stem);
}

// A 64-bit FNV-1a hash: stable across builds and machines, unlike std::hash.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string hex64(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// ---- files --------------------------------------------------------------------------------

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim)};
}

// The file's bytes and the identity of exactly the file they came from.
struct FileRead {
  std::string bytes;
  FileIdentity identity;
  std::int64_t createdMilliseconds = 0;
  std::int64_t modifiedMilliseconds = 0;
  fs::perms mode = kNoteMode;
};

std::optional<FileRead> readNoteFile(const fs::path& path, bool withBytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  FileRead read;
  read.identity = identityOf(info);
  read.mode = static_cast<fs::perms>(info.st_mode & 07777);
  read.modifiedMilliseconds = nanoseconds(info.st_mtim) / 1'000'000;
  read.createdMilliseconds = read.modifiedMilliseconds;
  struct statx extended {};
  if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0 &&
      (extended.stx_mask & STATX_BTIME) != 0) {
    read.createdMilliseconds = static_cast<std::int64_t>(extended.stx_btime.tv_sec) * 1000 +
                               extended.stx_btime.tv_nsec / 1'000'000;
  }
  if (withBytes) {
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      read.bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return read;
}

std::map<std::string, std::string> readIndex(const fs::path& path) {
  std::map<std::string, std::string> index;
  auto bytes = readFile(path);
  if (!bytes) return index;
  auto json = parseJSON(*bytes);
  if (!json || !json->is_object()) return index;
  for (const auto& [key, value] : json->items()) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      index[key] = value.get<std::string>();
    }
  }
  return index;
}

void writeIndex(const fs::path& path, const std::map<std::string, std::string>& index) {
  if (index.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
    return;
  }
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [key, value] : index) json[key] = value;
  check(writeFileAtomically(path, json.dump(2) + "\n", kNoteMode, WriteDurability::unsynced),
        "save the notes folder's index");
}

// A folder's .zulmo-ids.json: what Zulmo keeps about notes whose file cannot carry it.
struct FolderIndex {
  std::map<std::string, std::string> ids;      // file name -> note id
  std::map<std::string, std::string> created;  // file name -> creation time, kept across rewrites

  static FolderIndex read(const fs::path& folder) {
    FolderIndex index;
    auto bytes = readFile(folder / kIdIndex);
    if (!bytes) return index;
    auto json = parseJSON(*bytes);
    if (!json || !json->is_object()) return index;
    auto load = [&](const char* key, std::map<std::string, std::string>& into) {
      auto it = json->find(key);
      if (it == json->end() || !it->is_object()) return;
      for (const auto& [name, value] : it->items()) {
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
          into[name] = value.get<std::string>();
        }
      }
    };
    load("ids", index.ids);
    load("created", index.created);
    return index;
  }

  void write(const fs::path& folder) const {
    if (ids.empty() && created.empty()) {
      std::error_code ec;
      fs::remove(folder / kIdIndex, ec);
      return;
    }
    const nlohmann::json json = {{"ids", ids}, {"created", created}};
    check(writeFileAtomically(folder / kIdIndex, json.dump(2) + "\n", kNoteMode,
                              WriteDurability::unsynced),
          "save the notes folder's index");
  }

  void forget(const std::string& fileName) {
    ids.erase(fileName);
    created.erase(fileName);
  }
};

// A name in `folder` that no file has yet: `stem` + `extension`, else with " 2", " 3"...
fs::path freeName(const fs::path& folder, const std::string& stem, const std::string& extension) {
  for (int n = 1; n < 1000; ++n) {
    std::string name = stem;
    if (n > 1) name.append(" ").append(std::to_string(n));
    name += extension;
    struct stat info {};
    if (::lstat((folder / name).c_str(), &info) != 0 && errno == ENOENT) return folder / name;
  }
  return folder / (stem + " " + randomUUID() + extension);
}

// Renames, copying across file systems.
void moveFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) check(lastPosixError(), "move the note");
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  check(ec, "move the note");
  fs::remove(from, ec);
  check(ec, "move the note");
}

// The extension of a note file as written ("Plan.html.gpg" -> ".html.gpg").
std::string extensionOf(const std::string& fileName) {
  return fileName.substr(std::min(noteStem(fileName).size(), fileName.size()));
}

// ---- locking ------------------------------------------------------------------------------

// Exclusive flocks on the account roots, held for one operation.
class RootLocks {
 public:
  explicit RootLocks(const std::vector<fs::path>& roots) {
    for (const auto& root : roots) {
      UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd) continue;  // a root that cannot be opened cannot be changed either
      while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
      fds_.push_back(std::move(fd));
    }
  }

 private:
  std::vector<UniqueFd> fds_;
};

}  // namespace

// ---- what is on disk ----------------------------------------------------------------------

struct NotesStore::Layout {
  struct Account {
    fs::path root;
    std::string name;
  };
  struct Folder {
    std::size_t account;
    fs::path path;
    std::string name;
  };
  struct Note {
    std::size_t folder = 0;
    fs::path path;
    std::string fileName;
    NoteFormat format = NoteFormat::html;
    FileRead file;
    std::string id;
    // Where the id comes from: the file itself, the folder's index, or derived from the name.
    enum class IdSource { file, index, derived } idSource = IdSource::derived;
    std::optional<HTMLNote> html;  // parsed, for HTML notes
    std::optional<std::string> indexedId;
    std::optional<std::string> indexedCreated;
  };

  std::vector<Account> accounts;
  std::vector<Folder> folders;
  std::vector<Note> notes;

  static Layout scan(const std::vector<fs::path>& roots, bool withNotes) {
    Layout layout;
    for (const auto& root : roots) {
      std::string name(kDefaultAccountName);
      if (auto text = readFile(root / kAccountFile)) {
        const std::string line(trim(text->substr(0, text->find('\n')), kWhitespaceAndNewlines));
        if (!line.empty()) name = line;
      }
      layout.accounts.push_back({root, name});
      const std::size_t account = layout.accounts.size() - 1;

      std::vector<std::string> names;
      std::error_code ec;
      for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folderName = it->path().filename().string();
        std::error_code typeError;
        if (isHidden(folderName) || folderName == kRecentlyDeleted ||
            !it->is_directory(typeError)) {
          continue;
        }
        names.push_back(folderName);
      }
      std::sort(names.begin(), names.end());
      for (auto& folderName : names) {
        layout.folders.push_back({account, root / folderName, std::move(folderName)});
      }
    }
    if (withNotes) {
      for (std::size_t folder = 0; folder < layout.folders.size(); ++folder) {
        layout.scanNotes(folder);
      }
      layout.assignIds();
    }
    return layout;
  }

  void scanNotes(std::size_t folder) {
    const FolderIndex index = FolderIndex::read(folders[folder].path);
    const std::size_t first = notes.size();
    scanFolderFiles(folder);
    for (std::size_t i = first; i < notes.size(); ++i) attachIndex(notes[i], index);
  }

  static void attachIndex(Note& note, const FolderIndex& index) {
    if (auto it = index.ids.find(note.fileName); it != index.ids.end()) note.indexedId = it->second;
    if (auto it = index.created.find(note.fileName); it != index.created.end()) {
      note.indexedCreated = it->second;
    }
  }

  void scanFolderFiles(std::size_t folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folders[folder].path, ec), end; !ec && it != end;
         it.increment(ec)) {
      scanNotesAt(folder, it->path());
    }
  }

  // Ids kept in files and indexes first, in scan order (a copied file's duplicate id loses);
  // every other note gets an id derived from its place that no kept id already uses.
  void assignIds() {
    std::set<std::string> taken;
    for (auto& note : notes) {
      if (note.html && note.html->id && !taken.contains(*note.html->id)) {
        note.id = *note.html->id;
        note.idSource = Note::IdSource::file;
        taken.insert(note.id);
      }
    }
    for (auto& note : notes) {
      if (!note.id.empty()) continue;
      if (note.indexedId && !taken.contains(*note.indexedId)) {
        note.id = *note.indexedId;
        note.idSource = Note::IdSource::index;
        taken.insert(note.id);
      }
    }
    for (auto& note : notes) {
      if (!note.id.empty()) continue;
      const Folder& folder = folders[note.folder];
      std::string place = accounts[folder.account].name;
      place += '\0';
      place += folder.name;
      place += '\0';
      place += note.fileName;
      std::uint64_t hash = fnv1a(place);
      while (taken.contains("note-" + hex64(hash))) hash = fnv1a("#", hash);
      note.id = "note-" + hex64(hash);
      note.idSource = Note::IdSource::derived;
      taken.insert(note.id);
    }
  }

  const Note& note(const std::string& id) const {
    for (const auto& note : notes) {
      if (note.id == id) return note;
    }
    noSuchNote();
  }

  const Folder& folder(const std::string& name) const {
    for (const auto& folder : folders) {
      if (folder.name == name) return folder;
    }
    noSuchFolder(name);
  }

  std::string title(const Note& note) const {
    std::string title;
    switch (note.format) {
      case NoteFormat::html:
        title = note.html->title;
        break;
      case NoteFormat::markdown:
        title = markdownTitle(note.file.bytes);
        break;
      case NoteFormat::text:
        title = textTitle(note.file.bytes);
        break;
      case NoteFormat::locked:
        break;
    }
    return title.empty() ? noteStem(note.fileName) : title;
  }

  // The creation time the note keeps (in its file or its folder's index), else the file's own.
  static std::string createdText(const Note& note) {
    if (note.html && note.html->created) return *note.html->created;
    if (note.indexedCreated) return *note.indexedCreated;
    return noteTimeText(note.file.createdMilliseconds);
  }

  static std::string body(const Note& note) {
    switch (note.format) {
      case NoteFormat::html:
        return note.html->body;
      case NoteFormat::markdown:
        return markdownToHTML(note.file.bytes);
      case NoteFormat::text:
        return textToHTML(note.file.bytes);
      case NoteFormat::locked:
        break;
    }
    return "";
  }

  StoredNote details(const Note& note, bool withBody) const {
    const Folder& folder = folders[note.folder];
    StoredNote stored;
    stored.id = note.id;
    stored.title = title(note);
    stored.folder = folder.name;
    stored.account = accounts[folder.account].name;
    stored.created = createdText(note);
    stored.modified = noteTimeText(note.file.modifiedMilliseconds);
    // A note is never changed before it was made, whatever the file system's clock granularity.
    if (stored.modified < stored.created) stored.modified = stored.created;
    stored.locked = note.format == NoteFormat::locked;
    if (withBody && !stored.locked) stored.body = body(note);
    return stored;
  }

  // The note at `path` in `folder` as it is now on disk, with the id it is known by.
  StoredNote reload(std::size_t folder, const fs::path& path, const std::string& id) const {
    Layout one;
    one.accounts = accounts;
    one.folders = folders;
    one.scanNotesAt(folder, path);
    if (one.notes.empty()) fail("Zulmo could not read the note back after saving it.");
    attachIndex(one.notes.front(), FolderIndex::read(folders[folder].path));
    one.notes.front().id = id;
    return one.details(one.notes.front(), false);
  }

  void scanNotesAt(std::size_t folder, const fs::path& path) {
    const std::string fileName = path.filename().string();
    const auto format = noteFormatOf(fileName);
    if (!format) return;
    auto file = readNoteFile(path, *format != NoteFormat::locked);
    if (!file) return;
    Note note;
    note.folder = folder;
    note.path = path;
    note.fileName = fileName;
    note.format = *format;
    note.file = std::move(*file);
    if (*format == NoteFormat::html) note.html = parseHTMLNote(note.file.bytes);
    notes.push_back(std::move(note));
  }
};

namespace {

// Removes what Recently Deleted has held for longer than it keeps notes. Requires the root locks.
void purgeDeleted(const std::vector<fs::path>& roots, TimePoint now) {
  for (const auto& root : roots) {
    const fs::path bin = root / NotesStore::kRecentlyDeleted;
    std::error_code ec;
    if (!fs::is_directory(bin, ec)) continue;
    auto index = readIndex(bin / kDeletedIndex);
    std::map<std::string, std::string> kept;
    for (fs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      struct stat info {};
      if (isHidden(name) || ::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        continue;
      }
      // A file put here by hand counts from when it arrived (its inode changed then).
      std::optional<TimePoint> deleted;
      if (auto entry = index.find(name); entry != index.end()) {
        deleted = parseISO8601(entry->second);
      }
      if (!deleted) {
        deleted = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
            std::chrono::nanoseconds(nanoseconds(info.st_ctim))));
      }
      if (now - *deleted >= NotesStore::kKeepDeleted) {
        std::error_code removeError;
        fs::remove(it->path(), removeError);
        if (!removeError) continue;
      }
      if (auto entry = index.find(name); entry != index.end()) kept.insert(*entry);
    }
    if (kept != index) {
      try {
        writeIndex(bin / kDeletedIndex, kept);
      } catch (const NotesStoreError&) {
        // A read-only store keeps its index as it is; nothing was removed from it then either.
      }
    }
  }
}

}  // namespace

namespace {

void forgetInIndex(const fs::path& folder, const NotesStore::Layout::Note& note) {
  if (!note.indexedId && !note.indexedCreated) return;
  auto index = FolderIndex::read(folder);
  index.forget(note.fileName);
  index.write(folder);
}

// Moves the note's file into its account's Recently Deleted and notes when.
void binNote(const NotesStore::Layout& layout, const NotesStore::Layout::Note& note,
             TimePoint now) {
  const auto& folder = layout.folders[note.folder];
  const fs::path bin = layout.accounts[folder.account].root / NotesStore::kRecentlyDeleted;
  check(createDirectories(bin), "make Recently Deleted");
  const fs::path path = freeName(bin, noteStem(note.fileName), extensionOf(note.fileName));
  auto deleted = readIndex(bin / kDeletedIndex);
  deleted[path.filename().string()] = iso8601(now);
  writeIndex(bin / kDeletedIndex, deleted);
  moveFile(note.path, path);
  forgetInIndex(folder.path, note);
}

}  // namespace

// ---- the store ----------------------------------------------------------------------------

NotesStore::NotesStore(std::vector<fs::path> roots, NowFunction now, BeforeReplace beforeReplace)
    : roots_(std::move(roots)), now_(std::move(now)), beforeReplace_(std::move(beforeReplace)) {}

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

PermissionState NotesStore::requestAccess() {
  for (const auto& root : roots_) {
    if (!root.is_absolute()) continue;
    struct stat info {};
    if (::stat(root.c_str(), &info) == 0 || errno != ENOENT) continue;
    if (!createDirectories(root)) createDirectories(root / kDefaultFolderName);
  }
  return permissionState();
}

void NotesStore::prepare() {
  if (roots_.empty()) fail("Zulmo has no notes folder. Set notesPath to a folder.");
  for (const auto& root : roots_) {
    if (!root.is_absolute()) {
      fail("Zulmo's notes folder \"" + root.string() +
           "\" is not a full path. Set notesPath to a path that starts with / or ~/.");
    }
  }
  requestAccess();
}

std::vector<StoredFolder> NotesStore::folders() {
  prepare();
  RootLocks lock(roots_);
  purgeDeleted(roots_, now_());
  const Layout layout = Layout::scan(roots_, true);
  std::vector<StoredFolder> result;
  for (std::size_t i = 0; i < layout.folders.size(); ++i) {
    const auto& folder = layout.folders[i];
    StoredFolder stored;
    stored.name = folder.name;
    stored.account = layout.accounts[folder.account].name;
    std::string place = stored.account;
    place += '\0';
    place += folder.name;
    stored.id = "folder-" + hex64(fnv1a(place));
    stored.noteCount = std::count_if(layout.notes.begin(), layout.notes.end(),
                                     [&](const auto& note) { return note.folder == i; });
    result.push_back(std::move(stored));
  }
  return result;
}

std::vector<StoredNote> NotesStore::notes(const std::optional<std::string>& folder,
                                          const std::optional<std::string>& query) {
  prepare();
  RootLocks lock(roots_);
  purgeDeleted(roots_, now_());
  const Layout layout = Layout::scan(roots_, true);
  const std::optional<std::string> needle =
      query ? std::optional<std::string>(lowerText(*query)) : std::nullopt;

  std::vector<const Layout::Note*> selected;
  for (const auto& note : layout.notes) {
    if (folder && layout.folders[note.folder].name != *folder) continue;
    if (needle && lowerText(layout.title(note)).find(*needle) == std::string::npos) continue;
    selected.push_back(&note);
  }
  std::stable_sort(selected.begin(), selected.end(), [](const auto* a, const auto* b) {
    if (a->folder != b->folder) return a->folder < b->folder;
    if (a->file.modifiedMilliseconds != b->file.modifiedMilliseconds) {
      return a->file.modifiedMilliseconds > b->file.modifiedMilliseconds;
    }
    return a->fileName < b->fileName;
  });
  std::vector<StoredNote> result;
  result.reserve(selected.size());
  for (const auto* note : selected) result.push_back(layout.details(*note, false));
  return result;
}

StoredNote NotesStore::read(const std::string& id) {
  prepare();
  RootLocks lock(roots_);
  purgeDeleted(roots_, now_());
  const Layout layout = Layout::scan(roots_, true);
  return layout.details(layout.note(id), true);
}

StoredNote NotesStore::create(const std::string& body, const std::optional<std::string>& folder) {
  prepare();
  RootLocks lock(roots_);
  purgeDeleted(roots_, now_());
  Layout layout = Layout::scan(roots_, false);
  std::size_t target = 0;
  if (folder) {
    const auto& found = layout.folder(*folder);
    target = static_cast<std::size_t>(&found - layout.folders.data());
  } else {
    auto it = std::find_if(layout.folders.begin(), layout.folders.end(), [](const auto& f) {
      return f.account == 0 && f.name == kDefaultFolderName;
    });
    if (it == layout.folders.end()) {
      const fs::path path = roots_.front() / kDefaultFolderName;
      check(createDirectories(path), "make the Notes folder");
      layout.folders.push_back({0, path, std::string(kDefaultFolderName)});
      it = layout.folders.end() - 1;
    }
    target = static_cast<std::size_t>(it - layout.folders.begin());
  }

  const std::string id = randomUUID();
  const auto created =
      std::chrono::duration_cast<std::chrono::milliseconds>(now_().time_since_epoch());
  const std::string bytes = writeHTMLNote("", id, noteTimeText(created.count()), body);
  const fs::path path =
      freeName(layout.folders[target].path, fileNameStem(htmlFirstLine(body)), ".html");
  check(writeFileAtomically(path, bytes, kNoteMode), "save the note");
  return layout.reload(target, path, id);
}

StoredNote NotesStore::edit(const std::string& id, EditMode mode, const std::string& body) {
  prepare();
  RootLocks lock(roots_);
  purgeDeleted(roots_, now_());
  for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
    bool raced = false;
    StoredNote result = editOnce(id, mode, body, raced);
    if (!raced) return result;
  }
  fail("The note kept changing while Zulmo was saving it. Try again.");
}

StoredNote NotesStore::editOnce(const std::string& id, EditMode mode, const std::string& body,
                                bool& raced) {
  const Layout layout = Layout::scan(roots_, true);
  const Layout::Note& note = layout.note(id);
  if (note.format == NoteFormat::locked) {
    fail("\"" + layout.title(note) + "\" is password protected, so Zulmo cannot change it.");
  }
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
  const std::string created = Layout::createdText(note);
  // The file is replaced only while it is still the one read: an editor may have saved it since.
  auto unchanged = [&] {
    if (beforeReplace_) beforeReplace_(note.path);
    // Same file and same bytes: an in-place save within one clock tick keeps size and mtime.
    const auto now = readNoteFile(note.path, true);
    if (now && now->identity == note.file.identity && now->bytes == note.file.bytes) return true;
    raced = true;
    return false;
  };

  if (note.format == NoteFormat::html) {
    const std::string bytes = writeHTMLNote(note.file.bytes, id, created, joined(note.html->body));
    if (!unchanged()) return {};
    check(writeFileAtomically(note.path, bytes, note.file.mode), "save the note");
    return layout.reload(note.folder, note.path, id);
  }

  if (auto plain = plainBody(body)) {
    // Plain text stays in the note's own format, line for line.
    const bool markdown = note.format == NoteFormat::markdown;
    std::string text;
    if (plain->title) {
      const bool first = mode != EditMode::append;
      text +=
          markdown ? (first ? "# " + *plain->title : "**" + *plain->title + "**") : *plain->title;
      text += '\n';
    }
    for (const auto& line : plain->lines) text += line + '\n';
    std::string old = note.file.bytes;
    std::string updated;
    switch (mode) {
      case EditMode::replace:
        updated = text;
        break;
      case EditMode::append:
        if (!old.empty() && !old.ends_with('\n')) old += '\n';
        updated = old + text;
        break;
      case EditMode::prepend:
        updated = text + old;
        break;
    }
    if (!unchanged()) return {};
    // The rewrite makes a new file: its folder's index keeps the id and the creation time.
    const fs::path& folder = layout.folders[note.folder].path;
    auto index = FolderIndex::read(folder);
    index.ids[note.fileName] = id;
    index.created[note.fileName] = created;
    index.write(folder);
    check(writeFileAtomically(note.path, updated, note.file.mode), "save the note");
    return layout.reload(note.folder, note.path, id);
  }

  // HTML cannot live in a text or Markdown file: the note becomes an HTML note with the same id,
  // and the old file goes to Recently Deleted, so nothing is lost.
  const std::string bytes = writeHTMLNote("", id, created, joined(Layout::body(note)));
  if (!unchanged()) return {};
  const auto& folder = layout.folders[note.folder];
  const fs::path path = freeName(folder.path, noteStem(note.fileName), ".html");
  check(writeFileAtomically(path, bytes, note.file.mode), "save the note");
  binNote(layout, note, now_());
  return layout.reload(note.folder, path, id);
}

StoredNote NotesStore::move(const std::string& id, const std::string& folderName) {
  prepare();
  RootLocks lock(roots_);
  purgeDeleted(roots_, now_());
  const Layout layout = Layout::scan(roots_, true);
  const Layout::Note& note = layout.note(id);
  const auto& target = layout.folder(folderName);
  const auto targetIndex = static_cast<std::size_t>(&target - layout.folders.data());
  if (targetIndex == note.folder) return layout.details(note, false);

  const auto& source = layout.folders[note.folder];
  const fs::path path = freeName(target.path, noteStem(note.fileName), extensionOf(note.fileName));
  // Only Zulmo's HTML notes carry their id; for any other the target folder's index keeps it, so
  // the id survives the move. The index is written first: a crash then leaves a harmless entry.
  if (note.idSource != Layout::Note::IdSource::file || note.indexedCreated) {
    auto index = FolderIndex::read(target.path);
    if (note.idSource != Layout::Note::IdSource::file) index.ids[path.filename().string()] = id;
    if (note.indexedCreated) index.created[path.filename().string()] = *note.indexedCreated;
    index.write(target.path);
  }
  moveFile(note.path, path);
  forgetInIndex(source.path, note);
  return layout.reload(targetIndex, path, id);
}

std::string NotesStore::remove(const std::string& id) {
  prepare();
  RootLocks lock(roots_);
  purgeDeleted(roots_, now_());
  const Layout layout = Layout::scan(roots_, true);
  const Layout::Note& note = layout.note(id);
  std::string title = layout.title(note);
  binNote(layout, note, now_());
  return title;
}

// ---- commands -----------------------------------------------------------------------------

namespace {

nlohmann::json noteJSON(const StoredNote& note, bool withBody) {
  nlohmann::json json = {{"id", note.id},           {"title", note.title},
                         {"folder", note.folder},   {"account", note.account},
                         {"created", note.created}, {"modified", note.modified},
                         {"locked", note.locked}};
  if (withBody) json["body"] = note.body ? nlohmann::json(*note.body) : nlohmann::json(nullptr);
  return json;
}

std::optional<std::string> text(const nlohmann::json& arguments, const char* key) {
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> nonEmpty(const nlohmann::json& arguments, const char* key) {
  auto value = text(arguments, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string runNotesCommand(NotesStore& store, std::string_view command,
                            std::string_view argumentsJSON) {
  try {
    nlohmann::json arguments = nlohmann::json::object();
    if (!argumentsJSON.empty()) {
      auto parsed = parseJSON(argumentsJSON);
      if (!parsed) fail("Zulmo could not read the command's arguments.");
      if (parsed->is_object()) arguments = std::move(*parsed);
    }
    nlohmann::json answer;
    if (command == "list_folders") {
      answer = nlohmann::json::array();
      for (const auto& folder : store.folders()) {
        answer.push_back({{"id", folder.id},
                          {"name", folder.name},
                          {"account", folder.account},
                          {"noteCount", folder.noteCount}});
      }
    } else if (command == "list_notes") {
      answer = nlohmann::json::array();
      for (const auto& note :
           store.notes(nonEmpty(arguments, "folder"), nonEmpty(arguments, "query"))) {
        answer.push_back(noteJSON(note, false));
      }
    } else if (command == "read_note") {
      answer = noteJSON(store.read(text(arguments, "id").value_or("")), true);
    } else if (command == "create_note") {
      answer = noteJSON(
          store.create(text(arguments, "body").value_or(""), nonEmpty(arguments, "folder")), false);
    } else if (command == "edit_note") {
      const std::string mode = text(arguments, "mode").value_or("");
      const auto editMode = mode == "append"    ? NotesStore::EditMode::append
                            : mode == "prepend" ? NotesStore::EditMode::prepend
                                                : NotesStore::EditMode::replace;
      answer = noteJSON(store.edit(text(arguments, "id").value_or(""), editMode,
                                   text(arguments, "body").value_or("")),
                        false);
    } else if (command == "move_note") {
      answer = noteJSON(
          store.move(text(arguments, "id").value_or(""), text(arguments, "folder").value_or("")),
          false);
    } else if (command == "delete_note") {
      answer = {{"title", store.remove(text(arguments, "id").value_or(""))}};
    } else if (command == "permission_state") {
      answer = {{"state", std::string(toString(store.permissionState()))}};
    } else if (command == "request_permission") {
      answer = {{"state", std::string(toString(store.requestAccess()))}};
    } else {
      fail("Unknown command " + std::string(command));
    }
    return dumpJSON(answer);
  } catch (const std::exception& error) {
    return dumpJSON({{"error", std::string(error.what())}});
  }
}

}  // namespace zulmo
