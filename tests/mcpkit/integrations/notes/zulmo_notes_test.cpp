// The zulmo-notes program over a temporary notes folder: its commands, answers and files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/core/time_format.h"
#include "mcpkit/integrations/notes/notes_text.h"
#include "mcpkit/platform/shell.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;

// Runs the notes program as a child process, one command per run, against a store folder inside a
// fresh temporary directory. Each test checks both the JSON the program prints and the files it
// leaves on disk. The ZulmoNotesTest fixture builds each call from --store, the command name and
// the arguments as JSON text, then parses stdout; its helpers wrap create, read, lookup by title
// and a sorted listing of visible file names. Many tests write files into the store before the
// first command, so the program must find notes it did not make itself. kNoSuchNote is the exact
// answer expected for any id that names no note.
const char* const kNoSuchNote = "No note has that id. Use list_notes to get a current id.";

class ZulmoNotesTest : public ::testing::Test {
 protected:
  // Runs one command and returns its answer.
  nlohmann::json run(const std::string& command, const nlohmann::json& arguments = {}) {
    // The default arguments value is a null json, and it is sent as an empty object rather than
    // the text null, so commands called without arguments still receive an object.
    return runIn(root_, command, arguments.is_null() ? "{}" : arguments.dump());
  }
  static nlohmann::json runIn(const fs::path& root, const std::string& command,
                              const std::string& arguments) {
    // Every command starts a fresh process, so nothing stays in memory between calls: anything the
    // program must remember, such as ids or deletion times, has to be kept under the store.
    const auto result =
        Shell::runBlocking(ZULMO_NOTES_PROGRAM, {"--store", root.string(), command, arguments},
                           std::chrono::seconds(20));
    // These are EXPECT, not ASSERT, so a failing run still has its stdout parsed. Command errors
    // are therefore expected as JSON on stdout with exit status 0 and an empty stderr.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    // parse throws when stdout is not valid JSON, which ends the test with an exception instead of
    // a comparison failure.
    return nlohmann::json::parse(result.out);
  }
  // The answer's error text, or "" when it succeeded.
  std::string error(const std::string& command, const nlohmann::json& arguments) {
    const auto answer = run(command, arguments);
    // Arrays, and objects without an error key, give "", so comparing the result with an expected
    // message fails when the command unexpectedly succeeds.
    return answer.is_object() && answer.contains("error") ? answer["error"].get<std::string>() : "";
  }
  nlohmann::json create(const std::string& body, const std::string& folder = "") {
    nlohmann::json arguments = {{"body", body}};
    // When the folder is left out, the program picks its default folder, which the tests expect to
    // be named Notes.
    if (!folder.empty()) arguments["folder"] = folder;
    auto note = run("create_note", arguments);
    // A failed create is reported here but the error object is still returned, so later checks on
    // its fields also fail.
    EXPECT_FALSE(note.contains("error")) << note;
    return note;
  }
  nlohmann::json read(const std::string& id) { return run("read_note", {{"id", id}}); }
  nlohmann::json titled(const std::string& title) {
    // Looks for an exact title in the full list, and the first match wins; tests that call this
    // keep their titles unique.
    for (const auto& note : run("list_notes")) {
      if (note["title"] == title) return note;
    }
    // ADD_FAILURE does not stop the test, and the caller's id lookup on the null result breaks as
    // well.
    ADD_FAILURE() << "no note titled " << title;
    return {};
  }
  static std::vector<std::string> files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Names starting with a dot are skipped. This keeps the program's hidden bookkeeping files,
      // such as .zulmo-deleted.json, and seeded dot-files out of every comparison.
      if (name.front() != '.') names.push_back(name);
    }
    // Byte-wise order lets expected vectors be written in a fixed order. Uppercase comes before
    // lowercase ("Shopping.md" before "fragment.htm"), and "Plan & more 2.html" comes before "Plan
    // & more.html" because a space sorts before a dot.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  // Built after dir_ because of declaration order. The space in the name makes every command
  // handle a path with a space, and the folder does not exist until a command makes it.
  fs::path root_ = dir_.path() / "Notes store";
};

