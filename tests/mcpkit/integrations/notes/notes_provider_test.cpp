// NotesProvider over a fake notes command: argument rules, what is sent, how answers read.
#include "mcpkit/integrations/notes/notes_provider.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/core/audit_error.h"
#include "tests/support/async.h"

namespace zulmo {
namespace {

using test::runTask;

// Turns JSON text into the JSONObject that tool calls take. It dereferences objectValue, so every
// argument string in these tests must be a JSON object.
JSONObject args(std::string_view json) {
  return *JSONValue::fromJSON(nlohmann::json::parse(json)).objectValue();
}

// A readable note in the form the fake command answers. Its keys are already sorted, so
// read_note's output can be compared with it byte for byte.
const std::string kNote =
    R"({"account":"On My Computer","body":"<div><b>Plan</b></div><div>a</div>","created":"2026-09-01T09:00:00.000Z","folder":"Work","id":"n1","locked":false,"modified":"2026-09-02T09:00:00.000Z","title":"Plan"})";
// A locked note has a null body and no times.
const std::string kLockedNote =
    R"({"account":"On My Computer","body":null,"folder":"Work","id":"n2","locked":true,"title":"Diary"})";

// Records every run and answers with the next scripted result (the last one repeats).
struct FakeCommand {
  // Each run's arguments: the command name first, then its JSON argument text.
  std::vector<std::vector<std::string>> calls;
  // By default every run answers with the readable note and status 0.
  std::vector<Shell::Result> answers{{0, kNote, ""}};

  NotesProvider::Run run() {
    return [this](std::vector<std::string> arguments) -> Task<Shell::Result> {
      calls.push_back(arguments);
      // Call n gets answer n-1, and the last answer repeats once the calls outnumber the answers;
      // with two answers, the third call gets answers[1]. The answers must never be empty, or the
      // index wraps.
      const std::size_t i = std::min(calls.size(), answers.size()) - 1;
      co_return answers[i];
    };
  }
  // This returns the JSON sent with call i. Because at() is used, it throws if that call or its
  // second argument is missing.
  nlohmann::json sent(std::size_t i = 0) const { return nlohmann::json::parse(calls.at(i).at(1)); }
};

class NotesProviderTest : public ::testing::Test {
 protected:
  ToolResult call(const std::string& tool, std::string_view arguments) {
    return runTask(provider_->call(tool, args(arguments)));
  }
  // The script is replaced with one answer, which then repeats for every later call.
  void answer(Shell::Result result) { command_.answers = {std::move(result)}; }

  FakeCommand command_;
  // The settings' default folder reaches the provider through a lambda, so setting it before a
  // call changes what that call sees.
  std::optional<std::string> defaultFolder_;
  // It is declared after command_ and defaultFolder_, so both exist when the provider is built and
  // its lambdas capture them.
  std::shared_ptr<NotesProvider> provider_ =
      std::make_shared<NotesProvider>(command_.run(), [this] { return defaultFolder_; });
};

// The tool order is fixed, so the indexes below are positional: 0 is list_folders, 1 list_notes, 3
// create_note, 4 edit_note, 5 move_note, 6 delete_note.
TEST_F(NotesProviderTest, OffersSevenToolsWithTheirHintsAndRequiredArguments) {
  const auto tools = provider_->tools();
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"list_folders", "list_notes", "read_note", "create_note",
                                      "edit_note", "move_note", "delete_note"}));
  auto wire = [&](std::size_t i) { return tools[i].toJSON(); };
  // Only the hints that apply are sent. create_note has no annotations object at all.
  EXPECT_EQ(wire(0)["annotations"], nlohmann::json({{"readOnlyHint", true}}));
  EXPECT_FALSE(wire(3).contains("annotations"));
  EXPECT_EQ(wire(4)["annotations"], nlohmann::json({{"destructiveHint", true}}));
  EXPECT_EQ(wire(5)["annotations"], nlohmann::json({{"idempotentHint", true}}));
  // A tool that takes no arguments still sends an object schema with empty properties.
  EXPECT_EQ(wire(0)["inputSchema"],
            nlohmann::json({{"type", "object"}, {"properties", nlohmann::json::object()}}));
  EXPECT_FALSE(wire(1)["inputSchema"].contains("required"));
  EXPECT_EQ(wire(3)["inputSchema"]["required"], nlohmann::json({"title", "body"}));
  EXPECT_EQ(wire(5)["inputSchema"]["required"], nlohmann::json({"id", "folder"}));
  EXPECT_EQ(wire(6)["description"],
            "Delete a note by id. It goes to Notes' Recently Deleted, where you can get it back "
            "for 30 days.");
  EXPECT_EQ(wire(3)["inputSchema"]["properties"]["plain"]["type"], "boolean");
}

