#pragma once
// The note files of a notes folder, as bytes in and bytes out: no file system here.
//
//   <name>.html            a note: an HTML document; Zulmo's own carry <meta name="zulmo-id">
//                          (the note's id) and <meta name="zulmo-created"> (its creation time)
//   <name>.md, .markdown   a Markdown note another app keeps (shown as HTML through cmark-gfm)
//   <name>.txt             a plain-text note another app keeps
//   <any of those>.gpg/.asc  a note stored encrypted: password protected, never opened
//
// docs/formats/notes.md describes the layout. Every function is pure and safe on any input bytes
// (the fuzz target feeds them arbitrary files); none throws except on memory exhaustion.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zulmo {

enum class NoteFormat { html, markdown, text, locked };

// The note format a file name stands for, or nothing for any other file (hidden files included).
std::optional<NoteFormat> noteFormatOf(std::string_view fileName);
// The file name without its note extensions ("Plan.html.gpg" -> "Plan").
std::string noteStem(std::string_view fileName);

// What Zulmo reads from an HTML note file.
struct HTMLNote {
  std::optional<std::string> id;       // <meta name="zulmo-id" content="...">
  std::optional<std::string> created;  // <meta name="zulmo-created" content="...">
  std::string title;                   // <title>, else the body's first line of text
  std::string body;                    // between <body> and </body>, else the whole file
};
HTMLNote parseHTMLNote(std::string_view bytes);

// The HTML note file for a body: `original` is the file being rewritten (empty for a new note).
// A document with its own <head> and <body> keeps everything around the body, its head gaining
// the id and creation metas and a <title> matching the new first line; anything else becomes a
// fresh document.
std::string writeHTMLNote(std::string_view original, const std::string& id,
                          const std::string& created, std::string_view body);

// The first non-empty line of the text an HTML fragment shows (tags dropped, entities decoded,
// block elements and <br> ending lines), trimmed.
std::string htmlFirstLine(std::string_view html);

// The length of a front matter block at the very start of a Markdown note, its closing line
// included: YAML between "---" lines (or closed by "..."), TOML between "+++" lines; 0 when the
// note has none or the block is never closed.
std::size_t frontMatterLength(std::string_view markdown);

// GitHub-flavoured Markdown as HTML (tables, strikethrough, autolinks, task lists; the tags GitHub
// filters are escaped). A leading front matter block is left out.
std::string markdownToHTML(std::string_view markdown);
// The first non-empty line of a Markdown note without its heading marks, front matter skipped.
std::string markdownTitle(std::string_view markdown);
// Plain text as one <div> per line, escaped.
std::string textToHTML(std::string_view text);
// The first non-empty line, trimmed.
std::string textTitle(std::string_view text);

// "&", "<" and ">" escaped, in that order.
std::string escapeHTML(std::string_view text);

// A body that is nothing but plain text in the shape the notes tools write it: an optional title
// line <div><b>title</b></div>, then one <div>line</div> per line, text escaped with &amp; &lt;
// &gt; only. Such a body is stored in a text or Markdown note as lines of text without loss.
struct PlainBody {
  std::optional<std::string> title;
  std::vector<std::string> lines;
};
std::optional<PlainBody> plainBody(std::string_view html);

// The ISO 8601 form of note times: UTC with milliseconds ("2026-09-01T09:00:00.000Z").
std::string noteTimeText(long long epochMilliseconds);

}  // namespace zulmo
