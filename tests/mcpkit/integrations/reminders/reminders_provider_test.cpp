/*
 * Tests RemindersProvider against a FakeRemindersBackend, driving each tool through call(), which
 * runs the provider's task to completion with runTask. The fixture pins the zone to Europe/Berlin
 * and shares one backend. Each test sets or inspects that backend's items, failure hook,
 * permission state and recorded calls. The provider gets a callback that reads chosenList_, so a
 * test changes the Settings list by assigning that field before a call. Tests cover the tool
 * schemas, argument refusals, what reaches the backend, result JSON, error mapping, snapshots and
 * undo.
 */
#include "mcpkit/integrations/reminders/reminders_provider.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/core/audit_error.h"
#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"
#include "tests/support/async.h"
#include "tests/support/fake_reminders_backend.h"

namespace zulmo {
namespace {

using test::args;
using test::at;
using test::dateError;
using test::FakeRemindersBackend;
using test::runTask;

// Builds an item with the three fields every row needs; a non-empty more then sets the rest before
// the item is returned.
ReminderItem reminder(std::string id, std::string title, std::string list,
                      const std::function<void(ReminderItem&)>& more = {}) {
  ReminderItem item;
  item.id = std::move(id);
  item.title = std::move(title);
  item.list = std::move(list);
  if (more) more(item);
  return item;
}

class RemindersProviderTest : public ::testing::Test {
 protected:
  // Declared first: members are built in declaration order and destroyed in reverse, so the zone
  // is in place for the whole life of the provider.
  test::TimeZoneGuard zone_{"Europe/Berlin"};
  std::shared_ptr<FakeRemindersBackend> backend_ = std::make_shared<FakeRemindersBackend>();
  // Stands for the list chosen in Settings; the provider's callback reads it at each call, so
  // tests assign it just before calling.
  std::optional<std::string> chosenList_;
  RemindersProvider provider_{backend_, [this] { return chosenList_; }};

