#pragma once
// An account's Recently Deleted: deleted notes, with when each was deleted in .zulmo-deleted.json,
// removed 30 days later. Its files are only ever moved in, taken back by an undo, or purged; the
// purge goes through the folder's descriptor, never through a link.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/core/time_format.h"
#include "mcpkit/integrations/notes/notes_layout.h"
#include "mcpkit/integrations/notes/notes_result.h"

namespace zulmo::notes {

inline constexpr const char* kDeletedIndex = ".zulmo-deleted.json";

// Moves the note's file into its account's Recently Deleted and notes when.
NotesResult<void> binNote(const Layout& layout, const Layout::Note& note, TimePoint now);
// Removes from the account's Recently Deleted a file `fileName` put there (or a numbered twin)
// holding exactly `bytes`: the undone edit's copy of the note.
NotesResult<void> unbin(const std::filesystem::path& root, const std::string& fileName,
                        std::string_view bytes);
// Removes what Recently Deleted has held for longer than `keep`; a bin that is a link is left.
void purgeDeleted(const std::vector<std::filesystem::path>& roots, TimePoint now,
                  std::chrono::hours keep);

}  // namespace zulmo::notes