// Arguments that are missing, empty or of the wrong type are refused with a fixed sentence before
// anything runs. An unknown tool is refused the same way. The last check proves the fake was never
// called.
TEST_F(NotesProviderTest, RefusesMissingArgumentsWithoutRunningTheCommand) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* failure;
  };
  const Case cases[] = {
      {"read_note", "{}", "read_note needs an \"id\"."},
      {"read_note", R"({"id":""})", "read_note needs an \"id\"."},
      {"read_note", R"({"id":7})", "read_note needs an \"id\"."},
      {"create_note", R"({"title":"T"})", "create_note needs a \"title\" and a \"body\"."},
      {"create_note", R"({"title":"","body":"b"})",
       "create_note needs a \"title\" and a \"body\"."},
      {"create_note", R"({"title":"T","body":null})",
       "create_note needs a \"title\" and a \"body\"."},
      {"edit_note", R"({"body":"b"})", "edit_note needs an \"id\"."},
      {"edit_note", R"({"id":"n1","body":""})",
       "edit_note needs a \"body\" or a \"title\" to change."},
      {"edit_note", R"({"id":"n1","append":true})",
       "edit_note needs a \"body\" or a \"title\" to change."},
      {"move_note", R"({"folder":"Work"})", "move_note needs an \"id\"."},
      {"move_note", R"({"id":"n1","folder":""})", "move_note needs a \"folder\" to move it to."},
      {"delete_note", R"({"id":false})", "delete_note needs an \"id\"."},
      {"rename_note", R"({"id":"n1"})", "Unknown tool \"rename_note\"."},
  };
  for (const auto& c : cases) {
    const ToolResult result = call(c.tool, c.arguments);
    EXPECT_TRUE(result.failed()) << c.tool << " " << c.arguments;
    EXPECT_EQ(*result.firstText(), c.failure) << c.tool << " " << c.arguments;
  }
  EXPECT_TRUE(command_.calls.empty());
}

