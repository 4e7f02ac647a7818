/*
 * Reads and writes note files as plain bytes. It sorts file names into note formats by extension.
 * It reads a Zulmo HTML note into id, creation time, title and body, and writes one back either by
 * splicing into the person's own document or by building a fresh one. It turns Markdown (through
 * cmark-gfm) and plain text into HTML and takes their titles. It also recognises bodies shaped as
 * plain lines and formats note times. A small hand-written HTML scanner in the anonymous namespace
 * (findTag, tagEnd, attributes, entity decoding, layoutOf) serves both reading and writing, so
 * writeHTMLNote can check its output by parsing it back with the same rules. The only shared state
 * is the once-only registration of the cmark extensions.
 */
#include "mcpkit/integrations/notes/note_file.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

// Only ASCII letters change, so the bytes of UTF-8 multibyte characters pass through untouched.
char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerASCII(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lowerASCII(c);
  return result;
}

// `suffix` is lower case. Called for every file of every list: no copy.
bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  // A suffix longer than the text cannot match; this also keeps the substr below in range.
  if (text.size() < suffix.size()) return false;
  const std::string_view end = text.substr(text.size() - suffix.size());
  // Only `text` is lowered, which is why `suffix` must already be lower case.
  return std::equal(end.begin(), end.end(), suffix.begin(),
                    [](char a, char b) { return lowerASCII(a) == b; });
}

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  // Written as a subtraction so that a large `at` cannot overflow; an `at` past the end gives
  // false.
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lowerASCII(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

// The HTML whitespace set used by the tag and attribute scanners; vertical tab is not in it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The position of "<name" (any case) as a whole tag name at or after `from`, else npos.
std::size_t findTag(std::string_view html, std::string_view name, std::size_t from = 0) {
  // Closing tags are found by passing a name such as "/body", which gives "</body".
  const std::string open = "<" + std::string(name);
  for (std::size_t at = from; at < html.size(); ++at) {
    // Jumps straight to the next "<"; the loop's ++at then moves past a candidate that was
    // rejected.
    at = html.find('<', at);
    if (at == std::string_view::npos) return at;
    if (!startsWithNoCase(html, at, open)) continue;
    const std::size_t after = at + open.size();
    // The byte after the name must end it, so "<bodyx" is skipped while "<body>", "<BODY
    // class=x>", "<body/>" and a "<body" at the very end all match.
    if (after == html.size() || isSpace(html[after]) || html[after] == '>' || html[after] == '/') {
      return at;
    }
  }
  return std::string_view::npos;
}

// Like findTag, the last occurrence.
std::size_t findLastTag(std::string_view html, std::string_view name) {
  std::size_t last = std::string_view::npos;
  // Walks every match in turn; each search starts one byte past the previous hit.
  for (std::size_t at = findTag(html, name); at != std::string_view::npos;
       at = findTag(html, name, at + 1)) {
    last = at;
  }
  return last;
}

// The position just after the ">" that ends the tag starting at `at` (quoted ">" skipped).
std::size_t tagEnd(std::string_view html, std::size_t at) {
  // Tracks whether the scan is inside a quoted attribute value, so that a ">" such as the one in
  // title="a>b" does not end the tag.
  char quote = 0;
  for (std::size_t i = at; i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  // An unclosed tag runs to the end of the input, so callers always get a position within bounds.
  return html.size();
}

void appendUTF8(std::string& out, std::uint32_t code) {
  // NUL, surrogates and values above U+10FFFF become U+FFFD, so the output is always valid UTF-8.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // Example: U+00E9 becomes the two bytes 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes the entity at `at` (which holds "&") into `out`; returns the position after it, or
// at + 1 with a literal "&" when it is no entity Zulmo knows.
std::size_t decodeEntity(std::string_view html, std::size_t at, std::string& out) {
  const std::size_t semicolon = html.find(';', at);
  // Only names of up to nine characters before the ";" are tried, so a stray "&" does not make the
  // scan look far ahead for a semicolon.
  if (semicolon == std::string_view::npos || semicolon - at > 10) {
    out += '&';
    return at + 1;
  }
  const std::string_view name = html.substr(at + 1, semicolon - at - 1);
  // These six are the only named entities recognised; "nbsp" becomes a plain space rather than
  // U+00A0.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed{
      {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}}};
  for (const auto& [entity, text] : kNamed) {
    if (name == entity) {
      out += text;
      return semicolon + 1;
    }
  }
  if (name.size() >= 2 && name[0] == '#') {
    // "&#x41;" takes the hex branch with digits "41" and gives "A"; "&#65;" gives the same
    // character in decimal.
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    bool valid = !digits.empty();
    for (char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) {
        valid = false;
        break;
      }
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      // Clamping holds the value at one past the Unicode range, so a long run of digits cannot
      // wrap; appendUTF8 then writes U+FFFD.
      if (code > 0x10FFFF) code = 0x110000;
    }
    if (valid) {
      appendUTF8(out, code);
      return semicolon + 1;
    }
  }
  // Unknown names and malformed numbers are kept as text: the "&" is written and scanning resumes
  // at the next byte.
  out += '&';
  return at + 1;
}

