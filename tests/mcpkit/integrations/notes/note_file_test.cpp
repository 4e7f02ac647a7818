// Note files as bytes: formats, HTML documents, Markdown and text, plain bodies.
#include "mcpkit/integrations/notes/note_file.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zulmo {
namespace {

// Each case pairs a file name with the format noteFormatOf gives and the stem noteStem leaves. The
// table shows the rules. Extensions match in any letter case. A .gpg or .asc over a note extension
// means locked. A bare or doubled .gpg is not a note, though one .gpg is still cut from the stem.
// Names that start with a dot, or that have no known extension, are not notes.
TEST(NoteFileTest, KnowsNoteFilesByName) {
  struct Case {
    const char* name;
    std::optional<NoteFormat> format;
    const char* stem;
  };
  const Case cases[] = {
      {"Plan.html", NoteFormat::html, "Plan"},
      {"Plan.HTM", NoteFormat::html, "Plan"},
      {"a.b.md", NoteFormat::markdown, "a.b"},
      {"x.markdown", NoteFormat::markdown, "x"},
      {"list.txt", NoteFormat::text, "list"},
      {"D.html.gpg", NoteFormat::locked, "D"},
      {"k.md.ASC", NoteFormat::locked, "k"},
      {"key.gpg", std::nullopt, "key"},
      {"x.gpg.gpg", std::nullopt, "x.gpg"},
      {".hidden.md", std::nullopt, ".hidden"},
      {"image.png", std::nullopt, "image.png"},
      {".md", std::nullopt, ".md"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noteFormatOf(c.name), c.format) << c.name;
    EXPECT_EQ(noteStem(c.name), c.stem) << c.name;
  }
}

TEST(NoteFileTest, WritesADocumentThatReadsBackExactly) {
  // The body holds its own closing and opening body tags, so they must not end the document early;
  // parsing has to give the body back byte for byte.
  const std::string body = "<div><b>A &amp; B</b></div><p>x</p></body><body>";
  // An empty first argument means there is no earlier file to rewrite. The id and created time are
  // written beside the body.
  const std::string file = writeHTMLNote("", "id-1", "2026-09-01T09:00:00.000Z", body);
  const HTMLNote note = parseHTMLNote(file);
  EXPECT_EQ(note.id, "id-1");
  EXPECT_EQ(note.created, "2026-09-01T09:00:00.000Z");
  // The title comes from the body's first text with entities decoded, so &amp; reads as &.
  EXPECT_EQ(note.title, "A & B");
  EXPECT_EQ(note.body, body);
  // Writing again changes nothing.
  EXPECT_EQ(writeHTMLNote(file, "id-1", "2026-09-01T09:00:00.000Z", body), file);
}

// Found by fuzzing: heads whose unclosed tags, quotes or titles swallowed what an edit wrote.
TEST(NoteFileTest, ABrokenHeadStillReadsBackAsWritten) {
  // Each original is passed as the existing file to rewrite. Whatever its head holds, the new id,
  // time and body must read back, and a second write over the result must give the same bytes.
  for (const char* original : {
           "<html><head><title>Hand</titlg><style>p{}</style></head><body><p>x</p></body></html>",
           "<html><head><meta name=\"zulmo-id\" content=\"n ame>\n<title>T</title>\n</head>"
           "<body>b</body></html>",
           "<html><head><meta na/</head><body>b</body></html>",
           "<html><hea<meta x</head</head>>\n<m</head><body>b</body></html>",
       }) {
    const std::string once = writeHTMLNote(original, "id", "c", "<p>new</p>");
    const HTMLNote back = parseHTMLNote(once);
    EXPECT_EQ(back.id, "id") << original;
    EXPECT_EQ(back.created, "c") << original;
    EXPECT_EQ(back.body, "<p>new</p>") << original;
    EXPECT_EQ(writeHTMLNote(once, "id", "c", "<p>new</p>"), once) << original;
  }
}

// The cases run from bare fragments to full upper-case documents. A non-empty title tag gives the
// title, trimmed. Otherwise the body's first text gives it, skipping script text. An unknown named
// entity stays as written, and an out-of-range numeric one is replaced. The body is kept raw, and
// an unclosed body tag leaves it empty.
TEST(NoteFileTest, ReadsHTMLOfAnyShape) {
  struct Case {
    const char* file;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {"<p>Only &lt;this&gt;</p>", "Only <this>", "<p>Only &lt;this&gt;</p>"},
      {"<HTML><HEAD><TITLE> Up </TITLE></HEAD><BODY bgcolor=white>B</BODY></HTML>", "Up", "B"},
      {"<html><head><title></title></head><body><br><h2>Second&#x21;</h2></body></html>", "Second!",
       "<br><h2>Second&#x21;</h2>"},
      {"<html><head><meta name='zulmo-id' content=\"a&quot;b\"></head>rest</html>", "rest", "rest"},
      {"<body><script>var x = '<p>';</script><p>Real</p>", "Real",
       "<script>var x = '<p>';</script><p>Real</p>"},
      {"<body><!-- note --><p>&bogus; &#99999999;</p>", "&bogus; \xEF\xBF\xBD",
       "<!-- note --><p>&bogus; &#99999999;</p>"},
      {"", "", ""},
      {"<body", "", ""},
  };
  for (const auto& c : cases) {
    const HTMLNote note = parseHTMLNote(c.file);
    EXPECT_EQ(note.title, c.title) << c.file;
    EXPECT_EQ(note.body, c.body) << c.file;
  }
  // The id is read from a zulmo-id meta in the head, with entities in its attribute decoded, so
  // &quot; becomes a double quote.
  EXPECT_EQ(
      parseHTMLNote("<html><head><meta name='zulmo-id' content=\"a&quot;b\"></head></html>").id,
      "a\"b");
  // Metas in the body are the note's contents, not its id.
  EXPECT_FALSE(parseHTMLNote("<body><meta name=\"zulmo-id\" content=\"x\"></body>").id);
}

TEST(NoteFileTest, PlainBodiesAreTheShapeThePlainToolsWrite) {
  // plainBody gives nothing unless the HTML has exactly the shape the plain tools write.
  auto lines = [](std::string_view html) { return plainBody(html); };
  // The first div, holding one bold run, is the title. Each later div is one decoded line, and an
  // empty div is an empty line.
  auto both = lines("<div><b>T &amp; U</b></div><div>a &lt;b&gt;</div><div></div>");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->title, "T & U");
  EXPECT_EQ(both->lines, (std::vector<std::string>{"a <b>", ""}));
  // Empty HTML gives no lines, and a title with no divs after it gives zero lines.
  EXPECT_TRUE(lines("")->lines.empty());
  EXPECT_FALSE(lines("<div><b>T</b></div>")->lines.size());
  // Each of these breaks the shape, and plainBody gives nothing. The cases are a p, text outside a
  // div, markup other than the title's bold, &quot; in a line, an unclosed div, and a bold run
  // after the title.
  for (const char* html : {"<p>x</p>", "<div>a</div>b", "<div><i>a</i></div>", "<div>&quot;</div>",
                           "<div>open", "<div><b>T</b></div><b>x</b>"}) {
    EXPECT_FALSE(lines(html)) << html;
  }
}

