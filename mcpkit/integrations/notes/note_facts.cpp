/*
 * Pulls a note's title and, for HTML, its stored id and creation time out of the note's bytes, and
 * renders its body as HTML, based on the note's format. factsFromHead tries the same facts on only
 * the first bytes of a file. It returns nothing when those bytes may not hold the whole title, so
 * a caller can fall back to the full bytes. Locked notes give empty facts and an empty body.
 */
#include "mcpkit/integrations/notes/note_facts.h"

#include <algorithm>

namespace zulmo::notes {

namespace {

bool containsNoCase(std::string_view text, std::string_view lowerNeedle) {
  const auto it = std::search(
      text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b; });
  return it != text.end();
}

}  // namespace

NoteFacts factsOf(NoteFormat format, std::string_view bytes) {
  NoteFacts facts;
  switch (format) {
    case NoteFormat::html: {
      HTMLNote html = parseHTMLNote(bytes);
      facts.title = std::move(html.title);
      facts.htmlId = std::move(html.id);
      facts.htmlCreated = std::move(html.created);
      break;
    }
    case NoteFormat::markdown:
      facts.title = markdownTitle(bytes);
      break;
    case NoteFormat::text:
      facts.title = textTitle(bytes);
      break;
    case NoteFormat::locked:
      break;
  }
  return facts;
}

std::string bodyOf(NoteFormat format, std::string_view bytes) {
  switch (format) {
    case NoteFormat::html:
      return parseHTMLNote(bytes).body;
    case NoteFormat::markdown:
      return markdownToHTML(bytes);
    case NoteFormat::text:
      return textToHTML(bytes);
    case NoteFormat::locked:
      break;
  }
  return "";
}

std::optional<NoteFacts> factsFromHead(NoteFormat format, std::string_view head) {
  switch (format) {
    case NoteFormat::html: {
      // The head must be closed and hold the title, else the title may be further on.
      if (!containsNoCase(head, "</head") || !containsNoCase(head, "<title")) return std::nullopt;
      NoteFacts facts = factsOf(format, head);
      if (facts.title.empty()) return std::nullopt;
      return facts;
    }
    case NoteFormat::markdown:
    case NoteFormat::text: {
      // The head is cut after its last newline so a line cut short at the end cannot be taken for
      // the title; a head with no newline gives nothing.
      const std::size_t lineEnd = head.rfind('\n');
      if (lineEnd == std::string_view::npos) return std::nullopt;
      const std::string_view lines = head.substr(0, lineEnd + 1);
      const bool fenced = lines.starts_with("---\n") || lines.starts_with("---\r\n") ||
                          lines.starts_with("+++\n") || lines.starts_with("+++\r\n");
      // A front matter block that goes on past the head hides where the title is.
      if (format == NoteFormat::markdown && fenced && frontMatterLength(lines) == 0) {
        return std::nullopt;
      }
      NoteFacts facts = factsOf(format, lines);
      // An empty title may mean the title lies past the head, so nothing is returned.
      if (facts.title.empty()) return std::nullopt;
      return facts;
    }
    case NoteFormat::locked:
      break;
  }
  // Locked notes have no facts to read from the head, so empty facts count as complete.
  return NoteFacts{};
}

}  // namespace zulmo::notes