std::string decodeEntities(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '&') {
      i = decodeEntity(html, i, out);
    } else {
      out += html[i++];
    }
  }
  return out;
}

std::string escapeAttribute(std::string_view text) {
  // Markup's escapes, and the quote that ends an attribute value.
  std::string out;
  // Applies markup escaping first and only then adds &quot;, so the "&" of the new entity is not
  // escaped again.
  for (char c : escapeMarkup(text)) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

bool isBlockTag(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kBlocks{
      "address", "article", "blockquote", "br", "dd", "div", "dl", "dt",  "h1",      "h2", "h3",
      "h4",      "h5",      "h6",         "hr", "li", "ol",  "p",  "pre", "section", "tr", "ul"};
  // Callers pass names already lowered, because the table holds only lower case.
  return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

// The text an HTML fragment shows, with line breaks where blocks end.
std::string htmlText(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '&') {
      // Entities are decoded in text. An "&" inside a tag is never reached, because whole tags are
      // skipped below.
      i = decodeEntity(html, i, out);
      continue;
    }
    if (c != '<') {
      out += c;
      ++i;
      continue;
    }
    // A comment is dropped up to its "-->", or to the end of the input when it is never closed.
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    std::size_t nameStart = i + 1;
    // A closing tag gives the same name as its opening tag, so both "<p>" and "</p>" end a line.
    if (nameStart < html.size() && html[nameStart] == '/') ++nameStart;
    std::size_t nameEnd = nameStart;
    while (nameEnd < html.size() &&
           (std::isalnum(static_cast<unsigned char>(html[nameEnd])) != 0)) {
      ++nameEnd;
    }
    // Example: in "a < b" the "<" is followed by a space, so it stays as text.
    if (nameEnd == nameStart) {  // a lone "<" is text
      out += c;
      ++i;
      continue;
    }
    const std::string name = lowerASCII(html.substr(nameStart, nameEnd - nameStart));
    std::size_t next = tagEnd(html, i);
    // The contents of an opening script or style tag are skipped up to its closing tag, or to the
    // end of the input, so code and CSS never appear as text.
    if ((name == "script" || name == "style") && html[i + 1] != '/') {
      const std::size_t close = findTag(html, "/" + name, next);
      next = close == std::string_view::npos ? html.size() : tagEnd(html, close);
    }
    if (isBlockTag(name)) out += '\n';
    i = next;
  }
  return out;
}

std::string firstLine(std::string_view text) {
  std::size_t start = 0;
  // Uses <= so that empty text still runs once. When the last line is blank, start becomes size +
  // 1 and the loop ends with "".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start), kWhitespaceAndNewlines);
    if (!line.empty()) return std::string(line);
    start = end + 1;
  }
  return "";
}

