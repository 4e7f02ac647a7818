#pragma once
// The records NotesStore answers with, and what zulmo-notes says beside its answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zulmo {

// Written on standard error after a list that met a note file with more than one name (hard
// links): a change made through the other name raises no event in the notes folder, so the running
// Zulmo keeps no answer of that list.
inline constexpr std::string_view kOtherNamesNotice =
    "zulmo-notes: a listed note has other names (hard links)\n";

struct StoredFolder {
  std::string id;
  std::string name;
  std::string account;
  std::int64_t noteCount = 0;
};

struct StoredNote {
  std::string id;
  std::string title;
  std::string folder;
  std::string account;
  std::string created;   // ISO 8601 UTC with milliseconds
  std::string modified;  // the same form
  bool locked = false;
  std::optional<std::string> body;  // read() only; never for a locked note
};

// A note's file as it is, for putting it back byte for byte (NotesStore::restore).
struct NoteFileSnapshot {
  std::string id;
  std::string fileName;  // the name in its folder, as bytes
  std::string bytes;
  std::int64_t modifiedNanoseconds = 0;
  unsigned mode = 0600;
  // What the folder's index held for the file: restored exactly, absent ones removed.
  std::optional<std::string> indexedId;
  std::optional<std::string> indexedCreated;
};

}  // namespace zulmo
