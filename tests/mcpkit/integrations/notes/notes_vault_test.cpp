// The notes tools over a folder another notes app keeps (front matter, task lists, tables, wiki
// links, notes at the top, odd names), through the real zulmo-notes program: undo puts every
// file back byte for byte, and hostile files (links, FIFOs, huge notes) do no harm.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/integrations/notes/notes_program.h"
#include "mcpkit/integrations/notes/notes_provider.h"
#include "mcpkit/platform/shell.h"
#include "tests/support/async.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::runTask;
using test::writeText;

// Same helper as in the undo tests; it assumes the JSON is an object.
JSONObject args(const nlohmann::json& json) { return *JSONValue::fromJSON(json).objectValue(); }

// Every file under `root` (hidden ones too) by relative name, with its bytes; links as "-> target".
std::map<std::string, std::string> tree(const fs::path& root) {
  // An ordered map, so two trees compare equal only when every name and every byte match.
  std::map<std::string, std::string> files;
  // The iterator does not follow directory links by default, so a linked folder is recorded as one
  // link and not walked into.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    // Checked first because is_regular_file follows a link to its target.
    if (it->is_symlink()) {
      files[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      files[name] = readText(it->path());
    } else {
      // Directories and every other kind of entry, FIFOs included, are recorded by name alone with
      // a trailing slash.
      files[name + "/"] = "";
    }
  }
  return files;
}

void setModified(const fs::path& path, std::time_t seconds) {
  // Access and modification times are both set to the same whole second.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // AT_SYMLINK_NOFOLLOW changes a link's own times rather than its target's.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class NotesVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A hidden app folder whose file is not counted among the notes; the listing below expects
    // seven.
    writeText(root_ / ".obsidian" / "app.json", "{}\n");
    // A note at the top of the store, with YAML front matter, a task and a wiki link.
    writeText(root_ / "Inbox.md", "---\ntags: [inbox]\n---\n# Inbox\n\n- [ ] call [[Mo]]\n");
    writeText(
        root_ / "Notes" / "Shopping.md",
        "---\ntitle: Shopping\naliases: [groceries]\n---\n# Shopping\n\n- [x] milk\n- [ ] "
        "eggs\n\n| item | qty |\n|------|-----|\n| tea  | 2   |\n\nSee [[Recipes#Cake|cake]].\n");
    // TOML front matter between +++ fences; the note's title comes from the first line after the
    // block.
    writeText(root_ / "Notes" / "config.md", "+++\ndraft = true\n+++\nConfig\n");
    // A file name that is not valid UTF-8.
    writeText(root_ / "Notes" / "caf\xe9.txt", "Caf\xe9 list\nbeans");
    writeText(root_ / "Notes" / "\xF0\x9F\x8E\x89 Party.md", "\xF0\x9F\x8E\x89 Party\n");
    writeText(root_ / "Work" / "page.html",
              "<!DOCTYPE html>\n<html><head><title>Page</title></head>\n<body><p>Hand</p></body>"
              "</html>\n");
    // As Zulmo writes it, after moving the note here.
    writeText(root_ / "Work" / ".zulmo-ids.json",
              nlohmann::json({{"ids", {{"plan.txt", "kept-id"}}},
                              {"created", {{"plan.txt", "2020-01-01T00:00:00.000Z"}}}})
                      .dump(2) +
                  "\n");
    // CR, LF and tab must survive exactly; the index written above gives this file the id kept-id.
    writeText(root_ / "Work" / "plan.txt", "Plan\n  indented\ttab\r\nend");
  }

  nlohmann::json run(const std::string& command, const nlohmann::json& arguments = {}) {
    // Runs the program directly, with no provider in between, for at most 20 seconds; JSON null
    // arguments are sent as an empty object.
    const auto result = Shell::runBlocking(ZULMO_NOTES_PROGRAM,
                                           {"--store", root_.string(), "--cache", cache_.string(),
                                            command, arguments.is_null() ? "{}" : arguments.dump()},
                                           std::chrono::seconds(20));
    // The program exits 0 even when it refuses, and it reports the refusal as an error field in
    // its answer.
    EXPECT_EQ(result.status, 0) << result.err;
    return nlohmann::json::parse(result.out);
  }
  std::string error(const std::string& command, const nlohmann::json& arguments) {
    const auto answer = run(command, arguments);
    // Empty when the answer carries no error, so a comparison against a message fails visibly.
    return answer.is_object() && answer.contains("error") ? answer["error"].get<std::string>() : "";
  }
  nlohmann::json titled(const std::string& title) {
    for (const auto& note : run("list_notes")) {
      // The first note with that title wins; null JSON comes back after a recorded failure.
      if (note["title"] == title) return note;
    }
    ADD_FAILURE() << "no note titled " << title;
    return {};
  }

  ToolResult call(const std::string& tool, const nlohmann::json& arguments) {
    return runTask(provider_->call(tool, args(arguments)));
  }

  test::TempDir dir_;
  fs::path root_ = dir_.path() / "Vault";
  // Its parent directories are not created here, yet a later test expects the file to appear.
  fs::path cache_ = dir_.path() / "notes-cache" / "vault.cache";
  std::shared_ptr<NotesProvider> provider_ = std::make_shared<NotesProvider>(
      NotesProgram::runner(ZULMO_NOTES_PROGRAM, [this] { return root_; }),
      [] { return std::nullopt; });
  AuditLog audit_{dir_.path() / "audit.jsonl"};
};