TEST(NoteFileTest, MarkdownAndTextNotes) {
  // markdownTitle takes the first non-blank line. It drops leading # only when a space follows and
  // strips a closing run of # after a space, so C# stays. It skips a closed front matter block and
  // keeps an unclosed one as text.
  EXPECT_EQ(markdownTitle("# Title #\nbody"), "Title");
  EXPECT_EQ(markdownTitle("\n\n## Sub  \n"), "Sub");
  EXPECT_EQ(markdownTitle("#hashtag first"), "#hashtag first");
  EXPECT_EQ(markdownTitle("---\ntitle: x\n---\n\nFirst line\n"), "First line");
  EXPECT_EQ(markdownTitle("---\nnever closed\n"), "---");
  EXPECT_EQ(markdownTitle("# C# notes"), "C# notes");
  // Bold, strikethrough and a bare link are all converted within one paragraph.
  EXPECT_EQ(markdownToHTML("**b** ~~s~~ https://example.com\n"),
            "<p><strong>b</strong> <del>s</del> <a "
            "href=\"https://example.com\">https://example.com</a></p>\n");
  // textTitle is the first non-blank line, trimmed.
  EXPECT_EQ(textTitle("\n  first  \nsecond"), "first");
  // Each line becomes an escaped div. CRLF counts as one break, and the final newline adds no
  // empty div.
  EXPECT_EQ(textToHTML("a\r\n\r\n<b>\n"), "<div>a</div><div></div><div>&lt;b&gt;</div>");
  EXPECT_EQ(textToHTML(""), "");
  // 1788253200123 ms splits into 1788253200 seconds and 123 ms.
  EXPECT_EQ(noteTimeText(1788253200123), "2026-09-01T09:00:00.123Z");
}

// Note times are written by hand for speed: they must read as the C library writes them, on the
// edges of days, months, leap years and centuries, before 1970 and at the ends of the range.
TEST(NoteFileTest, NoteTimesAreTheCLibrarysUTC) {
  // The reference builds the text with gmtime_r. Division truncates toward zero, so negative times
  // borrow: -1 ms gives seconds 0 and millis -1, which become seconds -1 and millis 999, that is
  // 1969-12-31T23:59:59.999Z.
  auto reference = [](long long milliseconds) {
    long long seconds = milliseconds / 1000;
    long long millis = milliseconds % 1000;
    if (millis < 0) {
      millis += 1000;
      seconds -= 1;
    }
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, millis);
    return std::string(buffer);
  };
  // kDay is the number of milliseconds in one day.
  constexpr long long kDay = 86'400'000;
  // The fixed times sit on the epoch and the millisecond and second borders before it. Others sit
  // around the leap day of 2000, on the day 2100 lacks, and on the first and last millisecond of
  // years 0000 to 9999, plus one millisecond past each end.
  std::vector<long long> times = {0,
                                  -1,
                                  -999,
                                  -1000,
                                  -1001,
                                  951'782'400'000 - 1,  // 2000-02-28T23:59:59.999
                                  951'868'800'000,      // 2000-03-01
                                  4'107'456'000'000,    // 2100-02-28 (no leap day)
                                  -62'167'219'200'000,  // 0000-01-01
                                  -62'167'219'200'000 - 1,
                                  253'402'300'799'999,  // 9999-12-31T23:59:59.999
                                  253'402'300'800'000};
  // Every day of four years around 2000, and a stride across the whole range.
  for (long long day = 10'900; day < 10'900 + 4 * 366; ++day) times.push_back(day * kDay + 12'345);
  // A stride of about 313 years that is not a whole number of days gives about 32 points, each at
  // a different time of day.
  for (long long t = -62'167'219'200'000; t < 253'402'300'800'000; t += 9'876'543'210'123) {
    times.push_back(t);
  }
  // Every time must match the reference, and a mismatch prints the failing millisecond count.
  for (long long t : times) EXPECT_EQ(noteTimeText(t), reference(t)) << t;
}

}  // namespace
}  // namespace zulmo
