#pragma once
// What a note's file says about the note: its title, and for an HTML note the id and creation
// time it carries; and the body it shows. Pure; none throws except on memory exhaustion.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/integrations/notes/note_file.h"

namespace zulmo::notes {

// Enough for the title of nearly every note: Zulmo's head, a front matter block, a first line.
inline constexpr std::size_t kHeadBytes = 4096;

// What a note's title and id come from, kept per file in the title cache.
struct NoteFacts {
  std::string title;  // as the file gives it; empty when it gives none
  std::optional<std::string> htmlId;
  std::optional<std::string> htmlCreated;
};
NoteFacts factsOf(NoteFormat format, std::string_view bytes);
// The facts from the first block of a longer file, when that block settles them.
std::optional<NoteFacts> factsFromHead(NoteFormat format, std::string_view head);
// The body a note shows, as HTML, from its file's bytes.
std::string bodyOf(NoteFormat format, std::string_view bytes);

}  // namespace zulmo::notes