TEST_F(NotesVaultTest, EveryEditUndoneLeavesTheFolderByteIdentical) {
  // Taken once, and every round below must return to exactly these bytes.
  const auto before = tree(root_);
  struct Edit {
    const char* what;
    nlohmann::json arguments;
  };
  const std::vector<Edit> edits = {
      {"plain append", {{"body", "more\nlines"}, {"append", true}, {"plain", true}}},
      {"plain replace", {{"body", "all new"}, {"plain", true}}},
      {"title", {{"title", "Renamed"}}},
      {"title and body", {{"title", "T"}, {"body", "b"}, {"plain", true}}},
      {"HTML replace", {{"body", "<ul><li>x</li></ul>"}}},
      {"HTML append", {{"body", "<p>tail</p>"}, {"append", true}}},
  };
  // Seven notes times six edits gives 42 edit and undo rounds, each starting from the same tree.
  const auto notes = run("list_notes");
  ASSERT_EQ(notes.size(), 7u) << notes;
  for (const auto& note : notes) {
    for (const auto& edit : edits) {
      SCOPED_TRACE(note["title"].get<std::string>() + ", " + edit.what);
      nlohmann::json arguments = edit.arguments;
      arguments["id"] = note["id"];
      const JSONObject parsed = args(arguments);
      // A snapshot must exist for every kind of note, front matter, HTML and odd names included.
      auto snapshot = runTask(provider_->snapshot("edit_note", parsed));
      ASSERT_TRUE(snapshot);
      const ToolResult result = runTask(provider_->call("edit_note", parsed));
      ASSERT_FALSE(result.failed()) << *result.firstText();
      // Proves the edit changed bytes, so the equality after undo is not trivially true.
      EXPECT_NE(tree(root_), before);
      const AuditEntry entry = audit_.record("Test", "edit_note", parsed, result, snapshot);
      // The undo reply names the note by its title from before the edit.
      EXPECT_EQ(runTask(audit_.undo(entry.seq,
                                    std::make_shared<ToolRegistry>(
                                        std::vector<std::shared_ptr<ToolProvider>>{provider_}))),
                "Put \"" + note["title"].get<std::string>() + "\" back the way it was.");
      // ASSERT stops at the first round that leaves a difference, so later rounds never run on a
      // changed tree.
      ASSERT_EQ(tree(root_), before);
      // The note is still known by its id, with its title.
      EXPECT_EQ(run("read_note", {{"id", note["id"]}})["title"], note["title"]);
    }
  }
  // Ids, titles, folders and modification times as they were.
  auto withoutCreated = [](nlohmann::json list) {
    // Only the created values are removed; modification times and every other field must match.
    for (auto& note : list) note.erase("created");
    return list;
  };
  EXPECT_EQ(withoutCreated(run("list_notes")), withoutCreated(notes));
}