// Each case names the tool, its arguments, the default folder from settings, and the command and
// JSON that must be sent.
TEST_F(NotesProviderTest, SendsEachCommandWithItsArguments) {
  struct Case {
    const char* tool;
    const char* arguments;
    std::optional<std::string> settingsFolder;
    const char* command;
    const char* sent;
  };
  // These cases show the rules. list_folders drops its arguments, and list_notes drops empty or
  // non-string filters. The title becomes a bold first div. plain must be the boolean true before
  // the body is escaped into divs. The settings folder fills in only when no folder is given, and
  // an explicit empty folder sends none. edit_note prepends a title alone, appends with append
  // true and drops the title, and otherwise replaces with title and body.
  const Case cases[] = {
      {"list_folders", R"({"folder":"x"})", {}, "list_folders", "{}"},
      {"list_notes", "{}", {}, "list_notes", "{}"},
      {"list_notes",
       R"({"folder":"Work","query":"REPORT"})",
       {},
       "list_notes",
       R"({"folder":"Work","query":"REPORT"})"},
      {"list_notes", R"({"folder":"","query":5})", {}, "list_notes", "{}"},
      {"read_note", R"({"id":"n1"})", {}, "read_note", R"({"id":"n1"})"},
      {"create_note",
       R"({"title":"Plan & <idea>","body":"a\nb","plain":true})",
       {},
       "create_note",
       R"({"body":"<div><b>Plan &amp; &lt;idea&gt;</b></div><div>a</div><div>b</div>"})"},
      {"create_note",
       R"({"title":"T","body":""})",
       {},
       "create_note",
       R"({"body":"<div><b>T</b></div>"})"},
      {"create_note",
       R"({"title":"T","body":"<p>x</p>","plain":"yes"})",
       {},
       "create_note",
       R"({"body":"<div><b>T</b></div><p>x</p>"})"},
      {"create_note", R"({"title":"T","body":"b"})", "Inbox", "create_note",
       R"({"body":"<div><b>T</b></div>b","folder":"Inbox"})"},
      {"create_note", R"({"title":"T","body":"b","folder":"Work"})", "Inbox", "create_note",
       R"({"body":"<div><b>T</b></div>b","folder":"Work"})"},
      {"create_note", R"({"title":"T","body":"b","folder":""})", "Inbox", "create_note",
       R"({"body":"<div><b>T</b></div>b"})"},
      {"edit_note",
       R"({"id":"n1","title":"New"})",
       {},
       "edit_note",
       R"({"id":"n1","mode":"prepend","body":"<div><b>New</b></div>"})"},
      {"edit_note",
       R"({"id":"n1","title":"New","body":"more","append":true,"plain":true})",
       {},
       "edit_note",
       R"({"id":"n1","mode":"append","body":"<div>more</div>"})"},
      {"edit_note",
       R"({"id":"n1","body":"<p>all new</p>"})",
       {},
       "edit_note",
       R"({"id":"n1","mode":"replace","body":"<p>all new</p>"})"},
      {"edit_note",
       R"({"id":"n1","title":"T","body":"x\n","plain":true,"append":1})",
       {},
       "edit_note",
       R"({"id":"n1","mode":"replace","body":"<div><b>T</b></div><div>x</div><div></div>"})"},
      {"move_note",
       R"({"id":"n1","folder":"Home"})",
       {},
       "move_note",
       R"({"id":"n1","folder":"Home"})"},
      {"delete_note", R"({"id":"n1"})", {}, "delete_note", R"({"id":"n1"})"},
  };
  for (const auto& c : cases) {
    command_.calls.clear();
    defaultFolder_ = c.settingsFolder;
    // Each command gets an answer of its own shape: a title for delete_note, an empty list for the
    // two lists, and the note for the rest.
    answer({0,
            c.command == std::string("delete_note") ? R"({"title":"Plan"})"
            : c.command == std::string("list_folders") || c.command == std::string("list_notes")
                ? "[]"
                : kNote,
            ""});
    const ToolResult result = call(c.tool, c.arguments);
    EXPECT_FALSE(result.failed()) << c.tool << " " << c.arguments << ": " << *result.firstText();
    // Every tool runs the command exactly once.
    ASSERT_EQ(command_.calls.size(), 1u) << c.tool;
    EXPECT_EQ(command_.calls[0][0], c.command);
    EXPECT_EQ(command_.sent(), nlohmann::json::parse(c.sent)) << c.tool << " " << c.arguments;
  }
}

TEST_F(NotesProviderTest, AListAlreadyInItsFinalFormIsHandedOnAsItCame) {
  const std::string note =
      R"({"account":"A","created":"2026-09-01T09:00:00.000Z","folder":"F","id":"n1",)"
      R"("locked":false,"modified":"2026-09-02T09:00:00.000Z","title":"caf\u00e9 \"x\""})";
  answer({0, "[" + note + "," + note + "]\n", ""});
  EXPECT_EQ(*call("list_notes", "{}").firstText(), "[" + note + "," + note + "]");
  EXPECT_EQ(command_.calls.size(), 1u);

  // Anything else is read record by record, as before.
  struct Case {
    const char* answer;
    const char* shown;
  };
  // Any other answer is parsed and rebuilt. Unknown keys and stray spaces are dropped, and an
  // escaped key reads as its plain name. A wrong type, a missing locked field, an unclosed list, a
  // bad escape, a raw control byte or trailing text makes the answer unreadable. An error object
  // shows its message.
  const std::vector<Case> cases = {
      {R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"t","x":1}])",
       R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"t"}])"},
      {R"([ {"account":"A","folder":"F","id":"n1","locked":false,"title":"t"}])",
       R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"t"}])"},
      {R"([{"account":"A","folder":"F","id":"n1","locked":"no","title":"t"}])",
       "Zulmo could not read Notes' answer."},
      {R"([{"account":"A","folder":"F","id":"n1","title":"t"}])",
       "Zulmo could not read Notes' answer."},
      {R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"t"})",
       "Zulmo could not read Notes' answer."},
      {R"({"error":"Zulmo could not read the command's arguments."})",
       "Zulmo could not read the command's arguments."},
      // Strings as JSON reads them: a surrogate pair is kept as written, a lone one refused.
      {R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"\ud83d\ude00"}])",
       R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"\ud83d\ude00"}])"},
      {R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"\ud800"}])",
       "Zulmo could not read Notes' answer."},
      {R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"\q"}])",
       "Zulmo could not read Notes' answer."},
      {"[{\"account\":\"A\",\"folder\":\"F\",\"id\":\"n1\",\"locked\":false,\"title\":\"\x01\"}]",
       "Zulmo could not read Notes' answer."},
      {R"([{"account":"A","folder":"F","id":"n1","locked":false,"titl\u0065":"t"}])",
       R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"t"}])"},
      {R"([{"account":"A","folder":"F","id":"n1","locked":false,"title":"t"}]x)",
       "Zulmo could not read Notes' answer."},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    answer({0, c.answer, ""});
    EXPECT_EQ(*call("list_notes", "{}").firstText(), c.shown) << c.answer;
  }
  // A count is an integer.
  answer({0, R"([{"account":"A","id":"f1","name":"W","noteCount":2.0}])", ""});
  // A count of 2.0 is refused because it is not an integer.
  EXPECT_EQ(*call("list_folders", "{}").firstText(), "Zulmo could not read Notes' answer.");
  // A negative integer is still accepted, and the record passes unchanged.
  answer({0, R"([{"account":"A","id":"f1","name":"W","noteCount":-2}])", ""});
  EXPECT_EQ(*call("list_folders", "{}").firstText(),
            R"([{"account":"A","id":"f1","name":"W","noteCount":-2}])");
}