  ToolResult call(const std::string& tool, std::string_view json = "{}") {
    // args parses the JSON text; runTask waits for the provider's task and returns its result.
    return runTask(provider_.call(tool, args(json)));
  }
};

// ---- tool definitions -----------------------------------------------------------------------

TEST_F(RemindersProviderTest, ToolsAreListedInOrderWithTheirHints) {
  // For each tool, the expected annotations and required list as dumped JSON; "null" means the key
  // is absent.
  struct Expected {
    const char* name;
    const char* annotations;
    const char* required;
  };
  const Expected expected[] = {
      {"list_reminder_lists", R"({"readOnlyHint":true})", "null"},
      {"list_reminders", R"({"readOnlyHint":true})", "null"},
      {"add_reminder", "null", R"(["title"])"},
      {"complete_reminder", R"({"idempotentHint":true})", R"(["id"])"},
      {"delete_reminder", R"({"destructiveHint":true})", R"(["id"])"},
      {"edit_reminder", R"({"destructiveHint":true})", R"(["id"])"},
  };
  const auto tools = provider_.tools();
  // ASSERT rather than EXPECT, so the loop below never indexes past expected.
  ASSERT_EQ(tools.size(), std::size(expected));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const auto wire = tools[i].toJSON();
    EXPECT_EQ(wire["name"], expected[i].name);
    // value() with a null default turns a missing key into null, which dumps as "null".
    EXPECT_EQ(wire.value("annotations", nlohmann::json()).dump(), expected[i].annotations);
    EXPECT_EQ(wire["inputSchema"].value("required", nlohmann::json()).dump(), expected[i].required);
    EXPECT_EQ(wire["inputSchema"]["type"], "object");
  }
  EXPECT_EQ(provider_.name(), "reminders");
}

TEST_F(RemindersProviderTest, DescriptionsAndPropertiesAreExact) {
  // Tools are indexed in the order the first test fixes: 0 lists, 1 reminders, 2 add, 3 complete,
  // 4 delete, 5 edit.
  const auto tools = provider_.tools();
  EXPECT_EQ(*tools[0].description, "List the Reminders lists on this computer.");
  EXPECT_EQ(*tools[1].description,
            "List reminders, optionally from one list, optionally filtered by whether they are "
            "done. Each reminder carries every field add_reminder and edit_reminder can set.");
  EXPECT_EQ(*tools[2].description,
            "Create a reminder. Only \"title\" is required; omitted fields are left unset. Leave "
            "\"list\" out and it goes to the list chosen in Zulmo Settings.");
  EXPECT_EQ(*tools[3].description, "Mark a reminder as done.");
  EXPECT_EQ(*tools[4].description, "Delete a reminder for good.");
  EXPECT_EQ(
      *tools[5].description,
      "Change any field of a reminder. Omit a field to leave it alone; pass null (or \"\", or "
      "\"none\" for priority and recurrence) to clear it. The title cannot be cleared, only "
      "replaced.");

  EXPECT_EQ(tools[0].toJSON()["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
  const auto list = tools[1].toJSON()["inputSchema"]["properties"];
  EXPECT_EQ(
      list.dump(),
      R"({"completed":{"description":"Leave this out to get every reminder. Pass false for only the ones still to do, true for only the ones already done.","type":"boolean"},)"
      R"("list":{"description":"Name of the list to read. Omit to read every list.","type":"string"}})");

  const auto add = tools[2].toJSON()["inputSchema"]["properties"];
  const auto edit = tools[5].toJSON()["inputSchema"]["properties"];
  const std::vector<std::string> fields{"notes",
                                        "url",
                                        "location",
                                        "due_date",
                                        "all_day",
                                        "start_date",
                                        "priority",
                                        "alarm",
                                        "alarm_minutes_before",
                                        "recurrence",
                                        "recurrence_interval"};
  // Both tools have the shared fields plus two of their own: title and list for add, title and id
  // for edit.
  EXPECT_EQ(add.size(), fields.size() + 2);
  EXPECT_EQ(edit.size(), fields.size() + 2);
  for (const auto& field : fields) {
    SCOPED_TRACE(field);
    // Shared fields must have identical schemas in both tools, so changing one without the other
    // fails here.
    EXPECT_EQ(add[field], edit[field]);
  }
  EXPECT_EQ(add["title"].dump(), R"({"description":"What the reminder says.","type":"string"})");
  EXPECT_EQ(add["list"]["description"],
            "List to add it to. Omit to use the list chosen in Zulmo Settings, or this computer's "
            "default list if none is chosen.");
  EXPECT_EQ(edit["title"].dump(), R"({"description":"New title.","type":"string"})");
  EXPECT_EQ(edit["id"].dump(),
            R"({"description":"Reminder id from list_reminders.","type":"string"})");
  EXPECT_EQ(
      add["priority"].dump(),
      R"({"description":"Priority: none, high, medium or low.","enum":["none","high","medium","low"],"type":"string"})");
  EXPECT_EQ(
      add["recurrence"].dump(),
      R"({"description":"Repeat frequency.","enum":["daily","weekly","monthly","yearly"],"type":"string"})");
  EXPECT_EQ(add["due_date"]["description"],
            "Due date, ISO 8601 (2026-09-01 or 2026-09-01T09:00:00Z).");
  EXPECT_EQ(add["all_day"]["description"],
            "True for a date-only due date with no time of day. Defaults to true when due_date is "
            "a bare 2026-09-01 and false when it carries a time.");
  EXPECT_EQ(add["start_date"]["description"],
            "Start date, ISO 8601. Reminders shows this as \"begins\".");
  EXPECT_EQ(add["alarm"]["description"],
            "Absolute alarm time, ISO 8601. Mutually exclusive with alarm_minutes_before.");
  EXPECT_EQ(
      add["alarm_minutes_before"].dump(),
      R"({"description":"Alert this many minutes before the due date. Needs a due_date.","type":"integer"})");
  EXPECT_EQ(
      add["recurrence_interval"].dump(),
      R"({"description":"Repeat every N of that frequency. Defaults to 1. Ignored without \"recurrence\".","type":"integer"})");
  EXPECT_EQ(add["notes"]["description"], "Longer note body.");
  EXPECT_EQ(add["url"]["description"], "A link to attach to the reminder.");
  EXPECT_EQ(add["location"]["description"], "Free-text location.");
}

// ---- calls ------------------------------------------------------------------------------------

TEST_F(RemindersProviderTest, ArgumentChecksAndTheirMessages) {
  // Each row must fail with exactly this text as the result's first content.
  const struct {
    const char* tool;
    const char* arguments;
    const char* message;
  } cases[] = {
      {"add_reminder", "{}", "add_reminder needs a \"title\"."},
      {"add_reminder", R"({"title":""})", "add_reminder needs a \"title\"."},
      {"add_reminder", R"({"title":5})", "add_reminder needs a \"title\"."},
      {"add_reminder", R"({"title":"x","priority":"High"})",
       "priority must be one of: none, high, medium, low."},
      {"complete_reminder", "{}", "complete_reminder needs an \"id\"."},
      {"complete_reminder", R"({"id":5})", "complete_reminder needs an \"id\"."},
      {"delete_reminder", R"({"id":null})", "delete_reminder needs an \"id\"."},
      {"edit_reminder", "{}", "edit_reminder needs an \"id\"."},
      {"edit_reminder", R"({"id":"a","due_date":true})",
       "Could not read \"true\" as a date. Use 2026-09-01 or 2026-09-01T09:00:00Z."},
      {"list_reminders", R"({"list":""})",
       "No reminder list named \"\". Call list_reminder_lists to see the available lists."},
      {"list_reminders", R"({"list":"Nope"})",
       "No reminder list named \"Nope\". Call list_reminder_lists to see the available lists."},
      {"complete_reminder", R"({"id":"gone"})",
       "No reminder with id \"gone\". Call list_reminders to get current ids."},
      {"add_reminders", "{}", "Unknown tool \"add_reminders\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    const ToolResult result = call(c.tool, c.arguments);
    EXPECT_TRUE(result.failed());
    // ASSERT so that a result without text stops the row before it is dereferenced.
    ASSERT_NE(result.firstText(), nullptr);
    EXPECT_EQ(*result.firstText(), c.message);
  }
  // Refused before the store is asked: only the list lookup and the unknown id reached it.
  EXPECT_EQ(backend_->calls().size(), 3u);
}

TEST_F(RemindersProviderTest, ListRemindersUsesOnlyArgumentsOfTheRightKind) {
  // A list or completed of the wrong JSON type is dropped to absent rather than refused, and the
  // call still succeeds.
  const struct {
    const char* arguments;
    std::optional<std::string> list;
    std::optional<bool> completed;
  } cases[] = {
      {"{}", std::nullopt, std::nullopt},
      {R"({"completed":"true"})", std::nullopt, std::nullopt},
      {R"({"completed":1})", std::nullopt, std::nullopt},
      {R"({"completed":false})", std::nullopt, false},
      {R"({"list":"work","completed":true})", "work", true},
      {R"({"list":5})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_FALSE(call("list_reminders", c.arguments).failed());
    // lastCall is the most recent call the fake recorded, here the read the tool made.
    const auto last = backend_->lastCall();
    EXPECT_EQ(last.operation, "reminders");
    EXPECT_EQ(last.list, c.list);
    EXPECT_EQ(last.completed, c.completed);
  }
}

TEST_F(RemindersProviderTest, AddGoesToTheGivenListElseTheChosenOneElseTheStoreDefault) {
  // A string list wins. Null or any other type falls back to the chosen list, and with none chosen
  // the backend gets no list and uses its own default.
  const struct {
    const char* arguments;
    std::optional<std::string> chosen;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"title":"a","list":"home"})", "work", "home"},
      {R"({"title":"a"})", "work", "work"},
      {R"({"title":"a","list":null})", "home", "home"},
      {R"({"title":"a","list":7})", "home", "home"},
      {R"({"title":"a"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    chosenList_ = c.chosen;
    EXPECT_FALSE(call("add_reminder", c.arguments).failed());
    EXPECT_EQ(backend_->lastCall().list, c.expected);
  }
}

TEST_F(RemindersProviderTest, AddAndEditPassTheReadEdits) {
  // A bare due date with a priority: the backend receives Berlin midnight as 2026-08-31T22:00Z,
  // with allDay set.
  call("add_reminder", R"({"title":"Pay rent","due_date":"2026-09-01","priority":"high"})");
  ReminderEdits expected;
  expected.title = "Pay rent";
  expected.dueDate = FieldEdit<TimePoint>::to(at("2026-08-31T22:00:00Z"));
  expected.allDay = true;
  expected.priority = ReminderPriority::high;
  EXPECT_EQ(backend_->lastCall().edits, expected);

  backend_->items.push_back(reminder("r1", "Old", "Work"));
  // A null title leaves the title alone while a number for notes clears them, so the edits hold
  // only the notes clearing.
  call("edit_reminder", R"({"id":"r1","title":null,"notes":5})");
  ReminderEdits edit;
  edit.notes = FieldEdit<std::string>::cleared();
  EXPECT_EQ(backend_->lastCall().edits, edit);
  EXPECT_EQ(backend_->lastCall().id, "r1");

  // A whole number written with a fraction is still the number of minutes, not a clearing.
  call("edit_reminder", R"({"id":"r1","alarm_minutes_before":15.0})");
  ReminderEdits alarm;
  alarm.alarmMinutesBefore = FieldEdit<std::int64_t>::to(15);
  EXPECT_EQ(backend_->lastCall().edits, alarm);
}

TEST_F(RemindersProviderTest, ResultsAreCompactSortedJSONWithUTCDates) {
  // Values chosen to show the output rules: a quote and a slash in the title, a fractional due
  // time, a +02:00 start time and every optional field set.
  const ReminderItem full = reminder("r1", "Call \"Mo\" / back", "Work", [](ReminderItem& r) {
    r.notes = "n";
    r.dueDate = at("2026-09-01T09:00:00.750Z");
    r.isCompleted = true;
    r.url = "https://example.com/x";
    r.location = "Office";
    r.startDate = at("2026-08-31T09:00:00+02:00");
    r.priority = ReminderPriority::medium;
    r.alarmDate = at("2026-09-01T08:00:00Z");
    r.alarmMinutesBefore = 15;
    r.recurrence = ReminderRecurrence(ReminderFrequency::weekly, 2);
    r.completionDate = at("2026-09-02T10:00:00Z");
  });
  // An item with nothing optional; its output keeps only id, title, list, isCompleted, allDay and
  // priority.
  const ReminderItem bare = reminder("r2", "", "");
  backend_->items = {full, bare};

  const ToolResult result = call("list_reminders");
  ASSERT_FALSE(result.failed());
  // Keys come out sorted and absent optionals are left out. The quote is escaped but the slash is
  // not. Dates are UTC with whole seconds (.750 is dropped), and the 09:00+02:00 start becomes
  // 07:00Z.
  EXPECT_EQ(
      *result.firstText(),
      R"([{"alarmDate":"2026-09-01T08:00:00Z","alarmMinutesBefore":15,"allDay":false,)"
      R"("completionDate":"2026-09-02T10:00:00Z","dueDate":"2026-09-01T09:00:00Z","id":"r1",)"
      R"("isCompleted":true,"list":"Work","location":"Office","notes":"n","priority":"medium",)"
      R"("recurrence":{"frequency":"weekly","interval":2},"startDate":"2026-08-31T07:00:00Z",)"
      R"("title":"Call \"Mo\" / back","url":"https://example.com/x"},)"
      R"({"allDay":false,"id":"r2","isCompleted":false,"list":"","priority":"none","title":""}])");

  // The lists come out in the fake's order, not sorted by title.
  EXPECT_EQ(*call("list_reminder_lists").firstText(),
            R"([{"id":"work","title":"Work"},{"id":"home","title":"Home"}])");
  EXPECT_EQ(*call("delete_reminder", R"({"id":"r2"})").firstText(), "Deleted reminder r2.");
  EXPECT_FALSE(call("delete_reminder", R"({"id":"r2"})").isError.has_value());
}

TEST_F(RemindersProviderTest, StoreErrorsBecomeFailuresWithTheirText) {
  // The failure hook makes the fake throw on each operation, and the tool's result carries the
  // error's text.
  backend_->failure = [] { throw RemindersError::accessDenied(); };
  for (const char* tool : {"list_reminder_lists", "list_reminders"}) {
    const ToolResult result = call(tool);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(*result.firstText(), RemindersError::accessDenied().what());
  }
  backend_->failure = [] {
    throw std::runtime_error("Zulmo could not save the reminder: disk full.");
  };
  EXPECT_EQ(*call("add_reminder", R"({"title":"x"})").firstText(),
            "Zulmo could not save the reminder: disk full.");
  // The settings picker gets an empty list instead of an error.
  EXPECT_TRUE(runTask(provider_.lists()).empty());
}

TEST_F(RemindersProviderTest, PermissionComesFromTheBackend) {
  // The provider passes the fake's state through unchanged; the fake grants the request, and
  // lists() then returns its listsOnDisk.
  backend_->state = PermissionState::notRequested;
  EXPECT_EQ(runTask(provider_.permissionState()), PermissionState::notRequested);
  EXPECT_EQ(runTask(provider_.requestPermission()), PermissionState::granted);
  EXPECT_EQ(runTask(provider_.lists()), backend_->listsOnDisk);
}

TEST(RemindersProviderSettingTest, DefaultListKey) {
  // The setting's stored name and its empty fallback are pinned here, so renaming the key fails
  // this test.
  EXPECT_EQ(RemindersProvider::defaultListKey.name(), "remindersDefaultList");
  EXPECT_EQ(RemindersProvider::defaultListKey.fallback(), "");
}

// ---- snapshot and undo ----------------------------------------------------------------------

TEST_F(RemindersProviderTest, SnapshotsOnlyChangesOfAKnownReminder) {
  const ReminderItem item = reminder("r1", "Walk", "Home", [](ReminderItem& r) {
    r.allDay = true;
    r.priority = ReminderPriority::low;
  });
  backend_->items = {item};
  // A snapshot is exactly the dumped JSON of the item as the backend holds it before the change.
  const std::string encoded = dumpJSON(reminderJSON(item));
  // Only complete, delete and edit of an existing reminder get a snapshot. The id must match
  // exactly, so "R1" and the number 1 give none, and other tools give none even when given an id.
  const struct {
    const char* tool;
    const char* arguments;
    std::optional<std::string> snapshot;
  } cases[] = {
      {"complete_reminder", R"({"id":"r1"})", encoded},
      {"delete_reminder", R"({"id":"r1"})", encoded},
      {"edit_reminder", R"({"id":"r1","title":"Run"})", encoded},
      {"edit_reminder", R"({"id":"R1"})", std::nullopt},
      {"edit_reminder", R"({"id":1})", std::nullopt},
      {"add_reminder", R"({"title":"x","id":"r1"})", std::nullopt},
      {"list_reminders", R"({"id":"r1"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    EXPECT_EQ(runTask(provider_.snapshot(c.tool, args(c.arguments))), c.snapshot);
  }
  // A backend error while reading gives no snapshot rather than an exception.
  backend_->failure = [] { throw RemindersError::accessDenied(); };
  EXPECT_EQ(runTask(provider_.snapshot("complete_reminder", args(R"({"id":"r1"})"))), std::nullopt);
}

TEST_F(RemindersProviderTest, UndoRestoresThroughTheBackend) {
  const ReminderItem done = reminder("r1", "Walk", "Home", [](ReminderItem& r) {
    r.notes = "park";
    r.isCompleted = true;
    r.allDay = true;
    r.priority = ReminderPriority::high;
    r.alarmMinutesBefore = 5;
  });
  // The snapshot is of a completed, all-day, high-priority item with notes and a 5-minute alarm,
  // so undo has several fields to restore.
  backend_->items = {done};
  const std::string snapshot = dumpJSON(reminderJSON(done));

  // Undoing a delete adds the item again to its old list. The fake hands out new-1 as the new id,
  // and because the snapshot was done, a complete call on new-1 follows.
  EXPECT_EQ(runTask(provider_.undo("delete_reminder", snapshot)),
            "Put \"Walk\" back in Home. It has a new id: new-1.");
  auto calls = backend_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "add");
  EXPECT_EQ(calls[0].list, "Home");
  EXPECT_EQ(calls[1].operation, "complete");
  EXPECT_EQ(calls[1].id, "new-1");
  // The add gets every field: values where the snapshot has them, and explicit clearings for the
  // url, location, dates, alarm date and recurrence it lacks.
  ReminderEdits restoring;
  restoring.title = "Walk";
  restoring.notes = FieldEdit<std::string>::to("park");
  restoring.url = FieldEdit<std::string>::cleared();
  restoring.location = FieldEdit<std::string>::cleared();
  restoring.dueDate = FieldEdit<TimePoint>::cleared();
  restoring.startDate = FieldEdit<TimePoint>::cleared();
  restoring.alarmDate = FieldEdit<TimePoint>::cleared();
  restoring.alarmMinutesBefore = FieldEdit<std::int64_t>::to(5);
  restoring.recurrence = FieldEdit<ReminderRecurrence>::cleared();
  restoring.allDay = true;
  restoring.priority = ReminderPriority::high;
  EXPECT_EQ(calls[0].edits, restoring);

  // Undoing an edit writes back only what differs from the reminder as it is now.
  ReminderItem edited = done;
  // Title, notes and allDay now differ from the snapshot, so undo must write them back.
  edited.title = "Run";
  edited.notes.reset();
  edited.allDay = false;
  backend_->items = {edited};
  EXPECT_EQ(runTask(provider_.undo("edit_reminder", snapshot)),
            "Changed \"Walk\" back to how it was.");
  EXPECT_EQ(backend_->lastCall().operation, "edit");
  ReminderEdits differing;
  differing.title = "Walk";
  differing.notes = FieldEdit<std::string>::to("park");
  // dueDate and startDate are expected as clearings, although neither item sets them.
  differing.dueDate = FieldEdit<TimePoint>::cleared();
  differing.startDate = FieldEdit<TimePoint>::cleared();
  differing.allDay = true;
  EXPECT_EQ(backend_->lastCall().edits, differing);
  // Nothing differs: nothing is written.
  backend_->items = {done};
  // With the backend back at the snapshot's state, undo reads the item, finds no difference and
  // writes nothing.
  const auto callsBefore = backend_->calls().size();
  runTask(provider_.undo("edit_reminder", snapshot));
  EXPECT_EQ(backend_->calls().size(), callsBefore + 1);  // the read only
  EXPECT_NE(backend_->lastCall().operation, "edit");
  // Undoing a complete marks the same id as not done; no new id is involved.
  EXPECT_EQ(runTask(provider_.undo("complete_reminder", snapshot)), "Marked \"Walk\" as not done.");
  EXPECT_EQ(backend_->lastCall().operation, "uncomplete");
  EXPECT_EQ(backend_->lastCall().id, "r1");
}

TEST_F(RemindersProviderTest, UndoRefusesOtherToolsAndBadSnapshots) {
  // Tools other than complete, delete and edit cannot be undone, including a name this provider
  // does not offer; both the AuditError kind and its message are checked.
  for (const char* tool : {"add_reminder", "list_reminders", "mac_status"}) {
    try {
      runTask(provider_.undo(tool, "{}"));
      ADD_FAILURE() << tool;
    } catch (const AuditError& error) {
      EXPECT_EQ(error.kind(), AuditError::Kind::cannotUndo);
      EXPECT_EQ(std::string(error.what()), "Zulmo cannot undo \"" + std::string(tool) + "\".");
    }
  }
  // Malformed snapshots throw while being read, before anything reaches the backend, as the empty
  // call log below confirms.
  for (
      const char* snapshot :
      {"", "[]", R"({"id":"x"})",
       R"({"id":"x","title":"t","isCompleted":false,"list":"L","allDay":false,"priority":"urgent"})"}) {
    SCOPED_TRACE(snapshot);
    EXPECT_THROW(runTask(provider_.undo("edit_reminder", snapshot)), std::runtime_error);
  }
  EXPECT_TRUE(backend_->calls().empty());
  // A reminder that is gone by now: the store's error comes back unchanged.
  const ReminderItem gone = reminder("gone", "t", "Work");
  // gone is not among the fake's items, so the backend's reminderNotFound propagates as a
  // RemindersError.
  try {
    runTask(provider_.undo("complete_reminder", dumpJSON(reminderJSON(gone))));
    ADD_FAILURE();
  } catch (const RemindersError& error) {
    EXPECT_EQ(error.kind(), RemindersError::Kind::reminderNotFound);
  }
}

}  // namespace
}  // namespace zulmo
