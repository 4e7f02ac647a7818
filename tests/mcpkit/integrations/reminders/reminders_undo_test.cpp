// Undo of reminder changes through the activity record, on a real vdir.
#include "mcpkit/integrations/reminders/reminders_provider.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "tests/mcpkit/integrations/reminders/ics_validator.h"
#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"
#include "tests/support/async.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using test::args;
using test::runTask;

// Each test runs a vdir provider and an audit log that share one temporary folder, and it judges
// an undo by what list_reminders shows afterwards.
class RemindersUndoTest : public ::testing::Test {
 protected:
  void TearDown() override { test::validateWrittenFiles(root_); }

  // Permission is granted before any tool call. The work folder, titled Work by its displayname,
  // is the list the first test restores into, which is why its undo message names Work.
  void SetUp() override {
    ASSERT_EQ(runTask(provider_->requestPermission()), PermissionState::granted);
    fs::create_directories(root_ / "work");
    test::writeText(root_ / "work" / "displayname", "Work\n");
  }

  // One tools/call as the request service makes it: snapshot, call, record (the snapshot is kept
  // only for a call that succeeded).
  AuditEntry recorded(const std::string& tool, std::string_view arguments) {
    // The same parsed arguments go to snapshot and call, so the snapshot describes the state the
    // call is about to change.
    const JSONObject parsed = args(arguments);
    auto snapshot = runTask(provider_->snapshot(tool, parsed));
    const ToolResult result = runTask(provider_->call(tool, parsed));
    return audit_.record("Test", tool, parsed, result,
                         result.failed() ? std::nullopt : std::move(snapshot));
  }

  // Runs a tool without recording it, so setup and inspection calls leave no audit entries. A
  // failed call is reported and gives a null JSON value.
  nlohmann::json call(const std::string& tool, std::string_view arguments) {
    const ToolResult result = runTask(provider_->call(tool, args(arguments)));
    EXPECT_FALSE(result.failed()) << *result.firstText();
    return result.failed() ? nlohmann::json() : nlohmann::json::parse(*result.firstText());
  }

  nlohmann::json all() { return call("list_reminders", "{}"); }

  // Undo finds its tools through a registry that holds only this provider. It returns the message
  // meant for the user and throws when it refuses.
  std::string undo(std::int64_t seq) {
    return runTask(audit_.undo(seq, std::make_shared<ToolRegistry>(
                                        std::vector<std::shared_ptr<ToolProvider>>{provider_})));
  }

  // Returns the refusal text, or an empty string when the undo went through, so comparing the
  // result with a message also checks that undo refused.
  std::string undoFailure(std::int64_t seq) {
    try {
      undo(seq);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  test::TimeZoneGuard zone_{"Europe/Berlin"};
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "Reminders";
  std::shared_ptr<RemindersProvider> provider_ =
      makeVdirRemindersProvider(root_, [] { return std::nullopt; });
  // The audit file sits beside the Reminders folder rather than inside it.
  AuditLog audit_{dir_.path() / "audit.jsonl"};
};

TEST_F(RemindersUndoTest, ADeletedReminderComesBackInItsListDoneAgain) {
  const std::string id = call("add_reminder", R"({"title":"Walk the dog","list":"work",
      "due_date":"2026-09-01","priority":"low","notes":"Long round","url":"https://maps.example/r",
      "location":"Park","start_date":"2026-08-30","alarm_minutes_before":60,
      "recurrence":"weekly","recurrence_interval":2})")["id"];
  call("complete_reminder", R"({"id":")" + id + R"("})");
  // Completing continued the series; only the done occurrence matters here.
  for (const auto& item : all()) {
    // Skips the completed reminder and deletes every follow-up occurrence without recording it, so
    // the log holds only the delete under test.
    if (item["id"] == id) continue;
    EXPECT_FALSE(
        runTask(provider_->call("delete_reminder",
                                args(R"({"id":")" + item["id"].get<std::string>() + R"("})")))
            .failed());
  }
  // The only reminder left, kept for comparison with the restored one once both have their id and
  // completion date set aside.
  nlohmann::json before = all().at(0);

  const AuditEntry entry = recorded("delete_reminder", R"({"id":")" + id + R"("})");
  // A successful delete keeps its snapshot. Without one, undo would have nothing to put back.
  ASSERT_TRUE(entry.snapshot.has_value());
  EXPECT_TRUE(all().empty());

  const std::string message = undo(entry.seq);
  const nlohmann::json back = all();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(message, "Put \"Walk the dog\" back in Work. It has a new id: " +
                         back[0]["id"].get<std::string>() + ".");
  // The restored reminder gets a new id, and the message reports that id so a caller can find it
  // again.
  EXPECT_NE(back[0]["id"], id);
  EXPECT_EQ(back[0]["list"], "Work");
  EXPECT_EQ(back[0]["isCompleted"], true);
  EXPECT_TRUE(back[0].contains("completionDate"));
  // Everything else is as it was.
  nlohmann::json restored = back[0];
  for (auto* item : {&before, &restored}) {
    item->erase("id");
    item->erase("completionDate");
  }
  EXPECT_EQ(restored, before);
}

TEST_F(RemindersUndoTest, AnEditIsRevertedIncludingFieldsItAdded) {
  const nlohmann::json original =
      call("add_reminder", R"({"title":"Call Mo","due_date":"2026-09-02T09:00:00Z","notes":"x"})");
  const std::string id = original["id"];
  // The edit adds fields the original lacked and clears notes, so undo has to remove the added
  // fields and bring notes back.
  const AuditEntry entry = recorded(
      "edit_reminder",
      R"({"id":")" + id + R"(","title":"Call Mo and Jo","notes":null,"url":"https://example.com",
          "location":"Office","start_date":"2026-09-01T08:00:00Z","priority":"high",
          "alarm":"2026-09-02T08:00:00Z","recurrence":"monthly","all_day":true})");
  ASSERT_TRUE(entry.snapshot.has_value());
  const nlohmann::json edited = all().at(0);
  EXPECT_EQ(edited["allDay"], true);
  EXPECT_FALSE(edited.contains("notes"));