TEST_F(NotesProviderTest, ComposesTitleAndBody) {
  // With plain true, the title is escaped into a bold div and each body line into its own div, so
  // a blank line gives an empty div.
  EXPECT_EQ(NotesProvider::compose("Plan & <idea>", "a\nb", true),
            "<div><b>Plan &amp; &lt;idea&gt;</b></div><div>a</div><div>b</div>");
  EXPECT_EQ(NotesProvider::compose("", "a\n\nb", true), "<div>a</div><div></div><div>b</div>");
  // With plain false the body is used as given, and an empty title adds nothing.
  EXPECT_EQ(NotesProvider::compose("", "<b>x</b>", false), "<b>x</b>");
  // An empty body adds no div after the title.
  EXPECT_EQ(NotesProvider::compose("T", "", true), "<div><b>T</b></div>");
  EXPECT_EQ(NotesProvider::compose("", "", false), "");
}

// Records come out with their keys sorted and unknown keys such as extra dropped.
TEST_F(NotesProviderTest, ReturnsRecordsWithSortedKeys) {
  answer({0, kNote, ""});
  EXPECT_EQ(*call("read_note", R"({"id":"n1"})").firstText(), kNote);

  answer(
      {0, R"([{"noteCount":2,"name":"Work","id":"f1","account":"On My Computer","extra":1}])", ""});
  EXPECT_EQ(*call("list_folders", "{}").firstText(),
            R"([{"account":"On My Computer","id":"f1","name":"Work","noteCount":2}])");

  // A record leaves out what it does not have, and list_notes never shows a body.
  answer({0, R"([{"title":"a/b","id":"n1","folder":"F","account":"","locked":false}])", ""});
  EXPECT_EQ(*call("list_notes", "{}").firstText(),
            R"([{"account":"","folder":"F","id":"n1","locked":false,"title":"a/b"}])");

  // delete_note's answer carries only the title, which is worked into a sentence about Recently
  // Deleted.
  answer({0, R"({"title":"Plan"})", ""});
  EXPECT_EQ(*call("delete_note", R"({"id":"n1"})").firstText(),
            "Deleted \"Plan\". You can still get it back from Recently Deleted in Notes for 30 "
            "days.");
}

// A locked note is a success whose text names it, not a failure.
TEST_F(NotesProviderTest, ALockedNoteSaysSoInsteadOfItsContents) {
  answer({0, kLockedNote, ""});
  const ToolResult result = call("read_note", R"({"id":"n2"})");
  EXPECT_FALSE(result.failed());
  EXPECT_EQ(*result.firstText(),
            "\"Diary\" is password protected, so Zulmo cannot read what is inside it. Unlock it "
            "in your notes app first.");
}

