#pragma once
// The notes folder as it is on disk, for NotesStore: accounts, folders and note files, the
// folders' indexes, the title cache, and the file steps the store's operations are made of.
// docs/formats/notes.md describes the layout.
//
// A scan reads directory entries and stats; a note's bytes are read only when the title cache
// has no entry for exactly that file (device, inode, size, modification and change times), and
// then only its first block where that holds the title. Notes, indexes and .account are read as
// regular files of bounded size only, so a FIFO or a device in their place never blocks.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/core/time_format.h"
#include "mcpkit/integrations/notes/note_file.h"
#include "mcpkit/integrations/notes/notes_records.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo::notes {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultAccountName = "On My Computer";
inline constexpr std::string_view kDefaultFolderName = "Notes";
inline constexpr std::string_view kRecentlyDeleted = "Recently Deleted";
inline constexpr const char* kIdIndex = ".zulmo-ids.json";
inline constexpr const char* kDeletedIndex = ".zulmo-deleted.json";
inline constexpr const char* kAccountFile = ".account";
inline constexpr fs::perms kNoteMode = fs::perms::owner_read | fs::perms::owner_write;
// The largest note Zulmo reads; a larger one is listed, and refused when read or changed.
inline constexpr std::size_t kMaxNoteBytes = 8u << 20;
// A new file name's most bytes: room under NAME_MAX for " 999" and a temporary file's suffix.
inline constexpr std::size_t kMaxNameBytes = 200;

[[noreturn]] void fail(const std::string& message);
void check(std::error_code ec, const std::string& doing);

// Lower-cases UTF-8 text per code point (C.UTF-8 rules); text that is no valid UTF-8 is left.
std::string lowerText(std::string_view text);
// A file name stem for a note titled `title`: no "/", no control characters, no leading dot, at
// most kMaxNameBytes bytes, cut on a character boundary.
std::string fileNameStem(const std::string& title);
// A 64-bit FNV-1a hash: stable across builds and machines, unlike std::hash.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);
std::string hex64(std::uint64_t value);
// A file name as an index key: itself when it is UTF-8, else "/" and its bytes in hex (no file
// name holds a "/", so the two never meet).
std::string indexKey(std::string_view fileName);
std::optional<std::string> fileNameOfKey(std::string_view key);
// The size in words, as the core writes byte counts: "12.3 MB", "16 MB", "900 KB".
std::string sizeText(std::uint64_t bytes);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a note's title and id come from, kept per file in the title cache.
struct NoteFacts {
  std::string title;  // as the file gives it; empty when it gives none
  std::optional<std::string> htmlId;
  std::optional<std::string> htmlCreated;
};
NoteFacts factsOf(NoteFormat format, std::string_view bytes);

// The title cache: facts by file identity, one file for all accounts. A flat binary file read in
// one go; its entries are looked up in place, sorted by device and inode, and only what a scan
// found or read is written back.
class TitleCache {
 public:
  explicit TitleCache(std::optional<fs::path> file) : file_(std::move(file)) {}
  void load();
  // The facts kept for exactly this file, which then stay in the cache.
  std::optional<NoteFacts> take(const FileIdentity& identity);
  // Facts just read from a file.
  void keep(const FileIdentity& identity, NoteFacts facts);
  // Writes the entries taken or kept since load() when they differ from what was loaded.
  void save();

 private:
  struct Loaded {
    FileIdentity identity;
    std::string_view title;
    std::optional<std::string_view> htmlId;
    std::optional<std::string_view> htmlCreated;
    bool taken = false;
  };
  struct Kept {
    FileIdentity identity;
    NoteFacts facts;
  };
  std::optional<fs::path> file_;
  std::string bytes_;  // the file as loaded; Loaded's views point into it
  std::vector<Loaded> loaded_;
  std::vector<Kept> kept_;
  std::size_t taken_ = 0;
  std::int64_t now_ = 0;  // nanoseconds, read once per load
};

// A folder's .zulmo-ids.json: what Zulmo keeps about notes whose file cannot carry it.
struct FolderIndex {
  std::map<std::string, std::string> ids;      // file name -> note id
  std::map<std::string, std::string> created;  // file name -> creation time, kept across rewrites

