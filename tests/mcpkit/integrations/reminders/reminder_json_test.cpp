/*
 * Checks that a reminder written out as a JSON snapshot reads back equal, and that each malformed
 * snapshot is refused with one fixed runtime_error message.
 */
#include "mcpkit/integrations/reminders/reminder_json.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "mcpkit/core/tool.h"
#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"

namespace zulmo {
namespace {

using test::at;

TEST(ReminderJSONTest, SnapshotsReadBackToTheSameItem) {
  ReminderItem item;
  item.id = "r1";
  item.title = "t";
  item.list = "L";
  item.dueDate = at("2026-09-01T09:00:00Z");
  // A negative minutes value and a yearly interval of 4 must survive the round trip unchanged.
  item.alarmMinutesBefore = -10;
  item.recurrence = ReminderRecurrence(ReminderFrequency::yearly, 4);
  EXPECT_EQ(reminderFromJSON(dumpJSON(reminderJSON(item))), item);
}

TEST(ReminderJSONTest, UnreadableSnapshotsAreRefused) {
  // Refused in turn: empty text, a non-object, missing fields, an unknown priority, an unreadable
  // date and fractional minutes.
  const char* const texts[] = {
      "",
      "[]",
      R"({"id":"r1"})",
      R"({"id":"r1","title":"t","isCompleted":false,"list":"L","allDay":false,"priority":"urgent"})",
      R"({"id":"r1","title":"t","isCompleted":false,"list":"L","allDay":false,"priority":"none",
          "dueDate":"tomorrow"})",
      R"({"id":"r1","title":"t","isCompleted":false,"list":"L","allDay":false,"priority":"none",
          "alarmMinutesBefore":1.5})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    try {
      reminderFromJSON(text);
      // Reached only if reading did not throw.
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(),
                   "Zulmo could not read the saved state of that reminder, so it cannot put it "
                   "back.");
    }
  }
}

}  // namespace
}  // namespace zulmo