// A failed run maps to a message in this order. Stderr that says not authorized or not allowed in
// any letter case, or contains -1743, gives the permission sentence. Otherwise the trimmed stderr
// is used, then the trimmed stdout, then a generic sentence. On status 0, an error object shows
// its message, and anything that is not a full note record is unreadable.
TEST_F(NotesProviderTest, ReadsFailuresFromTheRunAndTheAnswer) {
  const std::string permission =
      "Zulmo is not allowed to control Notes yet. Open Zulmo → Settings → Integrations → Notes and "
      "click Allow, or run \"zulmo allow notes\".";
  struct Case {
    Shell::Result run;
    std::string failure;
  };
  const Case cases[] = {
      {{1, "", "execution error: Not Authorized to send Apple events (-1743)"}, permission},
      {{1, "", "The store is NOT AUTHORIZED here"}, permission},
      {{1, "", "writing is Not Allowed"}, permission},
      {{1, "", "error -1743"}, permission},
      {{1, "", "  something broke \n"}, "something broke"},
      {{1, "only output\n", ""}, "only output"},
      {{15, "", ""}, "Notes could not do that."},
      {{-1, "", "No such file or directory"}, "No such file or directory"},
      {{0, R"({"error":"No note has that id. Use list_notes to get a current id."})", ""},
       "No note has that id. Use list_notes to get a current id."},
      {{0, "not json", ""}, "Zulmo could not read Notes' answer."},
      {{0, R"({"id":"n1"})", ""}, "Zulmo could not read Notes' answer."},
      {{0, R"({"id":"n1","title":"T","folder":"F","account":"A","locked":"no"})", ""},
       "Zulmo could not read Notes' answer."},
      {{0, "[]", ""}, "Zulmo could not read Notes' answer."},
  };
  for (const auto& c : cases) {
    answer(c.run);
    const ToolResult result = call("read_note", R"({"id":"n1"})");
    EXPECT_TRUE(result.failed()) << c.run.out << c.run.err;
    EXPECT_EQ(*result.firstText(), c.failure) << c.run.out << c.run.err;
  }
}

// The fake answers with the note record carrying a file object in place of its body.
TEST_F(NotesProviderTest, SnapshotsEditsAndMovesOfReadableNotesOnly) {
  // An edit's snapshot keeps the note's file; a move's only where the note was.
  auto withFile = nlohmann::json::parse(kNote);
  withFile.erase("body");
  withFile["file"] = {{"id", "n1"}, {"name", "Plan.md"}, {"text", "# Plan\n"}};
  answer({0, withFile.dump(), ""});
  // An edit's snapshot runs snapshot_note with only the id.
  auto snapshot = runTask(provider_->snapshot("edit_note", args(R"({"id":"n1","body":"x"})")));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(nlohmann::json::parse(*snapshot)["file"], withFile["file"]);
  EXPECT_EQ(command_.calls.back(), (std::vector<std::string>{"snapshot_note", R"({"id":"n1"})"}));
  // The move snapshot reads the same answer, keeps the folder Work and leaves the file out.
  snapshot = runTask(provider_->snapshot("move_note", args(R"({"id":"n1","folder":"F"})")));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(nlohmann::json::parse(*snapshot)["folder"], "Work");
  EXPECT_FALSE(nlohmann::json::parse(*snapshot).contains("file"));

  answer({0, withFile.dump(), ""});
  // A snapshot that holds a file is undone by restore_note, which carries that file, not by an
  // edit.
  EXPECT_EQ(runTask(provider_->undo(
                "edit_note", *runTask(provider_->snapshot("edit_note", args(R"({"id":"n1"})"))))),
            "Put \"Plan\" back the way it was.");
  EXPECT_EQ(command_.calls.back()[0], "restore_note");
  EXPECT_EQ(command_.sent(command_.calls.size() - 1)["file"], withFile["file"]);

  answer({0, kNote, ""});  // an answer without the file: no undo for the edit
  EXPECT_FALSE(runTask(provider_->snapshot("edit_note", args(R"({"id":"n1"})"))));

  // delete_note, or an id that is not a string, gives no snapshot, and the fake is never run.
  const std::size_t runs = command_.calls.size();
  EXPECT_FALSE(runTask(provider_->snapshot("delete_note", args(R"({"id":"n1"})"))));
  EXPECT_FALSE(runTask(provider_->snapshot("edit_note", args(R"({"id":1})"))));
  EXPECT_EQ(command_.calls.size(), runs);

  // A locked note, an error object or a failed run each give no snapshot.
  answer({0, kLockedNote, ""});
  EXPECT_FALSE(runTask(provider_->snapshot("edit_note", args(R"({"id":"n2"})"))));
  answer({0, R"({"error":"No note has that id. Use list_notes to get a current id."})", ""});
  EXPECT_FALSE(runTask(provider_->snapshot("edit_note", args(R"({"id":"n9"})"))));
  answer({1, "", "boom"});
  EXPECT_FALSE(runTask(provider_->snapshot("move_note", args(R"({"id":"n1"})"))));
}

