// What a sync tool sharing the vdir needs from Zulmo's writes: a file rewritten meanwhile is never
// overwritten with the old text, DUE and DTSTART stay of one value type and in order, undo puts
// back only what changed, and dates the store cannot keep exactly are refused.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "tests/mcpkit/integrations/reminders/ics_validator.h"
#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"
#include "tests/support/async.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::contains;
using test::crlf;
using test::unfolded;

namespace fs = std::filesystem;
using test::args;
using test::at;

// Builds a one-task calendar whose task has UID t1. `extra` goes before the VTODO, so a VTIMEZONE
// can sit at calendar level. `properties` go after SUMMARY. Every piece ends its lines in "\n"
// because the whole text passes through crlf.
std::string todoFile(const std::string& properties, const std::string& extra = "") {
  return crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//Test//EN\n" + extra +
              "BEGIN:VTODO\nUID:t1\nDTSTAMP:20260101T000000Z\nSUMMARY:Task\n" + properties +
              "END:VTODO\nEND:VCALENDAR\n");
}

// Every test writes t1.ics itself, drives the backend or the provider, and then reads the file
// back.
class VdirSyncTest : public ::testing::Test {
 protected:
  // Runs after every test, so every file a test makes the backend write must also pass the
  // calendar validator, including files from refused edits.
  void TearDown() override { test::validateWrittenFiles(root_); }

  void SetUp() override {
    // Makes the "Tasks" list folder with only a displayname file in it. The add_reminder check
    // below counts on that: two entries mean displayname plus t1.ics.
    fs::create_directories(root_ / "tasks");
    test::writeText(root_ / "tasks" / "displayname", "Tasks\n");
  }

  // Runs before each write, between Zulmo's read and its rename: another program's turn.
  std::function<void()> meanwhile_;
  // Members are initialised in declaration order. The zone is pinned to Europe/Berlin before
  // backend_ exists, and root_ and file_ rely on dir_ being declared above them.
  test::TimeZoneGuard zone_{"Europe/Berlin"};
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "Reminders";
  fs::path file_ = root_ / "tasks" / "t1.ics";
  // The backend's clock doubles as the hook. Each time it asks for the time, meanwhile_ runs
  // first. The answer is always 2026-05-01T10:00:00Z, so stamps in written files do not depend on
  // when the test runs.
  std::shared_ptr<VdirRemindersBackend> backend_ =
      std::make_shared<VdirRemindersBackend>(root_, [this] {
        if (meanwhile_) meanwhile_();
        return at("2026-05-01T10:00:00Z");
      });
  RemindersProvider provider_{backend_, [] { return std::optional<std::string>(); }};

  // Reads the file afresh on each call, so every check sees what the last write left on disk, not
  // an earlier copy.
  std::string text() { return unfolded(test::readText(file_)); }

  // Runs one tool to completion through the provider, with the arguments parsed from JSON text.
  ToolResult call(const std::string& tool, const std::string& json) {
    return test::runTask(provider_.call(tool, args(json)));
  }
};

// Only the title is set, so any other property found afterwards must have come from the file, not
// from the edit.
ReminderEdits titled(const std::string& title) {
  ReminderEdits edits;
  edits.title = title;
  return edits;
}

TEST_F(VdirSyncTest, AFileRewrittenMeanwhileIsReadAgainNeverOverwritten) {
  test::writeText(file_, todoFile("PRIORITY:5\n"));
  // A sync brings in another client's edit once: Zulmo starts again from it and keeps it.
  int rewrites = 0;
  // rewrites is post-incremented, so only the first clock call rewrites the file (rewrites 0 → 1).
  // The retry then finds the file unchanged and writes.
  meanwhile_ = [&] {
    if (rewrites++ == 0) test::writeText(file_, todoFile("PRIORITY:5\nLOCATION:Garden\n"));
  };
  // The edit returns the item as written. LOCATION:Garden shows the new title was put onto the
  // other program's text, not onto the text read first.
  EXPECT_EQ(backend_->edit("t1", titled("Renamed")).location, "Garden");
  EXPECT_TRUE(contains(text(), "SUMMARY:Renamed"));
  EXPECT_TRUE(contains(text(), "LOCATION:Garden"));

  // A file that keeps changing: a clear failure, and the other program's last text stays.
  meanwhile_ = [&] {
    // rewrites carries on from 1, so each call writes a new text ("Other 1", "Other 2", …). No
    // retry ever finds the file as it read it, and the backend has to give up.
    test::writeText(file_, todoFile("LOCATION:Other " + std::to_string(rewrites++) + "\n"));
  };
  // edit and complete both have to fail this way, each with changedMeanwhile and a message saying
  // the file kept changing.
  for (const auto& attempt : std::vector<std::function<void()>>{
           [&] { backend_->edit("t1", titled("Lost")); }, [&] { backend_->complete("t1"); }}) {
    try {
      attempt();
      // Reached only if the attempt returned instead of throwing.
      ADD_FAILURE() << "no failure";
    } catch (const RemindersError& error) {
      EXPECT_EQ(error.kind(), RemindersError::Kind::changedMeanwhile);
      EXPECT_TRUE(contains(error.what(), "kept changing")) << error.what();
    }
    // The file holds the last "Other N" text from meanwhile_, so neither the new title nor a
    // completion got in.
    EXPECT_FALSE(contains(text(), "Lost"));
    EXPECT_FALSE(contains(text(), "COMPLETED"));
  }
}

