// The notes tools through the real zulmo-notes program, and undo through the activity record.
#include "mcpkit/integrations/notes/notes_provider.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/integrations/notes/notes_program.h"
#include "tests/support/async.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using test::runTask;

// Dereferences the object value without a check, so callers pass only JSON objects.
JSONObject args(const nlohmann::json& json) { return *JSONValue::fromJSON(json).objectValue(); }

class NotesUndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Permission must go from notRequested to granted, in this order, before any tool call.
    ASSERT_EQ(runTask(provider_->permissionState()), PermissionState::notRequested);
    ASSERT_EQ(runTask(provider_->requestPermission()), PermissionState::granted);
    // Work must exist because the default folder lambda names it for new notes.
    fs::create_directories(root_ / "Work");
  }

  // One tools/call as the request service makes it: snapshot, call, record.
  AuditEntry recorded(const std::string& tool, const nlohmann::json& arguments) {
    const JSONObject parsed = args(arguments);
    // Taken before the call, while the note still holds the state that undo has to put back.
    auto snapshot = runTask(provider_->snapshot(tool, parsed));
    const ToolResult result = runTask(provider_->call(tool, parsed));
    EXPECT_FALSE(result.failed()) << *result.firstText();
    // A failed call is recorded without a snapshot, so it leaves nothing to undo.
    return audit_.record("Test", tool, parsed, result,
                         result.failed() ? std::nullopt : std::move(snapshot));
  }

  nlohmann::json call(const std::string& tool, const nlohmann::json& arguments) {
    const ToolResult result = runTask(provider_->call(tool, args(arguments)));
    EXPECT_FALSE(result.failed()) << *result.firstText();
    // A tool's answer is its first text item parsed as JSON; a failure yields null JSON after the
    // expectation above has reported it.
    return result.failed() ? nlohmann::json() : nlohmann::json::parse(*result.firstText());
  }

  std::string undo(std::int64_t seq) {
    // The registry holds only this provider, so undo resolves the recorded tool against it alone.
    return runTask(audit_.undo(seq, std::make_shared<ToolRegistry>(
                                        std::vector<std::shared_ptr<ToolProvider>>{provider_})));
  }

  test::TempDir dir_;
  fs::path root_ = dir_.path() / "Notes";
  // Read through the lambda at each call, so a test could change it before creating a note.
  std::optional<std::string> defaultFolder_ = "Work";
  // Both lambdas capture this and read root_ and defaultFolder_ when the program runs, not when
  // the provider is built.
  std::shared_ptr<NotesProvider> provider_ = std::make_shared<NotesProvider>(
      NotesProgram::runner(ZULMO_NOTES_PROGRAM, [this] { return root_; }),
      [this] { return defaultFolder_; });
  AuditLog audit_{dir_.path() / "audit.jsonl"};
};

TEST_F(NotesUndoTest, CreateReadEditMoveAndDelete) {
  // No folder is given, so the note goes to the default folder.
  const auto note =
      call("create_note", {{"title", "Trip"}, {"body", "pack\nbook"}, {"plain", true}});
  EXPECT_EQ(note["folder"], "Work");  // the folder chosen in the settings
  const std::string id = note["id"];
  // A plain body becomes one div per line under a bold div holding the title.
  EXPECT_EQ(call("read_note", {{"id", id}})["body"],
            "<div><b>Trip</b></div><div>pack</div><div>book</div>");

  call("edit_note", {{"id", id}, {"body", "go"}, {"append", true}, {"plain", true}});
  // A new title is put in front as its own bold div, and the old title div stays in the body, as
  // the next read shows.
  call("edit_note", {{"id", id}, {"title", "Big trip"}});
  EXPECT_EQ(call("read_note", {{"id", id}})["body"],
            "<div><b>Big trip</b></div><div><b>Trip</b></div><div>pack</div><div>book</div>"
            "<div>go</div>");
  const auto replaced = call("edit_note", {{"id", id}, {"body", "<p>fresh</p>"}});
  // Once an HTML body replaces everything, the title is taken from the body's first block.
  EXPECT_EQ(replaced["title"], "fresh");

  EXPECT_EQ(call("move_note", {{"id", id}, {"folder", "Notes"}})["folder"], "Notes");
  const ToolResult missing =
      runTask(provider_->call("move_note", args({{"id", id}, {"folder", "Nope"}})));
  // A missing folder comes back as text in the result and leaves the note where it is.
  EXPECT_EQ(*missing.firstText(), "No folder named Nope. Use list_folders to see the names.");

  const ToolResult deleted = runTask(provider_->call("delete_note", args({{"id", id}})));
  EXPECT_EQ(*deleted.firstText(),
            "Deleted \"fresh\". You can still get it back from Recently Deleted in Notes for 30 "
            "days.");
  const ToolResult gone = runTask(provider_->call("read_note", args({{"id", id}})));
  // After the delete the id no longer resolves to a note.
  EXPECT_TRUE(gone.failed());
  EXPECT_EQ(*gone.firstText(), "No note has that id. Use list_notes to get a current id.");
}