// Plain text escaped as the notes tools write it; nothing when the fragment holds markup.
std::optional<std::string> plainText(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    const char c = html[i];
    // Any tag, or even a bare ">", means the fragment is not plain text.
    if (c == '<' || c == '>') return std::nullopt;
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    if (html.substr(i, 5) == "&amp;") {
      out += '&';
      i += 5;
    } else if (html.substr(i, 4) == "&lt;") {
      out += '<';
      i += 4;
    } else if (html.substr(i, 4) == "&gt;") {
      out += '>';
      i += 4;
    } else {
      // Any entity other than these three, including &quot; or a numeric one, rejects the
      // fragment. Only the escaping the notes tools write is accepted.
      return std::nullopt;
    }
  }
  return out;
}

struct Attribute {
  std::string name;
  std::string value;
};

// The attributes of the tag at `at` (which holds "<").
std::vector<Attribute> attributes(std::string_view html, std::size_t at) {
  std::vector<Attribute> result;
  const std::size_t end = tagEnd(html, at);
  std::size_t i = at + 1;
  while (i < end && !isSpace(html[i]) && html[i] != '>' && html[i] != '/') ++i;  // tag name
  while (i < end) {
    while (i < end && (isSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= end || html[i] == '>') break;
    const std::size_t nameStart = i;
    while (i < end && !isSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    // Attribute names are lowered; an attribute with no "=" keeps an empty value.
    Attribute attribute{lowerASCII(html.substr(nameStart, i - nameStart)), ""};
    while (i < end && isSpace(html[i])) ++i;
    if (i < end && html[i] == '=') {
      ++i;
      while (i < end && isSpace(html[i])) ++i;
      if (i < end && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        const std::size_t close = html.find(quote, i);
        // A quote left open, or closed only beyond the tag's end, makes the value run to the tag's
        // end.
        const std::size_t valueEnd = close == std::string_view::npos || close > end ? end : close;
        attribute.value = decodeEntities(html.substr(i, valueEnd - i));
        i = valueEnd + 1;
      } else {
        const std::size_t valueStart = i;
        while (i < end && !isSpace(html[i]) && html[i] != '>') ++i;
        attribute.value = decodeEntities(html.substr(valueStart, i - valueStart));
      }
    }
    // An empty name, as from a stray "=", stops the scan; the attributes read before it are kept.
    if (attribute.name.empty()) break;
    result.push_back(std::move(attribute));
  }
  return result;
}

std::string attributeValue(const std::vector<Attribute>& list, std::string_view name) {
  for (const auto& attribute : list) {
    // The first attribute of that name wins. A missing attribute and an empty value both give "".
    if (attribute.name == name) return attribute.value;
  }
  return "";
}

// Where the parts of an HTML document are; npos for a part the file lacks.
struct DocumentLayout {
  std::size_t headClose = std::string_view::npos;  // "</head"
  std::size_t bodyOpen = std::string_view::npos;   // "<body"
  std::size_t bodyStart = std::string_view::npos;  // after the <body ...> tag
  std::size_t bodyClose = std::string_view::npos;  // the last "</body"
};

DocumentLayout layoutOf(std::string_view html) {
  DocumentLayout layout;
  layout.bodyOpen = findTag(html, "body");
  if (layout.bodyOpen != std::string_view::npos) {
    layout.bodyStart = tagEnd(html, layout.bodyOpen);
    // The last "</body" is used so that a "</body" written inside the body's own text does not cut
    // it short; one before bodyStart is ignored.
    const std::size_t close = findLastTag(html, "/body");
    if (close != std::string_view::npos && close >= layout.bodyStart) layout.bodyClose = close;
  }
  const std::size_t headClose = findTag(html, "/head");
  // A "</head" counts only when it comes before "<body", so one inside the body is never taken as
  // the end of the head.
  if (headClose != std::string_view::npos &&
      (layout.bodyOpen == std::string_view::npos || headClose < layout.bodyOpen)) {
    layout.headClose = headClose;
  }
  return layout;
}

// The zulmo-* meta tags of the head, as [start, end) ranges.
std::vector<std::pair<std::size_t, std::size_t>> zulmoMetas(std::string_view html,
                                                            std::size_t headEnd) {
  std::vector<std::pair<std::size_t, std::size_t>> result;
  // Only meta tags that start before headEnd are looked at; metas in the body are left alone.
  for (std::size_t at = findTag(html, "meta"); at != std::string_view::npos && at < headEnd;
       at = findTag(html, "meta", at + 1)) {
    const std::string name = attributeValue(attributes(html, at), "name");
    if (name == "zulmo-id" || name == "zulmo-created") result.emplace_back(at, tagEnd(html, at));
  }
  return result;
}

// Used when the person's own document cannot be kept. The title is the body's first line, escaped,
// and the body goes in unchanged.
std::string freshDocument(const std::string& id, const std::string& created,
                          std::string_view body) {
  std::string out =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"zulmo-id\" content=\"" +
      escapeAttribute(id) +
      "\">\n"
      "<meta name=\"zulmo-created\" content=\"" +
      escapeAttribute(created) +
      "\">\n"
      "<title>" +
      escapeHTML(htmlFirstLine(body)) + "</title>\n</head>\n<body>";
  out += body;
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace

std::optional<NoteFormat> noteFormatOf(std::string_view fileName) {
  // Hidden files and empty names are never notes.
  if (fileName.empty() || fileName.front() == '.') return std::nullopt;
  for (std::string_view sealed : {".gpg", ".asc"}) {
    if (endsWithNoCase(fileName, sealed)) {
      // A sealed name is judged by what it wraps. "Plan.html.gpg" is locked; "Plan.gpg" and a
      // doubly sealed "x.md.gpg.asc" give nothing.
      const auto inner = noteFormatOf(fileName.substr(0, fileName.size() - sealed.size()));
      if (inner && *inner != NoteFormat::locked) return NoteFormat::locked;
      return std::nullopt;
    }
  }
  auto named = [&](std::string_view extension) {
    // The name must be longer than the extension, so a bare ".md" is not a note.
    return fileName.size() > extension.size() && endsWithNoCase(fileName, extension);
  };
  if (named(".html") || named(".htm")) return NoteFormat::html;
  if (named(".md") || named(".markdown")) return NoteFormat::markdown;
  if (named(".txt")) return NoteFormat::text;
  return std::nullopt;
}

std::string noteStem(std::string_view fileName) {
  // At most one seal and then one note extension are removed, so "a.txt.txt" becomes "a.txt".
  for (std::string_view sealed : {".gpg", ".asc"}) {
    if (endsWithNoCase(fileName, sealed)) {
      fileName.remove_suffix(sealed.size());
      break;
    }
  }
  for (std::string_view extension : {".html", ".htm", ".markdown", ".md", ".txt"}) {
    if (fileName.size() > extension.size() && endsWithNoCase(fileName, extension)) {
      fileName.remove_suffix(extension.size());
      break;
    }
  }
  return std::string(fileName);
}

HTMLNote parseHTMLNote(std::string_view bytes) {
  HTMLNote note;
  const DocumentLayout layout = layoutOf(bytes);
  std::size_t headEnd = layout.headClose;
  // The head ends at "</head", else at "<body", else at 0. With neither, no metas or title are
  // read at all.
  if (headEnd == std::string_view::npos) headEnd = layout.bodyOpen;
  if (headEnd == std::string_view::npos) headEnd = 0;

  for (std::size_t at = findTag(bytes, "meta"); at != std::string_view::npos && at < headEnd;
       at = findTag(bytes, "meta", at + 1)) {
    const auto list = attributes(bytes, at);
    const std::string name = attributeValue(list, "name");
    // The first meta of each kind with a non-empty content wins; later duplicates are ignored.
    if (name == "zulmo-id" && !note.id) {
      if (auto id = attributeValue(list, "content"); !id.empty()) note.id = id;
    } else if (name == "zulmo-created" && !note.created) {
      if (auto created = attributeValue(list, "content"); !created.empty()) note.created = created;
    }
  }

  if (layout.bodyStart != std::string_view::npos) {
    const std::size_t end =
        layout.bodyClose == std::string_view::npos ? bytes.size() : layout.bodyClose;
    note.body = std::string(bytes.substr(layout.bodyStart, end - layout.bodyStart));
  } else if (layout.headClose != std::string_view::npos) {
    std::string_view rest = bytes.substr(tagEnd(bytes, layout.headClose));
    const std::size_t htmlClose = findLastTag(rest, "/html");
    if (htmlClose != std::string_view::npos) rest = rest.substr(0, htmlClose);
    note.body = std::string(rest);
  } else {
    note.body = std::string(bytes);
  }

  const std::size_t titleOpen = findTag(bytes, "title");
  // A <title> is only used when it lies in the head, so a <title> written in the body cannot name
  // the note.
  if (titleOpen != std::string_view::npos && titleOpen < headEnd) {
    const std::size_t start = tagEnd(bytes, titleOpen);
    std::size_t close = findTag(bytes, "/title", start);
    // An unclosed <title> takes its text to the end of the file; only the first line of that text
    // is used.
    if (close == std::string_view::npos) close = bytes.size();
    note.title = firstLine(decodeEntities(bytes.substr(start, close - start)));
  }
  // An empty or missing title falls back to the first line the body shows.
  if (note.title.empty()) note.title = htmlFirstLine(note.body);
  return note;
}

namespace {

// The person's document with only the Zulmo metas, the title and the body changed; nothing when
// the document has no head and body to keep.
std::optional<std::string> splicedDocument(std::string_view original, const std::string& id,
                                           const std::string& created, std::string_view body) {
  const DocumentLayout layout = layoutOf(original);
  // Both a head close and a body close are needed. A bodyClose also implies bodyOpen and
  // bodyStart, which are used below.
  if (layout.headClose == std::string_view::npos || layout.bodyClose == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string title = "<title>" + escapeHTML(htmlFirstLine(body)) + "</title>";
  const std::string head(original.substr(0, layout.headClose));
  // The old metas go; the new ones go where the first of them was, else at the end of the head.
  std::string out;
  std::optional<std::size_t> metasAt;
  std::size_t copied = 0;
  // Each old zulmo meta is cut out together with one newline after it. A meta range that starts
  // inside one already cut is skipped.
  for (const auto& [start, end] : zulmoMetas(head, head.size())) {
    if (start < copied) continue;
    out.append(head, copied, start - copied);
    // metasAt records where the first old meta was in the output, so the new metas take its place.
    if (!metasAt) metasAt = out.size();
    copied = end;
    if (copied < head.size() && head[copied] == '\n') ++copied;
  }
  out.append(head, copied, std::string::npos);
  if (const std::size_t open = findTag(out, "title"); open != std::string::npos) {
    // An unclosed <title> makes the rest of the head its text, as a browser reads it.
    const std::size_t close = findTag(out, "/title", tagEnd(out, open));
    const std::size_t end = close == std::string::npos ? out.size() : tagEnd(out, close);
    out.replace(open, end - open, title);
    if (metasAt && *metasAt > open) {
      // Keeps metasAt valid after the title is replaced. A position inside the old title moves to
      // just after the new one; a later one shifts by the change in length, e.g. a 20-byte title
      // replaced by 30 bytes moves 50 to 60.
      metasAt = *metasAt < end ? open + title.size() : *metasAt - (end - open) + title.size();
    }
  } else {
    out += title + "\n";
  }
  const std::size_t at = metasAt.value_or(out.size());
  out.insert(at, "<meta name=\"zulmo-id\" content=\"" + escapeAttribute(id) +
                     "\">\n<meta name=\"zulmo-created\" content=\"" + escapeAttribute(created) +
                     "\">\n");
  // Keeps the "</head>", anything up to the body, and the <body ...> tag with its attributes
  // exactly as they were.
  out.append(original.substr(layout.headClose, layout.bodyStart - layout.headClose));
  out.append(body);
  // Keeps everything from the last "</body" on, including the closing tags and any trailing
  // content.
  out.append(original.substr(layout.bodyClose));
  return out;
}

}  // namespace

std::string writeHTMLNote(std::string_view original, const std::string& id,
                          const std::string& created, std::string_view body) {
  // A head too broken to read back the same way (unclosed tags and quotes around what Zulmo
  // changes) is not kept: the note gets a fresh document around its body.
  if (auto spliced = splicedDocument(original, id, created, body)) {
    const HTMLNote back = parseHTMLNote(*spliced);
    // The splice is kept only when reading it back gives the same id, creation time and body, and
    // splicing it again reproduces it byte for byte.
    if (back.id == id && back.created == created && back.body == body &&
        splicedDocument(*spliced, id, created, body) == spliced) {
      return std::move(*spliced);
    }
  }
  return freshDocument(id, created, body);
}

std::string htmlFirstLine(std::string_view html) { return firstLine(htmlText(html)); }

std::size_t frontMatterLength(std::string_view markdown) {
  std::string_view fence;
  // The opening fence must be exactly the first line, ending in "\n" or "\r\n"; "--- " or a later
  // line does not count.
  if (markdown.starts_with("---\n") || markdown.starts_with("---\r\n")) fence = "---";
  if (markdown.starts_with("+++\n") || markdown.starts_with("+++\r\n")) fence = "+++";
  if (fence.empty()) return 0;
  // Scanning starts on the line after the fence. The fence check above guarantees there is a "\n"
  // to find.
  std::size_t start = markdown.find('\n') + 1;
  while (start < markdown.size()) {
    const std::size_t end = markdown.find('\n', start);
    const std::size_t lineEnd = end == std::string_view::npos ? markdown.size() : end;
    const std::string_view line = trim(markdown.substr(start, lineEnd - start), "\r");
    if (line == fence || (fence == "---" && line == "...")) {
      // Example: "---\ntitle: x\n---\nBody" gives 17, so the Markdown starts at "Body". A closing
      // fence on the last line with no newline gives the whole length.
      return end == std::string_view::npos ? markdown.size() : end + 1;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}

std::string markdownToHTML(std::string_view markdown) {
  static std::once_flag registered;
  // call_once registers the extensions a single time, even when several threads convert Markdown
  // at once.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  const std::string_view text = markdown.substr(frontMatterLength(markdown));

  // Raw HTML stays (people write <br> and <details> in their notes); the tag filter escapes the
  // tags that could run code, as GitHub does.
  const int options = CMARK_OPT_UNSAFE;
  cmark_parser* parser = cmark_parser_new(options);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist", "tagfilter"}) {
    // An extension that cannot be found is skipped, and the rest still apply.
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* document = cmark_parser_finish(parser);
  std::string result;
  if (document != nullptr) {
    char* html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
    if (html != nullptr) {
      result = html;
      // The HTML is allocated by cmark, so it is freed through cmark's own allocator after it is
      // copied into result.
      cmark_get_default_mem_allocator()->free(html);
    }
    // The parser is freed only after rendering, because rendering uses the parser's extension
    // list.
    cmark_node_free(document);
  }
  cmark_parser_free(parser);
  return result;
}

std::string markdownTitle(std::string_view markdown) {
  const std::string line = firstLine(markdown.substr(frontMatterLength(markdown)));
  std::string_view title = line;
  std::size_t hashes = 0;
  while (hashes < title.size() && hashes < 6 && title[hashes] == '#') ++hashes;
  if (hashes > 0 && (hashes == title.size() || title[hashes] == ' ' || title[hashes] == '\t')) {
    title.remove_prefix(hashes);
    title = trim(title, " \t");
    // A closing run of "#" after a space belongs to the heading mark too.
    std::size_t end = title.size();
    while (end > 0 && title[end - 1] == '#') --end;
    // A closing run of "#" is removed only after a space. "## Plan ##" gives "Plan", while "# C#"
    // keeps "C#".
    if (end == 0 || title[end - 1] == ' ' || title[end - 1] == '\t') title = title.substr(0, end);
  }
  return std::string(trim(title, kWhitespaceAndNewlines));
}

std::string textToHTML(std::string_view text) {
  std::string out;
  // One final line ending is dropped so that it does not produce an empty <div>. "a\r\nb\n" gives
  // "<div>a</div><div>b</div>".
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  // Empty text, or text that is only a line ending, gives an empty body.
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    const std::size_t lineEnd = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, lineEnd - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "<div>" + escapeHTML(line) + "</div>";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string textTitle(std::string_view text) { return firstLine(text); }

std::string escapeHTML(std::string_view text) { return escapeMarkup(text); }

std::optional<PlainBody> plainBody(std::string_view html) {
  PlainBody result;
  std::size_t at = 0;
  // Each offset below is the length of a literal: 8 for "<div><b>", 10 for "</b></div>", 5 for
  // "<div>" and 6 for "</div>".
  if (html.starts_with("<div><b>")) {
    const std::size_t close = html.find("</b></div>");
    if (close == std::string_view::npos) return std::nullopt;
    auto title = plainText(html.substr(8, close - 8));
    if (!title) return std::nullopt;
    result.title = std::move(*title);
    at = close + 10;
  }
  while (at < html.size()) {
    // Anything between or after the divs, even a newline, rejects the body. An empty body gives no
    // title and no lines.
    if (html.substr(at, 5) != "<div>") return std::nullopt;
    const std::size_t close = html.find("</div>", at + 5);
    if (close == std::string_view::npos) return std::nullopt;
    auto line = plainText(html.substr(at + 5, close - at - 5));
    if (!line) return std::nullopt;
    result.lines.push_back(std::move(*line));
    at = close + 6;
  }
  return result;
}

std::string noteTimeText(long long epochMilliseconds) {
  long long seconds = epochMilliseconds / 1000;
  long long millis = epochMilliseconds % 1000;
  // Division truncates toward zero, so times before 1970 borrow a second. For example, -1 ms
  // becomes second -1 with 999 ms, which reads as 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  // Every listed note has two of these: written by hand for years 0 to 9999 (the days to a civil
  // date as in Howard Hinnant's days_from_civil, inverted), through gmtime and snprintf otherwise.
  constexpr long long kDay = 86400;
  constexpr long long kFirstDay = -719528;  // 0000-01-01
  constexpr long long kEndDay = 2932897;    // 10000-01-01
  long long days = seconds / kDay;
  long long second = seconds % kDay;
  // The same floor correction per day, so the time of day is always between 0 and 86399.
  if (second < 0) {
    second += kDay;
    days -= 1;
  }
  if (days >= kFirstDay && days < kEndDay) {
    const long long shifted = days + 719468;  // days since 0000-03-01
    // An era is a 400-year Gregorian cycle of 146097 days. Example: day 0 shifts to 719468, which
    // is era 4, day 135080 of it, year 369 and day 306. That becomes January 1, and year 369 +
    // 1600 + 1 = 1970.
    const long long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const long long dayOfEra = shifted - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthFromMarch = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    // Months are counted from March, so January and February fall in the next civil year.
    const long long month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    std::string text = "0000-00-00T00:00:00.000Z";
    // Writes `value` into a fixed-width field of the template, right to left, padding with zeros.
    auto put = [&text](std::size_t at, long long value, int digits) {
      for (int i = digits - 1; i >= 0; --i) {
        text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
    };
    put(0, year, 4);
    put(5, month, 2);
    put(8, day, 2);
    put(11, second / 3600, 2);
    put(14, second / 60 % 60, 2);
    put(17, second % 60, 2);
    put(20, millis, 3);
    return text;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // Outside the years 0 to 9999, the C library breaks the time into parts. The 96-byte buffer
  // leaves room for years that need more than four digits.
  gmtime_r(&time, &parts);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ",
                parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                parts.tm_sec, millis);
  return buffer;
}

}  // namespace zulmo