  static FolderIndex read(const fs::path& folder);
  void write(const fs::path& folder) const;
  void forget(const std::string& fileName);
};

struct Layout {
  struct Account {
    fs::path root;
    std::string name;
  };
  struct Folder {
    std::size_t account = 0;
    fs::path path;
    std::string name;
    bool top = false;  // the account folder itself
  };
  struct Note {
    std::size_t folder = 0;
    fs::path path;
    std::string fileName;
    NoteFormat format = NoteFormat::html;
    FileIdentity identity;
    std::int64_t createdMilliseconds = 0;
    std::int64_t modifiedMilliseconds = 0;
    bool link = false;  // the entry is a symlink to the file
    NoteFacts facts;
    std::string id;
    // Where the id comes from: the file itself, the folder's index, or derived from the name.
    enum class IdSource { file, index, derived } idSource = IdSource::derived;
    std::optional<std::string> indexedId;
    std::optional<std::string> indexedCreated;
  };

  std::vector<Account> accounts;
  std::vector<Folder> folders;
  std::vector<Note> notes;

  // The accounts and folders, and with `cache` every note in them.
  static Layout scan(const std::vector<fs::path>& roots, TitleCache* cache);

  const Note& note(const std::string& id) const;
  const Folder& folder(const std::string& name) const;
  std::size_t indexOf(const Folder& folder) const;
  // The folders to list: the top of an account only when it holds notes.
  bool listed(std::size_t folder) const;

  std::string title(const Note& note) const;
  // The creation time the note keeps (in its file or its folder's index), else the file's own.
  static std::string createdText(const Note& note);
  StoredNote details(const Note& note) const;
  // The note at `path` in `folder` as it is now on disk, with the id it is known by.
  StoredNote reload(std::size_t folder, const fs::path& path, const std::string& id) const;

 private:
  void scanFolder(std::size_t folder, TitleCache& cache);
  // `type` is the entry's d_type (DT_UNKNOWN when not known).
  bool scanEntry(std::size_t folder, int directory, const std::string& fileName, unsigned char type,
                 TitleCache& cache);
  void assignIds();
};

// The bytes at `path` when it is a regular file of at most kMaxNoteBytes, with its identity.
struct WholeFile {
  std::string bytes;
  FileIdentity identity;
  fs::perms mode = kNoteMode;
};
std::optional<WholeFile> readWholeFile(const fs::path& path);
// The note's whole file; fails with the reason (too large, gone).
WholeFile readWhole(const Layout::Note& note, const std::string& title);
// The body a note shows, as HTML, from its file's bytes.
std::string bodyOf(NoteFormat format, std::string_view bytes);

// The file an edit writes: the note's own, or for a symlink its target inside an account.
fs::path writablePath(const Layout& layout, const Layout::Note& note, const std::string& title);

// A name in `folder` that no file has yet: `stem` + `extension`, else with " 2", " 3"...
fs::path freeName(const fs::path& folder, const std::string& stem, const std::string& extension);
// Renames, copying across file systems.
void moveFile(const fs::path& from, const fs::path& to);
// The extension of a note file as written ("Plan.html.gpg" -> ".html.gpg").
std::string extensionOf(const std::string& fileName);

void forgetInIndex(const fs::path& folder, const Layout::Note& note);
// Moves the note's file into its account's Recently Deleted and notes when.
void binNote(const Layout& layout, const Layout::Note& note, TimePoint now);
// Removes from the account's Recently Deleted a file `fileName` put there (or a numbered twin)
// holding exactly `bytes`: the undone edit's copy of the note.
void unbin(const fs::path& root, const std::string& fileName, std::string_view bytes);
// Removes what Recently Deleted has held for longer than `keep`; a bin that is a link is left.
void purgeDeleted(const std::vector<fs::path>& roots, TimePoint now, std::chrono::hours keep);

// Exclusive flocks on the account roots, held for one operation.
class RootLocks {
 public:
  explicit RootLocks(const std::vector<fs::path>& roots);

 private:
  std::vector<UniqueFd> fds_;
};

}  // namespace zulmo::notes