TEST_F(VdirSyncTest, DueAndStartKeepOneValueTypeAndTheirOrder) {
  struct Case {
    const char* name;
    std::string before;
    const char* arguments;              // edit_reminder arguments after the id
    std::vector<std::string> expected;  // lines in the file afterwards
    const char* failure = nullptr;      // or this failure, the file unchanged
  };
  // Worked case: with an all-day due, a timed start of 2026-09-01T09:00Z is written as the date
  // 20260901. In the reverse case, an all-day start of 2026-09-01 becomes Berlin midnight,
  // 20260831T220000Z, at UTC+2 in September. Start and due on the same day pass; a start one day
  // after the due is refused.
  const Case cases[] = {
      {"a timed start follows an all-day due",
       "DUE;VALUE=DATE:20260905\n",
       R"("start_date":"2026-09-01T09:00:00Z")",
       {"DUE;VALUE=DATE:20260905", "DTSTART;VALUE=DATE:20260901"}},
      {"an all-day start becomes timed with a timed due",
       "DTSTART;VALUE=DATE:20260901\n",
       R"("due_date":"2026-09-05T10:00:00Z")",
       {"DUE:20260905T100000Z", "DTSTART:20260831T220000Z"}},
      {"all_day turns both into dates",
       "DUE:20260905T100000Z\nDTSTART:20260901T080000Z\n",
       R"("all_day":true)",
       {"DUE;VALUE=DATE:20260905", "DTSTART;VALUE=DATE:20260901"}},
      {"a due date before the start is refused",
       "DTSTART:20260905T080000Z\n",
       R"("due_date":"2026-09-01T10:00:00Z")",
       {},
       "The due date is before the start date."},
      {"a start after the due date is refused",
       "DUE;VALUE=DATE:20260905\n",
       R"("start_date":"2026-09-06")",
       {},
       "The due date is before the start date."},
      {"the same day as start and due is fine",
       "DUE;VALUE=DATE:20260905\n",
       R"("start_date":"2026-09-05")",
       {"DUE;VALUE=DATE:20260905", "DTSTART;VALUE=DATE:20260905"}},
      {"clearing the due date removes alarms counted from it",
       "DUE:20260905T100000Z\nBEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER;RELATED=END:-"
       "PT15M\n"
       "END:VALARM\nBEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:y\nTRIGGER;VALUE=DATE-TIME:"
       "20260904T100000Z\n"
       "END:VALARM\n",
       R"("due_date":null)",
       {"TRIGGER;VALUE=DATE-TIME:20260904T100000Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites t1.ics from scratch, so the cases do not build on one another.
    const std::string before = todoFile(c.before);
    test::writeText(file_, before);
    const ToolResult result =
        call("edit_reminder", std::string(R"({"id":"t1",)") + c.arguments + "}");
    if (c.failure) {
      ASSERT_TRUE(result.failed());
      EXPECT_TRUE(contains(*result.firstText(), c.failure)) << *result.firstText();
      // Compares raw bytes, not the unfolded text, so a refused edit must leave the file exactly
      // as written.
      EXPECT_EQ(test::readText(file_), before);
      continue;
    }
    ASSERT_FALSE(result.failed()) << *result.firstText();
    // Each expected line is matched together with its "\r\n", so "DUE;VALUE=DATE:20260905" cannot
    // match a longer line that merely starts with it.
    for (const auto& line : c.expected) EXPECT_TRUE(contains(text(), line + "\r\n")) << text();
  }
  // Runs after the loop, so it checks the file left by the last case. The alarm counted from the
  // due date went with it, while the absolute alarm stayed.
  EXPECT_FALSE(contains(text(), "RELATED=END"));

  // A new reminder is checked the same way and no file is written.
  const ToolResult added = call(
      "add_reminder", R"({"title":"Backwards","due_date":"2026-09-01","start_date":"2026-09-03"})");
  EXPECT_TRUE(added.failed());
  // Still only displayname and t1.ics: the refused add left no file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "tasks"), fs::directory_iterator()), 2);
}

TEST_F(VdirSyncTest, UndoOfAnEditPutsBackOnlyWhatDiffers) {
  // Besides the two fields the edit changes, the file holds TZID-qualified times, a rule, two
  // alarms and a calendar-level VTIMEZONE. None of these may be rewritten by the undo.
  const std::string original = todoFile(
      "DTSTART;TZID=Europe/Berlin:20260907T090000\nDUE;TZID=Europe/Berlin:20260907T100000\n"
      "RRULE:FREQ=WEEKLY;UNTIL=20261231T000000Z;BYDAY=MO,WE\nDESCRIPTION:notes\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:a\nTRIGGER;RELATED=END:-PT10M\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER;RELATED=END:-PT1H\nEND:VALARM\n",
      "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19701025T030000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:"
      "STANDARD\n"
      "BEGIN:DAYLIGHT\nDTSTART:19700329T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n");
  test::writeText(file_, original);
  const auto editArguments = args(R"({"id":"t1","title":"Changed","notes":"other"})");
  // The snapshot must be taken before the edit runs, because undo restores from it.
  const auto snapshot = test::runTask(provider_.snapshot("edit_reminder", editArguments));
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_FALSE(test::runTask(provider_.call("edit_reminder", editArguments)).failed());
  // The message names the title from before the edit, "Task", not "Changed".
  EXPECT_EQ(test::runTask(provider_.undo("edit_reminder", *snapshot)),
            "Changed \"Task\" back to how it was.");
  const std::string after = text();
  // SUMMARY and DESCRIPTION are back to their old values. Everything else must still be in its
  // original form, including the Berlin wall-clock times rather than UTC conversions.
  for (const char* kept :
       {"SUMMARY:Task\r\n", "DESCRIPTION:notes\r\n",
        "RRULE:FREQ=WEEKLY;UNTIL=20261231T000000Z;BYDAY=MO,WE",
        "DTSTART;TZID=Europe/Berlin:20260907T090000", "DUE;TZID=Europe/Berlin:20260907T100000",
        "ACTION:AUDIO", "TRIGGER;RELATED=END:-PT1H", "TRIGGER;RELATED=END:-PT10M",
        "BEGIN:VTIMEZONE"}) {
    EXPECT_TRUE(contains(after, kept)) << kept << "\n" << after;
  }
}

TEST_F(VdirSyncTest, DatesOutsideTheKeptRangeAreRefusedAndReadAsWritten) {
  // The dates lie before 1902. Both stay readable: an all-day date lists as Berlin midnight at
  // UTC+1, so 1901-06-01 shows as 1901-05-31T23:00:00Z.
  test::writeText(file_, todoFile("DUE;VALUE=DATE:19010601\nDTSTART;VALUE=DATE:18991231\n"));
  const ToolResult listed = call("list_reminders", "{}");
  ASSERT_FALSE(listed.failed());
  EXPECT_TRUE(contains(*listed.firstText(), "1901-05-31T23:00:00Z")) << *listed.firstText();
  EXPECT_TRUE(contains(*listed.firstText(), "1899-12-30T23:00:00Z")) << *listed.firstText();
  // Each of these dates falls outside the kept range. The test accepts either refusal message,
  // without tying one to each argument.
  for (const char* arguments :
       {R"("due_date":"1901-06-01")", R"("due_date":"0000-01-01T00:00:00Z")",
        R"("start_date":"1800-01-01T00:00:00Z")", R"("alarm":"1901-12-13T00:00:00Z")"}) {
    SCOPED_TRACE(arguments);
    const std::string before = test::readText(file_);
    const ToolResult result =
        call("edit_reminder", std::string(R"({"id":"t1",)") + arguments + "}");
    ASSERT_TRUE(result.failed());
    EXPECT_TRUE(contains(*result.firstText(), "years 1902 to 9999") ||
                contains(*result.firstText(), "Could not read"))
        << *result.firstText();
    // Raw bytes again: a refused date writes nothing.
    EXPECT_EQ(test::readText(file_), before);
  }
  // An edit of something else leaves those dates as they are.
  ASSERT_FALSE(call("edit_reminder", R"({"id":"t1","title":"Old"})").failed());
  EXPECT_TRUE(contains(text(), "DUE;VALUE=DATE:19010601\r\n"));
  EXPECT_TRUE(contains(text(), "DTSTART;VALUE=DATE:18991231\r\n"));
}

TEST_F(VdirSyncTest, CompletingARepeatingReminderContinuesTheSeries) {
  struct Case {
    const char* name;
    std::string properties;
    std::vector<std::string> next;  // lines of the next occurrence's file; none: the series ended
  };
  // Worked case: 2026-09-07 is a Monday, so the next BYDAY=MO,WE occurrence is Wednesday
  // 2026-09-09, and the absolute alarm moves by the same two days. Monthly from January 31 skips
  // February, which has no 31st, lands on March 31, and COUNT drops from 3 to 2. With UNTIL at
  // 2026-09-05T23:59:59Z, the next daily time (2026-09-06T10:00Z) is past it, so the series ends.
  const Case cases[] = {
      {"weekly with BYDAY and an alarm",
       "DTSTART:20260907T080000Z\nDUE:20260907T090000Z\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE\n"
       "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER;VALUE=DATE-TIME:20260907T070000Z\nEND:"
       "VALARM\n",
       {"DTSTART:20260909T080000Z", "DUE:20260909T090000Z", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE",
        "TRIGGER;VALUE=DATE-TIME:20260909T070000Z", "STATUS:NEEDS-ACTION"}},
      {"all-day monthly with a count",
       "DUE;VALUE=DATE:20260131\nRRULE:FREQ=MONTHLY;COUNT=3\n",
       {"DUE;VALUE=DATE:20260331", "RRULE:FREQ=MONTHLY;COUNT=2"}},
      {"the last of a count", "DUE;VALUE=DATE:20260131\nRRULE:FREQ=MONTHLY;COUNT=1\n", {}},
      {"past its UNTIL", "DUE:20260905T100000Z\nRRULE:FREQ=DAILY;UNTIL=20260905T235959Z\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the .ics files from the previous case but keeps displayname, so `others` below can
    // only hold this case's next occurrence.
    for (const auto& entry : fs::directory_iterator(root_ / "tasks")) {
      if (entry.path().extension() == ".ics") fs::remove(entry.path());
    }
    test::writeText(file_, todoFile(c.properties));
    EXPECT_TRUE(backend_->complete("t1").isCompleted);
    // The done occurrence stands alone while the series goes on.
    EXPECT_EQ(contains(text(), "RRULE"), c.next.empty());
    EXPECT_TRUE(contains(text(), "STATUS:COMPLETED"));
    std::vector<fs::path> others;
    for (const auto& entry : fs::directory_iterator(root_ / "tasks")) {
      if (entry.path().extension() == ".ics" && entry.path() != file_)
        others.push_back(entry.path());
    }
    if (c.next.empty()) {
      EXPECT_TRUE(others.empty());
      continue;
    }
    ASSERT_EQ(others.size(), 1u);
    const std::string next = unfolded(test::readText(others[0]));
    for (const auto& line : c.next) EXPECT_TRUE(contains(next, line + "\r\n")) << line << next;
    // The next occurrence gets a UID of its own, so t1 remains the done one.
    EXPECT_FALSE(contains(next, "UID:t1\r\n"));
    // Only one reminder is open: the next occurrence, since t1 is now completed.
    EXPECT_EQ(backend_->reminders(std::nullopt, false).size(), 1u);
  }
}

TEST_F(VdirSyncTest, ACancelledReminderIsNeitherOpenNorCompletable) {
  const std::string before = todoFile("STATUS:CANCELLED\n");
  test::writeText(file_, before);
  // false lists open reminders, true lists completed ones, and nullopt lists all. A cancelled task
  // shows up only in the last.
  EXPECT_TRUE(backend_->reminders(std::nullopt, false).empty());
  EXPECT_TRUE(backend_->reminders(std::nullopt, true).empty());
  EXPECT_EQ(backend_->reminders(std::nullopt, std::nullopt).size(), 1u);
  const ToolResult result = call("complete_reminder", R"({"id":"t1"})");
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(*result.firstText(),
            "The reminder \"Task\" was cancelled, so Zulmo did not mark it as done. Edit it or add "
            "a new one instead.");
  // The refusal writes nothing, so the file keeps its exact bytes.
  EXPECT_EQ(test::readText(file_), before);
}

}  // namespace
}  // namespace zulmo