TEST_F(NotesVaultTest, FrontMatterStaysAtTheTop) {
  const std::string id = titled("Shopping")["id"];
  ASSERT_FALSE(call("edit_note", {{"id", id}, {"title", "Groceries"}}).failed());
  // The new title goes in as a heading right after the closing fence, ahead of the old heading.
  EXPECT_TRUE(readText(root_ / "Notes" / "Shopping.md")
                  .starts_with("---\ntitle: Shopping\naliases: [groceries]\n---\n# Groceries\n# "
                               "Shopping\n"));
  // The note keeps its id under the new title.
  EXPECT_EQ(titled("Groceries")["id"], id);
  ASSERT_FALSE(call("edit_note", {{"id", id}, {"body", "only"}, {"plain", true}}).failed());
  // A plain replace keeps the front matter and swaps everything after it.
  EXPECT_EQ(readText(root_ / "Notes" / "Shopping.md"),
            "---\ntitle: Shopping\naliases: [groceries]\n---\nonly\n");

  const std::string toml = titled("Config")["id"];
  ASSERT_FALSE(call("edit_note", {{"id", toml}, {"title", "Settings"}}).failed());
  // TOML fences are kept the same way, with the new heading after them.
  EXPECT_EQ(readText(root_ / "Notes" / "config.md"),
            "+++\ndraft = true\n+++\n# Settings\nConfig\n");
}

TEST_F(NotesVaultTest, NotesAtTheTopAreAFolderNamedAfterTheVault) {
  const auto inbox = titled("Inbox");
  // A top-level note's folder is named after the store directory, here Vault.
  EXPECT_EQ(inbox["folder"], "Vault");
  bool listed = false;
  for (const auto& folder : run("list_folders")) {
    // Only Inbox is at the top before the move, so the count must be 1.
    if (folder["name"] == "Vault") listed = folder["noteCount"] == 1;
  }
  EXPECT_TRUE(listed);
  const auto moved = run("move_note", {{"id", titled("Page")["id"]}, {"folder", "Vault"}});
  EXPECT_EQ(moved["folder"], "Vault");
  // Moving to that folder puts the file directly in the store directory.
  EXPECT_TRUE(fs::exists(root_ / "page.html"));
  const auto created = run("create_note", {{"body", "<div>Top</div>"}, {"folder", "Vault"}});
  EXPECT_EQ(created["folder"], "Vault");
  // The file name comes from the title taken from the body.
  EXPECT_TRUE(fs::exists(root_ / "Top.html"));
  // Inbox, the moved page and the new note make three.
  EXPECT_EQ(run("list_notes", {{"folder", "Vault"}}).size(), 3u);
}

