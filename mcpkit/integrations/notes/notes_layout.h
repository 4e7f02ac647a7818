#pragma once
// The notes folder as it is on disk, for NotesStore: accounts, folders and note files, and what a
// scan learns of each note (docs/formats/notes.md describes the layout). The parts it is made of:
// notes_text.h (names, keys, hashes), note_facts.h (what a note file says), note_file_io.h (file
// identities and file steps), title_cache.h, folder_index.h, recently_deleted.h, root_locks.h.
//
// A scan reads directory entries and stats; a note's bytes are read only when the title cache
// has no entry for exactly that file (device, inode, size, modification and change times), and
// then only its first block where that holds the title. Notes and .account are read as regular
// files of bounded size only, so a FIFO or a device in their place never blocks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/integrations/notes/note_facts.h"
#include "mcpkit/integrations/notes/note_file.h"
#include "mcpkit/integrations/notes/note_file_io.h"
#include "mcpkit/integrations/notes/notes_records.h"
#include "mcpkit/integrations/notes/notes_result.h"
#include "mcpkit/integrations/notes/title_cache.h"

namespace zulmo::notes {

inline constexpr std::string_view kDefaultAccountName = "On My Computer";
inline constexpr std::string_view kDefaultFolderName = "Notes";
inline constexpr std::string_view kRecentlyDeleted = "Recently Deleted";
inline constexpr const char* kAccountFile = ".account";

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
    bool link = false;        // the entry is a symlink to the file
    bool otherNames = false;  // the file has more than one hard link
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

  // The note with that id, or the failure that says there is none.
  NotesResult<const Note*> note(const std::string& id) const;
  // The first folder named exactly `name`, or the failure that says there is none.
  NotesResult<const Folder*> folder(const std::string& name) const;
  std::size_t indexOf(const Folder& folder) const;
  // The folders to list: the top of an account only when it holds notes.
  bool listed(std::size_t folder) const;

  std::string title(const Note& note) const;
  // The creation time the note keeps (in its file or its folder's index), else the file's own.
  static std::string createdText(const Note& note);
  StoredNote details(const Note& note) const;
  // The note at `path` in `folder` as it is now on disk, with the id it is known by.
  NotesResult<StoredNote> reload(std::size_t folder, const fs::path& path,
                                 const std::string& id) const;

 private:
  void scanFolder(std::size_t folder, TitleCache& cache);
  // `type` is the entry's d_type (DT_UNKNOWN when not known).
  bool scanEntry(std::size_t folder, int directory, const std::string& fileName, unsigned char type,
                 TitleCache& cache);
  void assignIds();
};

// The note's whole file; fails with the reason (too large, gone).
NotesResult<WholeFile> readWhole(const Layout::Note& note, const std::string& title);
// The file an edit writes: the note's own, or for a symlink its target inside an account.
NotesResult<fs::path> writablePath(const Layout& layout, const Layout::Note& note,
                                   const std::string& title);
// Drops the note's entries from its folder's index, when it has any.
NotesResult<void> forgetInIndex(const fs::path& folder, const Layout::Note& note);

}  // namespace zulmo::notes