TEST_F(ZulmoNotesTest, AccessIsRequestedByMakingTheStore) {
  // No command has made the store folder yet, so the state is notRequested; request_permission is
  // the call that creates it.
  EXPECT_EQ(run("permission_state"), nlohmann::json({{"state", "notRequested"}}));
  EXPECT_EQ(run("request_permission"), nlohmann::json({{"state", "granted"}}));
  // The store folder is expected to be owner-only (rwx for the owner, nothing for group or
  // others).
  EXPECT_EQ(fs::status(root_).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto folders = run("list_folders");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["name"], "Notes");
  EXPECT_EQ(folders[0]["account"], "On My Computer");
  EXPECT_EQ(folders[0]["noteCount"], 0);
  EXPECT_TRUE(folders[0]["id"].is_string());

  // Leaves read and execute, so the folder can still be listed but nothing can be written in it.
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(root_.c_str(), W_OK) != 0) {  // root may write anything
    EXPECT_EQ(run("permission_state"), nlohmann::json({{"state", "denied"}}));
  }
  // Write access comes back so the later steps and the removal of the temporary directory can
  // proceed.
  fs::permissions(root_, fs::perms::owner_all);

  // A file where the folder should be cannot hold notes.
  writeText(dir_.path() / "file", "x");
  // A regular file where the store folder should be reports denied, and create_note answers with
  // the system's error text.
  EXPECT_EQ(runIn(dir_.path() / "file", "permission_state", "{}"),
            nlohmann::json({{"state", "denied"}}));
  EXPECT_EQ(runIn(dir_.path() / "file", "create_note", R"({"body":"x"})"),
            nlohmann::json({{"error", "Zulmo could not make the Notes folder: Not a directory."}}));

  // A relative store path is refused with an error that names the path.
  EXPECT_EQ(runIn("relative/notes", "list_folders", "{}"),
            nlohmann::json({{"error",
                             "Zulmo's notes folder \"relative/notes\" is not a full path. Set "
                             "notesPath to a path that starts with / or ~/."}}));
}