// The time is set on the file itself, so the listing can get it only from the file.
TEST_F(NotesVaultTest, TimesAreTheFilesOwn) {
  setModified(root_ / "Work" / "page.html", 1'600'000'000);  // 2020-09-13T12:26:40Z, as cp -p
  const auto page = titled("Page");
  // The modification time is printed in UTC with milliseconds.
  EXPECT_EQ(page["modified"], "2020-09-13T12:26:40.000Z");
  // Created is reported as the same value in this case.
  EXPECT_EQ(page["created"], "2020-09-13T12:26:40.000Z");
}

TEST_F(NotesVaultTest, NamesThatAreNotUTF8WorkInEveryCommand) {
  const auto note = run("list_notes", {{"folder", "Notes"}});
  std::string id;
  for (const auto& n : note) {
    // Matched by prefix, since the rest of the title is not valid UTF-8.
    if (n["title"].get<std::string>().starts_with("Caf")) id = n["id"];
  }
  ASSERT_FALSE(id.empty()) << note;
  const auto edited =
      run("edit_note", {{"id", id}, {"mode", "append"}, {"body", "<div>milk</div>"}});
  EXPECT_EQ(edited["id"], id) << edited;
  // The old text had no final newline, so one is added before the appended line.
  EXPECT_EQ(readText(root_ / "Notes" / "caf\xe9.txt"), "Caf\xe9 list\nbeans\nmilk\n");
  EXPECT_EQ(run("move_note", {{"id", id}, {"folder", "Work"}})["folder"], "Work");
  EXPECT_EQ(run("read_note", {{"id", id}})["folder"], "Work");
  EXPECT_TRUE(fs::exists(root_ / "Work" / "caf\xe9.txt"));
  EXPECT_FALSE(run("delete_note", {{"id", id}}).contains("error"));
  // Deleting moves the file into Recently Deleted at the top of the store.
  EXPECT_TRUE(fs::exists(root_ / "Recently Deleted" / "caf\xe9.txt"));
  // list_folders answers with an array; an error would come back as an object.
  EXPECT_FALSE(run("list_folders").is_object());  // the deleted index reads back
}

// Both titles are longer than the file name that is allowed for them.
TEST_F(NotesVaultTest, LongTitlesAreCutInBytesOnACharacterBoundary) {
  std::string emoji;
  // 70 repetitions of a four-byte sequence.
  for (int i = 0; i < 70; ++i) emoji += "\xF0\x9F\x8E\x89";  // 280 bytes
  std::string cjk;
  // 84 repetitions of a three-byte sequence.
  for (int i = 0; i < 84; ++i) cjk += "\xE6\xBC\xA2";  // 252 bytes
  for (const std::string& title : {emoji, cjk}) {
    const auto note = run("create_note", {{"body", "<div>" + title + "</div>"}});
    ASSERT_FALSE(note.contains("error")) << note;
    // The title itself keeps all its bytes; only the file name is cut.
    EXPECT_EQ(note["title"], title);
  }
  for (const auto& entry : fs::directory_iterator(root_ / "Notes")) {
    const std::string name = entry.path().filename().string();
    // 205 is the 200 bytes of the name plus the five of .html.
    EXPECT_LE(name.size(), 205u) << name;
  }
  // 200 bytes is exactly 50 four-byte sequences, so the cut falls at 200.
  EXPECT_TRUE(fs::exists(root_ / "Notes" / (emoji.substr(0, 200) + ".html")));
  // 200 is not a multiple of 3, so the cut falls back to 198, the end of the 66th sequence.
  EXPECT_TRUE(fs::exists(root_ / "Notes" / (cjk.substr(0, 198) + ".html")));
}

// A note's first block is read for its title: one past it, behind a long front matter, a long
// first line or many blank lines, is found all the same.
TEST_F(NotesVaultTest, TitlesFarIntoTheFileAreFound) {
  // Pushes each title far into its file.
  const std::string filler(3000, 'x');
  const struct {
    const char* name;
    std::string text;
    std::string title;
  } cases[] = {
      {"matter.md", "---\nnote: " + filler + "\n---\n# After matter\n", "After matter"},
      {"long-matter.md", "---\nnote: " + filler + filler + "\n---\n# Past the head\n" + filler,
       "Past the head"},
      {"line.md", "# Long " + filler + "\nsecond\n", "Long " + filler},
      {"blank.txt", std::string(1500, '\n') + "After blanks\n" + filler, "After blanks"},
      {"page.htm",
       "<html><head><meta name=\"x\" content=\"" + filler + "\"><title>Late title</title></head>" +
           "<body>" + filler + "</body></html>",
       "Late title"},
  };
  // All five go into a new Long folder, which the write creates.
  for (const auto& c : cases) writeText(root_ / "Long" / c.name, c.text);
  // Each title must be found even though it lies past the filler.
  for (const auto& c : cases) EXPECT_EQ(titled(c.title)["folder"], "Long") << c.name;
}

TEST_F(NotesVaultTest, AChangeByAnotherAppIsSeenByTheNextCall) {
  // Files changed within the last second are not cached yet.
  EXPECT_EQ(titled("Plan")["id"], "kept-id");
  // No cache yet, since every file was written less than a second ago.
  EXPECT_FALSE(fs::exists(cache_));
  // Waits past one second so the files become old enough to cache.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(titled("Plan")["id"], "kept-id");
  // The program created the cache file and its directories.
  ASSERT_TRUE(fs::exists(cache_));
  // The same size, in place, within the same second: the change time still tells.
  const auto page = titled("Page");
  // Page and Gage have the same length, so the size alone would not show the change.
  writeText(root_ / "Work" / "page.html",
            "<!DOCTYPE html>\n<html><head><title>Gage</title></head>\n<body><p>Hand</p></body>"
            "</html>\n");
  // It is the same file, so the id is the same under the new title.
  EXPECT_EQ(titled("Gage")["id"], page["id"]);
  // The rename makes the file a text note, so its +++ lines become plain text.
  fs::rename(root_ / "Notes" / "config.md", root_ / "Notes" / "config.txt");
  EXPECT_EQ(titled("+++")["folder"], "Notes");  // a text note has no front matter
  writeText(root_ / "Work" / "new.md", "# Fresh\n");
  // A file added after the cache was written is listed.
  EXPECT_EQ(titled("Fresh")["folder"], "Work");
  // A cache that does not read costs nothing but time.
  writeText(cache_, "garbage\n1 2 3\tnot\tthe\tformat\n");
  // Seven from SetUp, the renamed note counted once, and the new one make 8.
  EXPECT_EQ(run("list_notes").size(), 8u);
}

TEST_F(NotesVaultTest, TheListIsWrittenInTheFormTheToolHandsOn) {
  // A title holding a quote, a backslash, a control byte, DEL and a tab.
  writeText(root_ / "Notes" / "odd.txt", "say \"hi\" \\ \x01 \x7f tab\there\n");
  const auto result = Shell::runBlocking(
      ZULMO_NOTES_PROGRAM,
      {"--store", root_.string(), "--cache", cache_.string(), "list_notes", "{}"},
      std::chrono::seconds(20));
  ASSERT_EQ(result.status, 0);
  std::string out = result.out;
  // The output ends in one newline, removed before comparing.
  ASSERT_TRUE(out.ends_with("\n"));
  out.pop_back();
  // Compact, sorted and escaped as dumpJSON writes it (the name that is not UTF-8 included).
  EXPECT_EQ(dumpJSON(nlohmann::json::parse(out)), out);
  EXPECT_NE(out.find(R"("title":"say \"hi\" \\ \u0001 )"
                     "\x7f"
                     R"( tab\there")"),
            std::string::npos)
      << out;
}

// ---- hostile files ----------------------------------------------------------------------------

TEST_F(NotesVaultTest, ALinkedRecentlyDeletedIsNeverPurgedNorFilled) {
  // A directory outside the store, which Recently Deleted will link to.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  writeText(elsewhere / "old.txt", "precious\n");
  // An old time, so the file's age alone would not keep it from being purged.
  setModified(elsewhere / "old.txt", 1'000'000'000);
  // Recently Deleted becomes a link, not a folder.
  fs::create_directory_symlink(elsewhere, root_ / "Recently Deleted");
  // Both listing commands run before the check on the linked file.
  run("list_folders");
  run("list_notes");
  EXPECT_EQ(readText(elsewhere / "old.txt"), "precious\n");
  // The delete is refused rather than moving the note through the link.
  EXPECT_NE(error("delete_note", {{"id", titled("Inbox")["id"]}}).find("is not a folder"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(root_ / "Inbox.md"));
  // The first entry there is still old.txt.
  EXPECT_EQ(fs::directory_iterator(elsewhere)->path().filename(), "old.txt");

  // A link inside a real bin is removed as a link, its target left alone.
  fs::remove(root_ / "Recently Deleted");
  // A real folder takes the link's place.
  fs::create_directory(root_ / "Recently Deleted");
  fs::create_symlink(elsewhere / "old.txt", root_ / "Recently Deleted" / "link.txt");
  // The deleted index lists the link with an old time, and list_folders then removes it.
  writeText(root_ / "Recently Deleted" / ".zulmo-deleted.json",
            R"({"link.txt":"2020-01-01T00:00:00Z"})");
  run("list_folders");
  EXPECT_FALSE(fs::is_symlink(root_ / "Recently Deleted" / "link.txt"));
  EXPECT_EQ(readText(elsewhere / "old.txt"), "precious\n");
}

TEST_F(NotesVaultTest, ALinkedNoteIsEditedThroughToItsTargetInsideTheFolder) {
  // A relative link that resolves to a note inside the store.
  fs::create_symlink("../Notes/Shopping.md", root_ / "Work" / "shop-link.md");
  const fs::path outside = dir_.path() / "outside.md";
  writeText(outside, "# Outside\n");
  // An absolute link to a file outside the store.
  fs::create_symlink(outside, root_ / "Work" / "out-link.md");

  std::string inside;
  for (const auto& note : run("list_notes", {{"folder", "Work"}})) {
    // The link is listed in Work under its target's title.
    if (note["title"] == "Shopping") inside = note["id"];
  }
  ASSERT_FALSE(inside.empty());
  EXPECT_FALSE(run("edit_note", {{"id", inside}, {"mode", "append"}, {"body", "<div>bread</div>"}})
                   .contains("error"));
  // After the edit the link is still a link, and the text went to its target.
  EXPECT_TRUE(fs::is_symlink(root_ / "Work" / "shop-link.md"));
  // The appended div ends the target as one plain line.
  EXPECT_TRUE(readText(root_ / "Notes" / "Shopping.md").ends_with("cake]].\nbread\n"));

  EXPECT_EQ(error("edit_note",
                  {{"id", titled("Outside")["id"]}, {"mode", "append"}, {"body", "<div>x</div>"}}),
            "\"Outside\" is a link to a file outside the notes folder, so Zulmo does not change "
            "it.");
  // Refused, with the outside file and its link untouched.
  EXPECT_EQ(readText(outside), "# Outside\n");
  EXPECT_TRUE(fs::is_symlink(root_ / "Work" / "out-link.md"));
}

TEST_F(NotesVaultTest, FIFOsAndDevicesNeverBlock) {
  // A FIFO at .account, one named like a note, and one in place of the ids index.
  ASSERT_EQ(::mkfifo((root_ / ".account").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root_ / "Notes" / "pipe.md").c_str(), 0600), 0);
  fs::remove(root_ / "Work" / ".zulmo-ids.json");
  ASSERT_EQ(::mkfifo((root_ / "Work" / ".zulmo-ids.json").c_str(), 0600), 0);
  // A link to a device whose reading never ends.
  fs::create_symlink("/dev/zero", root_ / "Notes" / "zero.txt");
  const auto notes = run("list_notes");  // a hang fails by the run's time limit
  // Neither the FIFO nor the device link is counted as a note, so there are still seven.
  EXPECT_EQ(notes.size(), 7u) << notes;
  // Every note reports this account even with the FIFO at .account.
  for (const auto& note : notes) EXPECT_EQ(note["account"], "On My Computer");
  EXPECT_FALSE(run("list_folders").is_object());
}

TEST_F(NotesVaultTest, AnOversizedNoteIsListedButNotOpened) {
  {
    // The inner block closes the stream, so the file is complete before the program runs.
    std::ofstream out(root_ / "Notes" / "huge.txt", std::ios::binary);
    out << "Huge log\n";
    const std::string block(1 << 20, 'x');
    // Nine blocks of 1 MiB after a 9-byte line make 9,437,193 bytes, shown as 9.4 MB.
    for (int i = 0; i < 9; ++i) out << block;
  }
  const auto huge = titled("Huge log");
  const std::string id = huge["id"];
  const std::string tooLarge =
      "\"Huge log\" is 9.4 MB, larger than the 8.4 MB Zulmo opens, so Zulmo cannot read or change "
      "it. Open it in an editor.";
  // Read and edit refuse with the same message.
  EXPECT_EQ(error("read_note", {{"id", id}}), tooLarge);
  EXPECT_EQ(error("edit_note", {{"id", id}, {"mode", "append"}, {"body", "<div>x</div>"}}),
            tooLarge);
  // The provider makes no snapshot of it either.
  EXPECT_FALSE(runTask(provider_->snapshot("edit_note", args({{"id", id}, {"body", "x"}}))));
  // The size is unchanged, so nothing was written to it.
  EXPECT_EQ(fs::file_size(root_ / "Notes" / "huge.txt"), 9u + 9 * (1u << 20));
  // Moving and deleting do not open it.
  EXPECT_EQ(run("move_note", {{"id", id}, {"folder", "Work"}})["folder"], "Work");
  // The delete answer carries only the title.
  EXPECT_EQ(run("delete_note", {{"id", id}}), nlohmann::json({{"title", "Huge log"}}));
}

}  // namespace
}  // namespace zulmo