  EXPECT_EQ(undo(entry.seq), "Changed \"Call Mo\" back to how it was.");
  // Comparing the whole listed JSON with the original shows that every added field, allDay
  // included, is gone and notes is back.
  EXPECT_EQ(all().at(0), original);
}

TEST_F(RemindersUndoTest, ACompletionIsUndone) {
  const std::string id = call("add_reminder", R"({"title":"Pay rent"})")["id"];
  const AuditEntry entry = recorded("complete_reminder", R"({"id":")" + id + R"("})");
  EXPECT_EQ(all().at(0)["isCompleted"], true);

  EXPECT_EQ(undo(entry.seq), "Marked \"Pay rent\" as not done.");
  const nlohmann::json item = all().at(0);
  EXPECT_EQ(item["isCompleted"], false);
  EXPECT_FALSE(item.contains("completionDate"));
  // A second undo of the same entry is refused.
  EXPECT_EQ(undoFailure(entry.seq), "That one was already undone.");
}

TEST_F(RemindersUndoTest, WhatCannotBeUndone) {
  const AuditEntry add = recorded("add_reminder", R"({"title":"New"})");
  // An add has nothing to restore, so its undo is refused in the same words as a read or a failed
  // call.
  EXPECT_EQ(undoFailure(add.seq), "That entry changed nothing, so there is nothing to put back.");
  const AuditEntry list = recorded("list_reminders", "{}");
  EXPECT_EQ(undoFailure(list.seq), "That entry changed nothing, so there is nothing to put back.");
  // A failed call still gets an entry whose outcome is its error text, but recorded() passes no
  // snapshot for it.
  const AuditEntry missing = recorded("complete_reminder", R"({"id":"no-such-id"})");
  EXPECT_EQ(missing.outcome,
            "No reminder with id \"no-such-id\". Call list_reminders to get current ids.");
  EXPECT_EQ(undoFailure(missing.seq),
            "That entry changed nothing, so there is nothing to put back.");

  // The reminder is gone by the time of the undo: the store's error, and no undo entry.
  const std::string id = all().at(0)["id"];
  // The edit is recorded while the reminder exists. The delete below goes around the audit log.
  const AuditEntry edit = recorded("edit_reminder", R"({"id":")" + id + R"(","title":"Renamed"})");
  EXPECT_FALSE(
      runTask(provider_->call("delete_reminder", args(R"({"id":")" + id + R"("})"))).failed());
  const std::int64_t last = audit_.lastSeq();
  EXPECT_EQ(undoFailure(edit.seq), RemindersError::reminderNotFound(id).what());
  // lastSeq is unchanged, so a refused undo appends no entry of its own.
  EXPECT_EQ(audit_.lastSeq(), last);
}

}  // namespace
}  // namespace zulmo