TEST_F(ZulmoNotesTest, ANewNoteIsAnHTMLDocumentInTheNotesFolder) {
  const auto note = create("<div><b>Plan &amp; more</b></div><div>first</div>");
  // The title is the first block's text with entities decoded, so "&amp;" becomes "&".
  EXPECT_EQ(note["title"], "Plan & more");
  EXPECT_EQ(note["folder"], "Notes");
  EXPECT_EQ(note["account"], "On My Computer");
  EXPECT_EQ(note["locked"], false);
  // The create answer carries metadata only; the body comes from read_note.
  EXPECT_FALSE(note.contains("body"));
  const std::string created = note["created"];
  // 24 characters is the length of a UTC timestamp with milliseconds and a trailing Z.
  EXPECT_EQ(created.size(), 24u);  // 2026-09-01T09:00:00.000Z
  EXPECT_EQ(created.back(), 'Z');
  // Plain string comparison works because this fixed-width form sorts in time order.
  EXPECT_GE(note["modified"].get<std::string>(), created);

  // The file name is the decoded title plus .html.
  ASSERT_EQ(files(root_ / "Notes"), std::vector<std::string>{"Plan & more.html"});
  const std::string file = readText(root_ / "Notes" / "Plan & more.html");
  EXPECT_TRUE(file.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"));
  // Inside the head, the title is escaped again for HTML.
  EXPECT_NE(file.find("<title>Plan &amp; more</title>"), std::string::npos);
  EXPECT_NE(file.find("<body><div><b>Plan &amp; more</b></div><div>first</div></body>\n</html>"),
            std::string::npos);
  // Note files are expected to be readable and writable by the owner only.
  EXPECT_EQ(fs::status(root_ / "Notes" / "Plan & more.html").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto back = read(note["id"]);
  EXPECT_EQ(back["body"], "<div><b>Plan &amp; more</b></div><div>first</div>");
  back.erase("body");
  // The read answer equals the create answer plus the body.
  EXPECT_EQ(back, note);

  // The same title again gets a file of its own; a title that is no file name is made one.
  create("<div><b>Plan &amp; more</b></div>");
  create("<div><b>../../etc/passwd</b></div>");
  create("<h1>.hidden</h1>");
  // A repeated title gets a " 2" suffix. Path parts are stripped from the title, so
  // "../../etc/passwd" becomes "etc passwd". The leading dot is dropped from ".hidden", so that
  // file is not skipped as a dot-file.
  EXPECT_EQ(files(root_ / "Notes"),
            (std::vector<std::string>{"Plan & more 2.html", "Plan & more.html", "etc passwd.html",
                                      "hidden.html"}));
  EXPECT_EQ(run("list_notes").size(), 4u);
}

TEST_F(ZulmoNotesTest, NotesGoToTheFolderNamedExactly) {
  fs::create_directories(root_ / "Work");
  // Two folders that differ only in case, to show that folder names are matched exactly.
  fs::create_directories(root_ / "work");
  const auto note = create("<div>Report</div>", "Work");
  EXPECT_EQ(note["folder"], "Work");
  EXPECT_EQ(error("create_note", {{"body", "x"}, {"folder", "Home"}}),
            "No folder named Home. Use list_folders to see the names.");
  // Folder filters are case-sensitive, and an unknown folder gives an empty list here, while
  // create_note answers with an error.
  EXPECT_EQ(run("list_notes", {{"folder", "work"}}), nlohmann::json::array());
  EXPECT_EQ(run("list_notes", {{"folder", "Work"}}).size(), 1u);
  EXPECT_EQ(run("list_notes", {{"folder", "Nowhere"}}), nlohmann::json::array());
}

TEST_F(ZulmoNotesTest, ListsMatchTitlesInAnyCaseWithoutBodies) {
  create("<div>Quarterly report</div>");
  create("<div>REPORT draft</div>");
  // Its title is "Shopping", so the "report" in its body must not match: queries look at titles
  // only.
  create("<div>Shopping</div><div>report</div>");
  create("<div>Ärger über Öl</div>");
  const auto found = run("list_notes", {{"query", "REPORT"}});
  std::set<std::string> titles;
  for (const auto& note : found) {
    EXPECT_FALSE(note.contains("body"));
    titles.insert(note["title"]);
  }
  EXPECT_EQ(titles, (std::set<std::string>{"Quarterly report", "REPORT draft"}));
  // Case folding covers non-ASCII letters, so "äRGER" finds "Ärger über Öl".
  EXPECT_EQ(run("list_notes", {{"query", "äRGER"}}).size(), 1u);
  // An empty query matches every note.
  EXPECT_EQ(run("list_notes", {{"query", ""}}).size(), 4u);
}

TEST_F(ZulmoNotesTest, EditsReplaceAppendOrPrepend) {
  const std::string id = create("<div><b>Trip</b></div><div>pack</div>")["id"];
  auto edited = run("edit_note", {{"id", id}, {"mode", "append"}, {"body", "<div>book</div>"}});
  EXPECT_EQ(edited["id"], id);
  EXPECT_EQ(read(id)["body"], "<div><b>Trip</b></div><div>pack</div><div>book</div>");

  edited =
      run("edit_note", {{"id", id}, {"mode", "prepend"}, {"body", "<div><b>Big trip</b></div>"}});
  // Prepending adds a new first block, so the title follows it.
  EXPECT_EQ(edited["title"], "Big trip");
  EXPECT_EQ(read(id)["body"],
            "<div><b>Big trip</b></div><div><b>Trip</b></div><div>pack</div><div>book</div>");

  edited = run("edit_note", {{"id", id}, {"mode", "replace"}, {"body", "<h1>Done</h1><p>all</p>"}});
  EXPECT_EQ(edited["title"], "Done");
  EXPECT_EQ(read(id)["body"], "<h1>Done</h1><p>all</p>");
  // The file keeps its name and its creation time.
  EXPECT_EQ(files(root_ / "Notes"), std::vector<std::string>{"Trip.html"});
  // Only the <title> inside the file follows the new title.
  EXPECT_NE(readText(root_ / "Notes" / "Trip.html").find("<title>Done</title>"), std::string::npos);

  EXPECT_EQ(error("edit_note", {{"id", "missing"}, {"mode", "replace"}, {"body", "x"}}),
            kNoSuchNote);
}

TEST_F(ZulmoNotesTest, IdsSurviveMovesOfEveryKindOfNote) {
  fs::create_directories(root_ / "Notes");
  fs::create_directories(root_ / "Archive");
  const std::string htmlId = create("<div>Letter</div>")["id"];
  // These files are written directly, in three other formats plus one encrypted file, so their ids
  // must come from the program.
  writeText(root_ / "Notes" / "list.md", "# Groceries\n\n- milk\n");
  writeText(root_ / "Notes" / "plain.txt", "Call Mo\n");
  writeText(root_ / "Notes" / "secret.html.gpg", "-----BEGIN PGP MESSAGE-----\n");
  const std::string mdId = titled("Groceries")["id"];
  const std::string txtId = titled("Call Mo")["id"];
  // The locked note's title is its file name without the extensions.
  const std::string lockedId = titled("secret")["id"];
  EXPECT_EQ(titled("Groceries")["id"], mdId);  // derived ids are stable between runs

  for (const std::string& id : {htmlId, mdId, txtId, lockedId}) {
    const auto moved = run("move_note", {{"id", id}, {"folder", "Archive"}});
    EXPECT_EQ(moved["id"], id) << moved;
    EXPECT_EQ(moved["folder"], "Archive");
    EXPECT_EQ(read(id)["folder"], "Archive");
  }
  EXPECT_EQ(files(root_ / "Notes"), std::vector<std::string>{});
  EXPECT_EQ(files(root_ / "Archive"),
            (std::vector<std::string>{"Letter.html", "list.md", "plain.txt", "secret.html.gpg"}));
  // A note moved to where it is stays as it is.
  EXPECT_EQ(run("move_note", {{"id", mdId}, {"folder", "Archive"}})["id"], mdId);

  // A new file where a moved one was gets an id of its own.
  writeText(root_ / "Notes" / "list.md", "# Other\n");
  // A new file at the moved note's old path gets a different id, so an id does not follow from the
  // path alone.
  EXPECT_NE(titled("Other")["id"], mdId);
  EXPECT_EQ(read(mdId)["title"], "Groceries");

  // Moving back, and a same-named file already there.
  writeText(root_ / "Notes" / "plain.txt", "Someone else\n");
  EXPECT_EQ(run("move_note", {{"id", txtId}, {"folder", "Notes"}})["id"], txtId);
  // The incoming file is renamed "plain 2.txt", and the file already in Notes keeps its place and
  // content.
  EXPECT_EQ(readText(root_ / "Notes" / "plain 2.txt"), "Call Mo\n");
  EXPECT_EQ(read(txtId)["title"], "Call Mo");
}

TEST_F(ZulmoNotesTest, NamesAndIdsFromRequestsNeverBecomePaths) {
  fs::create_directories(root_ / "Notes");
  fs::create_directories(dir_.path() / "Outside");
  writeText(root_ / "Notes" / "a.txt", "A\n");
  const std::string id = titled("A")["id"];
  for (const std::string folder :
       {"..", "../Outside", "/tmp", "Notes/..", ".", "", "Recently Deleted"}) {
    EXPECT_EQ(error("move_note", {{"id", id}, {"folder", folder}}),
              "No folder named " + folder + ". Use list_folders to see the names.");
  }
  // File names and relative paths are never taken as ids, whether for reading or for deleting.
  for (const std::string other : {"a.txt", "Notes/a.txt", "../Notes store/Notes/a.txt", ""}) {
    EXPECT_EQ(error("read_note", {{"id", other}}), kNoSuchNote);
    EXPECT_EQ(error("delete_note", {{"id", other}}), kNoSuchNote);
  }
  EXPECT_TRUE(files(dir_.path() / "Outside").empty());
  EXPECT_EQ(readText(root_ / "Notes" / "a.txt"), "A\n");
}

TEST_F(ZulmoNotesTest, DeletedNotesWaitThirtyDaysInRecentlyDeleted) {
  const auto note = create("<div>Old plan</div>");
  const std::string id = note["id"];
  // A delete answers with the title only.
  EXPECT_EQ(run("delete_note", {{"id", id}}), nlohmann::json({{"title", "Old plan"}}));
  EXPECT_EQ(error("read_note", {{"id", id}}), kNoSuchNote);
  EXPECT_TRUE(run("list_notes").empty());
  // The bin is left out of list_folders.
  for (const auto& folder : run("list_folders")) EXPECT_NE(folder["name"], "Recently Deleted");

  const fs::path bin = root_ / "Recently Deleted";
  EXPECT_EQ(files(bin), std::vector<std::string>{"Old plan.html"});
  // Deletion times are kept per file name in a hidden JSON file inside the bin.
  auto deleted = nlohmann::json::parse(readText(bin / ".zulmo-deleted.json"));
  EXPECT_TRUE(deleted.contains("Old plan.html"));

  // Another note of the same name deleted later waits beside it.
  run("delete_note", {{"id", create("<div>Old plan</div>")["id"]}});
  EXPECT_EQ(files(bin), (std::vector<std::string>{"Old plan 2.html", "Old plan.html"}));

  // The next command after 30 days removes it; 29 days is not yet.
  deleted = nlohmann::json::parse(readText(bin / ".zulmo-deleted.json"));
  // One entry is set far past 30 days and the other to 29 days ago, then written back so the next
  // command sees them.
  deleted["Old plan.html"] = "2020-01-01T00:00:00Z";
  deleted["Old plan 2.html"] = iso8601(systemNow() - std::chrono::hours(24 * 29));
  writeText(bin / ".zulmo-deleted.json", deleted.dump());
  // Any command runs the purge; list_folders is used because it changes nothing else.
  run("list_folders");
  EXPECT_EQ(files(bin), std::vector<std::string>{"Old plan 2.html"});
  EXPECT_FALSE(
      nlohmann::json::parse(readText(bin / ".zulmo-deleted.json")).contains("Old plan.html"));
}

TEST_F(ZulmoNotesTest, NotesOtherAppsKeepAreReadAsTheyAre) {
  fs::create_directories(root_ / "Notes");
  // The first line of .account supplies the account name shown on every note.
  writeText(root_ / ".account", "Nextcloud\n");
  writeText(root_ / "Notes" / "Shopping.md",
            "---\ntags: [home]\n---\n# Shopping\n\n- [x] milk\n- ~~eggs~~\n\n| a | b |\n|---|---|\n"
            "| 1 | 2 |\n\n<script>alert(1)</script>\n");
  writeText(root_ / "Notes" / "todo.txt", "Fix <door> & window\n\nsoon\n");
  writeText(root_ / "Notes" / "page.html",
            "<!DOCTYPE html><html><head><title>Hand made</title><style>p{}</style></head>"
            "<body><p>By hand</p></body></html>");
  writeText(root_ / "Notes" / "fragment.htm", "<p>Just a fragment</p>");
  // Unknown extensions and dot-files are not notes, so four of the five visible files are listed.
  writeText(root_ / "Notes" / "image.png", "not a note");
  writeText(root_ / "Notes" / ".hidden.md", "# hidden");
  const auto before = readText(root_ / "Notes" / "Shopping.md");

  const auto notes = run("list_notes");
  ASSERT_EQ(notes.size(), 4u) << notes;
  for (const auto& note : notes) EXPECT_EQ(note["account"], "Nextcloud");

  const auto markdown = read(titled("Shopping")["id"]);
  const std::string body = markdown["body"];
  EXPECT_NE(body.find("<h1>Shopping</h1>"), std::string::npos) << body;
  EXPECT_NE(body.find("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> milk"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<del>eggs</del>"), std::string::npos) << body;
  EXPECT_NE(body.find("<td>1</td>"), std::string::npos) << body;
  // Raw HTML in Markdown comes back escaped, so the script tag is shown as text.
  EXPECT_NE(body.find("&lt;script>"), std::string::npos) << body;
  // Front matter is dropped from the body.
  EXPECT_EQ(body.find("tags:"), std::string::npos) << body;

  EXPECT_EQ(read(titled("Fix <door> & window")["id"])["body"],
            "<div>Fix &lt;door&gt; &amp; window</div><div></div><div>soon</div>");
  // For a full HTML document, the body is only the content of <body>, and the title comes from
  // <title>.
  EXPECT_EQ(read(titled("Hand made")["id"])["body"], "<p>By hand</p>");
  EXPECT_EQ(read(titled("Just a fragment")["id"])["body"], "<p>Just a fragment</p>");
  // Reading rewrote nothing and added nothing.
  EXPECT_EQ(readText(root_ / "Notes" / "Shopping.md"), before);
  EXPECT_EQ(files(root_ / "Notes"),
            (std::vector<std::string>{"Shopping.md", "fragment.htm", "image.png", "page.html",
                                      "todo.txt"}));
  // Reading writes no id file, even for notes that carry no id in their content.
  EXPECT_FALSE(fs::exists(root_ / "Notes" / ".zulmo-ids.json"));
}

TEST_F(ZulmoNotesTest, PlainEditsKeepTextAndMarkdownNotesInTheirFormat) {
  fs::create_directories(root_ / "Notes");
  writeText(root_ / "Notes" / "todo.md", "# Todo\n\n- paint");
  writeText(root_ / "Notes" / "list.txt", "List\n");
  const std::string md = titled("Todo")["id"];
  const std::string txt = titled("List")["id"];
  const std::string created = read(md)["created"];

  run("edit_note", {{"id", md}, {"mode", "append"}, {"body", "<div>- sand &amp; oil</div>"}});
  // A plain append to Markdown is stored as text: the div becomes a line, &amp; is decoded, and a
  // newline is added before it because the file had none at the end.
  EXPECT_EQ(readText(root_ / "Notes" / "todo.md"), "# Todo\n\n- paint\n- sand & oil\n");
  run("edit_note", {{"id", md}, {"mode", "prepend"}, {"body", "<div><b>Chores</b></div>"}});
  // A bold first block becomes a Markdown heading line.
  EXPECT_EQ(readText(root_ / "Notes" / "todo.md"), "# Chores\n# Todo\n\n- paint\n- sand & oil\n");
  EXPECT_EQ(read(md)["title"], "Chores");
  // The creation time survives the rewrites.
  EXPECT_EQ(read(md)["created"], created);

  run("edit_note", {{"id", txt},
                    {"mode", "replace"},
                    {"body", "<div><b>New list</b></div><div>a</div><div></div>"}});
  // Each div becomes one line, and the empty div becomes an empty line.
  EXPECT_EQ(readText(root_ / "Notes" / "list.txt"), "New list\na\n\n");
  EXPECT_EQ(read(txt)["title"], "New list");
  EXPECT_EQ(files(root_ / "Notes"), (std::vector<std::string>{"list.txt", "todo.md"}));
}

TEST_F(ZulmoNotesTest, AnHTMLEditTurnsATextNoteIntoAnHTMLNoteAndKeepsTheOld) {
  fs::create_directories(root_ / "Notes");
  writeText(root_ / "Notes" / "ideas.md", "# Ideas\n\n*bold* move\n");
  const std::string id = titled("Ideas")["id"];
  const auto edited =
      run("edit_note", {{"id", id}, {"mode", "append"}, {"body", "<ul><li>more</li></ul>"}});
  EXPECT_EQ(edited["id"], id);
  // Rich HTML, here a list, turns the whole note into HTML. The file keeps its stem and the note
  // keeps its id.
  EXPECT_EQ(files(root_ / "Notes"), std::vector<std::string>{"ideas.html"});
  EXPECT_EQ(read(id)["body"], "<h1>Ideas</h1>\n<p><em>bold</em> move</p>\n<ul><li>more</li></ul>");
  // The original Markdown is kept, unchanged, in the bin.
  EXPECT_EQ(readText(root_ / "Recently Deleted" / "ideas.md"), "# Ideas\n\n*bold* move\n");
  EXPECT_EQ(run("list_notes").size(), 1u);
}

TEST_F(ZulmoNotesTest, AnHTMLFileWrittenByHandKeepsItsDocumentWhenEdited) {
  fs::create_directories(root_ / "Notes");
  writeText(root_ / "Notes" / "page.html",
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<title>Hand</title>\n"
            "<style>p { color: red }</style>\n</head>\n<body class=\"x\">\n<p>Hand</p>\n</body>\n"
            "</html>\n");
  const std::string id = titled("Hand")["id"];
  run("edit_note", {{"id", id}, {"mode", "replace"}, {"body", "<p>Changed</p>"}});
  const std::string file = readText(root_ / "Notes" / "page.html");
  EXPECT_NE(file.find("<style>p { color: red }</style>"), std::string::npos) << file;
  // The body element keeps its attributes; only its content is replaced.
  EXPECT_NE(file.find("<body class=\"x\"><p>Changed</p></body>"), std::string::npos) << file;
  EXPECT_NE(file.find("<title>Changed</title>"), std::string::npos) << file;
  // An id meta tag is written into hand-made HTML, so the note's id is stored in the file.
  EXPECT_NE(file.find("<meta name=\"zulmo-id\" content=\"" + id + "\">"), std::string::npos);
  EXPECT_EQ(read(id)["title"], "Changed");
  // Edited again: one id meta, not two.
  run("edit_note", {{"id", id}, {"mode", "append"}, {"body", "<p>more</p>"}});
  const std::string again = readText(root_ / "Notes" / "page.html");
  // find equals rfind only when the text appears exactly once.
  EXPECT_EQ(again.find("zulmo-id"), again.rfind("zulmo-id"));
  EXPECT_EQ(read(id)["body"], "<p>Changed</p><p>more</p>");
}

TEST_F(ZulmoNotesTest, EncryptedNotesArePasswordProtected) {
  fs::create_directories(root_ / "Private");
  writeText(root_ / "Private" / "Diary.html.gpg", "\x85\x01\x0c binary");
  writeText(root_ / "Private" / "keys.md.asc", "-----BEGIN PGP MESSAGE-----\n");
  // A .gpg file without a note extension before it is not a note, so only two notes are listed.
  writeText(root_ / "Private" / "pubkey.gpg", "not a note");
  const auto notes = run("list_notes");
  ASSERT_EQ(notes.size(), 2u);
  for (const auto& note : notes) EXPECT_EQ(note["locked"], true);

  const std::string id = titled("Diary")["id"];
  const auto diary = read(id);
  // A locked body is null, not an empty string.
  EXPECT_TRUE(diary["body"].is_null());
  EXPECT_EQ(diary["locked"], true);
  EXPECT_EQ(error("edit_note", {{"id", id}, {"mode", "append"}, {"body", "<div>x</div>"}}),
            "\"Diary\" is password protected, so Zulmo cannot change it.");
  // The refused edit leaves the encrypted bytes as they were.
  EXPECT_EQ(readText(root_ / "Private" / "Diary.html.gpg"), "\x85\x01\x0c binary");
  EXPECT_EQ(run("delete_note", {{"id", id}}), nlohmann::json({{"title", "Diary"}}));
  EXPECT_EQ(readText(root_ / "Recently Deleted" / "Diary.html.gpg"), "\x85\x01\x0c binary");
}

TEST_F(ZulmoNotesTest, ACopiedNoteFileGetsAnIdOfItsOwn) {
  const std::string id = create("<div>Original</div>")["id"];
  // The copy has the same bytes as the original, yet exactly one of the two may keep the original
  // id.
  fs::copy_file(root_ / "Notes" / "Original.html", root_ / "Notes" / "Copy.html");
  const auto notes = run("list_notes");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0]["id"], notes[1]["id"]);
  EXPECT_TRUE(notes[0]["id"] == id || notes[1]["id"] == id);
}

TEST_F(ZulmoNotesTest, AnswersUnknownCommandsAndUnreadableArguments) {
  // Unknown commands are answered on stdout with exit status 0, which run itself checks.
  EXPECT_EQ(run("rename_note"), nlohmann::json({{"error", "Unknown command rename_note"}}));
  EXPECT_EQ(runIn(root_, "list_notes", "{oops"),
            nlohmann::json({{"error", "Zulmo could not read the command's arguments."}}));
  // Arguments that parse but are not an object are accepted, and the answer is the normal empty
  // list.
  EXPECT_EQ(runIn(root_, "list_notes", "[1]"), nlohmann::json::array());
  // With no arguments the program prints usage to stderr and exits with 2, so run, which expects
  // status 0, is not used here.
  const auto usage = Shell::runBlocking(ZULMO_NOTES_PROGRAM, {}, std::chrono::seconds(20));
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: zulmo-notes"), std::string::npos);
}

TEST_F(ZulmoNotesTest, AnEarlierVersionsTextCacheIsRemoved) {
  test::EnvGuard env;
  env.set("ZULMO_DATA_DIR", (dir_.path() / "data").string());
  const fs::path caches = dir_.path() / "data" / "notes-cache";
  // The cache name is the hex form of the FNV-1a hash of the store path, built here so the program
  // finds this stale file.
  const std::string name = notes::hex64(notes::fnv1a(root_.string()));
  writeText(caches / (name + ".tsv"), "an earlier version's cache\n");
  writeText(caches / "someone else's.tsv", "kept\n");
  create("<div><b>Cached</b></div>");
  EXPECT_EQ(run("list_notes").size(), 1u);
  EXPECT_FALSE(fs::exists(caches / (name + ".tsv")));
  // Only this store's cache file is removed; other files in the cache folder stay.
  EXPECT_TRUE(fs::exists(caches / "someone else's.tsv"));
}

TEST_F(ZulmoNotesTest, CommandsAtTheSameTimeLoseNothing) {
  const std::string id = create("<div>Log</div>")["id"];
  const std::string arguments = nlohmann::json({{"id", id}}).dump();
  std::vector<std::thread> threads;
  constexpr int kWriters = 6;
  // Six separate processes append at once. Without coordination between them, one rewrite could
  // overwrite another and drop a line.
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      const nlohmann::json edit = {
          {"id", id}, {"mode", "append"}, {"body", "<div>line " + std::to_string(i) + "</div>"}};
      // Each result is ignored here; the check below reads the body after all the writers finish.
      Shell::runBlocking(ZULMO_NOTES_PROGRAM, {"--store", root_.string(), "edit_note", edit.dump()},
                         std::chrono::seconds(20));
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string body = read(id)["body"];
  // The order of the writers is not fixed, so the check only confirms that each line is present.
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_NE(body.find("<div>line " + std::to_string(i) + "</div>"), std::string::npos) << body;
  }
}

}  // namespace
}  // namespace zulmo