// A snapshot without a file is undone by edit_note in replace mode with the snapshot's body, and a
// move by move_note to the snapshot's folder.
TEST_F(NotesProviderTest, UndoPutsBackTheBodyOrTheFolder) {
  answer({0, kNote, ""});
  EXPECT_EQ(runTask(provider_->undo("edit_note", kNote)), "Put \"Plan\" back the way it was.");
  EXPECT_EQ(command_.calls.back()[0], "edit_note");
  EXPECT_EQ(command_.sent(command_.calls.size() - 1),
            nlohmann::json::parse(
                R"({"id":"n1","mode":"replace","body":"<div><b>Plan</b></div><div>a</div>"})"));

  EXPECT_EQ(runTask(provider_->undo("move_note", kNote)), "Moved \"Plan\" back to Work.");
  EXPECT_EQ(command_.calls.back()[0], "move_note");
  EXPECT_EQ(command_.sent(command_.calls.size() - 1),
            nlohmann::json::parse(R"({"id":"n1","folder":"Work"})"));
}

TEST_F(NotesProviderTest, UndoFailsWhenTheCommandDidNotDoIt) {
  // undo reports failure by throwing. This helper returns the exception's message, or an empty
  // string if nothing was thrown.
  auto undoFailure = [&](const std::string& tool, const std::string& snapshot) -> std::string {
    try {
      runTask(provider_->undo(tool, snapshot));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  };
  // A failed run means the undo did not happen.
  answer({1, "", "gone"});
  EXPECT_EQ(undoFailure("edit_note", kNote), "Zulmo cannot undo \"edit_note\".");
  // Refused in the answer: the note is gone, nothing was put back.
  answer({0, R"({"error":"No note has that id. Use list_notes to get a current id."})", ""});
  EXPECT_EQ(undoFailure("move_note", kNote), "Zulmo cannot undo \"move_note\".");
  // delete_note has no undo at all.
  EXPECT_EQ(undoFailure("delete_note", kNote), "Zulmo cannot undo \"delete_note\".");
  // Snapshot text that is not JSON, or that lacks the fields undo needs, also throws.
  EXPECT_FALSE(undoFailure("edit_note", "{not json").empty());
  EXPECT_FALSE(undoFailure("edit_note", R"({"id":"n1"})").empty());
}

// Permission is asked of the command through permission_state and request_permission. A command
// that cannot be run at all reads as denied.
TEST_F(NotesProviderTest, PermissionComesFromTheNotesCommand) {
  answer({0, R"({"state":"notRequested"})", ""});
  EXPECT_EQ(runTask(provider_->permissionState()), PermissionState::notRequested);
  EXPECT_EQ(command_.calls.back(), (std::vector<std::string>{"permission_state", "{}"}));
  answer({0, R"({"state":"granted"})", ""});
  EXPECT_EQ(runTask(provider_->requestPermission()), PermissionState::granted);
  EXPECT_EQ(command_.calls.back()[0], "request_permission");
  answer({-1, "", "No such file or directory"});
  EXPECT_EQ(runTask(provider_->permissionState()), PermissionState::denied);
}

// folders() gives the parsed list. A record missing fields, or a failed run, gives an empty list
// instead of an error.
TEST_F(NotesProviderTest, FoldersForTheSettingsPickerAreEmptyOnAnyFailure) {
  answer({0, R"([{"id":"f1","name":"Work","account":"A","noteCount":3}])", ""});
  const auto folders = runTask(provider_->folders());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].name, "Work");
  EXPECT_EQ(folders[0].noteCount, 3);
  answer({0, R"([{"id":"f1"}])", ""});
  EXPECT_TRUE(runTask(provider_->folders()).empty());
  answer({1, "", "boom"});
  EXPECT_TRUE(runTask(provider_->folders()).empty());
}

}  // namespace
}  // namespace zulmo
