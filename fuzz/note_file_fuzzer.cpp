// One note file as zulmo-notes reads it (HTML, Markdown or text), and the HTML file an edit of
// it writes. The input is a file, optionally followed by "\0" and the body the edit puts in.
//
// Invariants: a rewritten HTML note reads back with the id, creation time and body written;
// titles are one trimmed line; a plain body is exactly what the plain tools would compose from its
// lines; a text note's HTML is always such a plain body with the file's lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/integrations/notes/note_file.h"

namespace zulmo {
namespace {

bool isTitle(const std::string& title) {
  return title.find('\n') == std::string::npos && trim(title, kWhitespaceAndNewlines) == title;
}

std::string composed(const PlainBody& plain) {
  std::string html;
  if (plain.title) html += "<div><b>" + escapeHTML(*plain.title) + "</b></div>";
  for (const auto& line : plain.lines) html += "<div>" + escapeHTML(line) + "</div>";
  return html;
}

std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace
}  // namespace zulmo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const std::string_view input = fuzz::asText(data, size);
  const std::size_t split = input.find('\0');
  const std::string_view file = input.substr(0, split);
  const std::string_view body =
      split == std::string_view::npos ? std::string_view("<p>edited</p>") : input.substr(split + 1);

  const HTMLNote note = parseHTMLNote(file);
  ZULMO_FUZZ_CHECK(isTitle(note.title));
  ZULMO_FUZZ_CHECK(isTitle(htmlFirstLine(file)));

  const std::string written = writeHTMLNote(file, "id-\"1&", "2026-09-01T09:00:00.000Z", body);
  const HTMLNote back = parseHTMLNote(written);
  ZULMO_FUZZ_CHECK(back.id == "id-\"1&");
  ZULMO_FUZZ_CHECK(back.created == "2026-09-01T09:00:00.000Z");
  ZULMO_FUZZ_CHECK(back.body == body);
  // Writing the same note again changes nothing.
  ZULMO_FUZZ_CHECK(writeHTMLNote(written, "id-\"1&", "2026-09-01T09:00:00.000Z", body) == written);

  if (auto plain = plainBody(body)) ZULMO_FUZZ_CHECK(composed(*plain) == body);

  const auto text = plainBody(textToHTML(file));
  ZULMO_FUZZ_CHECK(text && !text->title && text->lines == textLines(file));
  ZULMO_FUZZ_CHECK(isTitle(textTitle(file)));
  ZULMO_FUZZ_CHECK(isTitle(markdownTitle(file)));
  const std::string html = markdownToHTML(file);
  if (isValidUTF8(file)) ZULMO_FUZZ_CHECK(isValidUTF8(html));
  return 0;
}