TEST_F(NotesUndoTest, AnEditIsPutBack) {
  const std::string id = call("create_note", {{"title", "Plan"}, {"body", "<p>v1</p>"}})["id"];
  const AuditEntry entry = recorded("edit_note", {{"id", id}, {"body", "<p>v2</p>"}});
  ASSERT_TRUE(entry.snapshot);
  EXPECT_EQ(call("read_note", {{"id", id}})["body"], "<p>v2</p>");
  // The reply names the note by its title from before the edit.
  EXPECT_EQ(undo(entry.seq), "Put \"Plan\" back the way it was.");
  // The restored body shows the title div that create added, which the replacing edit had dropped.
  EXPECT_EQ(call("read_note", {{"id", id}})["body"], "<div><b>Plan</b></div><p>v1</p>");
}

TEST_F(NotesUndoTest, AnEditRecordedByAnEarlierVersionStillUndoes) {
  const std::string id = call("create_note", {{"title", "Plan"}, {"body", "<p>v1</p>"}})["id"];
  // Snapshots were once the note's details with its body as HTML.
  const std::string earlier = call("read_note", {{"id", id}}).dump();
  const JSONObject parsed = args({{"id", id}, {"body", "<p>v2</p>"}});
  const ToolResult result = runTask(provider_->call("edit_note", parsed));
  ASSERT_FALSE(result.failed());
  const AuditEntry entry = audit_.record("Test", "edit_note", parsed, result, earlier);
  EXPECT_EQ(undo(entry.seq), "Put \"Plan\" back the way it was.");
  EXPECT_EQ(call("read_note", {{"id", id}})["body"], "<div><b>Plan</b></div><p>v1</p>");
}

TEST_F(NotesUndoTest, AMoveIsPutBackAndAGoneNoteCannotBe) {
  fs::create_directories(root_ / "Home");
  // Written directly, so its title comes from its first line and it is the only note in Work.
  test::writeText(root_ / "Work" / "list.txt", "Errands\n");
  const std::string id = call("list_notes", {{"folder", "Work"}}).at(0)["id"];
  // The snapshot holds the folder the note came from, which undo uses to move it back.
  const AuditEntry entry = recorded("move_note", {{"id", id}, {"folder", "Home"}});
  ASSERT_TRUE(entry.snapshot);
  EXPECT_EQ(undo(entry.seq), "Moved \"Errands\" back to Work.");
  EXPECT_EQ(call("read_note", {{"id", id}})["folder"], "Work");
  EXPECT_TRUE(fs::exists(root_ / "Work" / "list.txt"));

  const AuditEntry again = recorded("move_note", {{"id", id}, {"folder", "Home"}});
  // Deleting after the second move leaves that move's snapshot naming a note that no longer
  // exists.
  ASSERT_FALSE(runTask(provider_->call("delete_note", args({{"id", id}}))).failed());
  try {
    // Undo reports this case by throwing, not by returning a message.
    undo(again.seq);
    ADD_FAILURE() << "undo of a deleted note's move succeeded";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Zulmo cannot undo \"move_note\".");
  }
}

TEST_F(NotesUndoTest, ALockedNoteHasNoSnapshot) {
  test::writeText(root_ / "Work" / "Secret.html.gpg", "sealed");
  // Work holds only the locked file, so the first listed note is that one.
  const std::string id = call("list_notes", nlohmann::json::object()).at(0)["id"];
  // An empty optional: the provider records nothing from which a locked note could be restored.
  EXPECT_FALSE(runTask(provider_->snapshot("move_note", args({{"id", id}, {"folder", "Notes"}}))));
  const ToolResult read = runTask(provider_->call("read_note", args({{"id", id}})));
  EXPECT_EQ(*read.firstText(),
            "\"Secret\" is password protected, so Zulmo cannot read what is inside it. Unlock it "
            "in your notes app first.");
}

}  // namespace
}  // namespace zulmo
