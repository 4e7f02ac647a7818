/*
 * Table tests for readReminderEdits, which turns tool arguments into ReminderEdits. The first test
 * builds each expected value by running a case's lambda on default edits, then compares whole
 * values. The second expects either a thrown message or none, and shows that reading stops at the
 * first problem in a fixed order. Both pin the zone to Europe/Berlin, so a bare date becomes a
 * known UTC instant.
 */
#include "mcpkit/integrations/reminders/reminder_arguments.h"

#include <exception>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"

namespace zulmo {
namespace {

using test::args;
using test::at;
using test::dateError;

// One row: a label for SCOPED_TRACE, the JSON arguments, and a lambda that sets on default edits
// only the fields the arguments should produce.
struct EditsCase {
  const char* name;
  const char* arguments;
  std::function<void(ReminderEdits&)> expect;  // builds the expected edits from empty ones
};

TEST(ReadReminderEditsTest, ReadsEachFieldByItsRules) {
  // Bare dates are read as local midnight, so the expected instants depend on this zone; in
  // September Berlin is UTC+2.
  test::TimeZoneGuard zone("Europe/Berlin");
  using S = FieldEdit<std::string>;
  using D = FieldEdit<TimePoint>;
  using M = FieldEdit<std::int64_t>;
  using R = FieldEdit<ReminderRecurrence>;
  // The rows show three kinds of field. Title is a plain string, and null or empty leaves it
  // alone. Notes, dates, minutes and recurrence are FieldEdits, where null, empty or a wrong type
  // clears the field. Priority becomes none on null or empty.
  const EditsCase cases[] = {
      {"nothing", "{}", [](auto&) {}},
      {"title text", R"({"title":"Buy milk"})", [](auto& e) { e.title = "Buy milk"; }},
      {"title null is left alone", R"({"title":null})", [](auto&) {}},
      {"title empty is left alone", R"({"title":""})", [](auto&) {}},
      {"notes text", R"({"notes":"two\nlines"})", [](auto& e) { e.notes = S::to("two\nlines"); }},
      {"notes null clears", R"({"notes":null})", [](auto& e) { e.notes = S::cleared(); }},
      {"notes empty clears", R"({"notes":""})", [](auto& e) { e.notes = S::cleared(); }},
      {"notes number clears", R"({"notes":5})", [](auto& e) { e.notes = S::cleared(); }},
      {"notes data URL clears", R"({"notes":"data:,hello"})",
       [](auto& e) { e.notes = S::cleared(); }},
      {"url and location", R"({"url":"https://example.com/a","location":" Home "})",
       [](auto& e) {
         e.url = S::to("https://example.com/a");
         e.location = S::to(" Home ");
       }},
      {"bare due date is all-day local midnight", R"({"due_date":"2026-09-01"})",
       [](auto& e) {
         // 2026-09-01 at Berlin midnight (UTC+2) is 2026-08-31T22:00Z, and a bare date sets allDay
         // true unless all_day is given.
         e.dueDate = D::to(at("2026-08-31T22:00:00Z"));
         e.allDay = true;
       }},
      {"due date-time leaves all-day absent", R"({"due_date":"2026-09-01T09:00:00Z"})",
       [](auto& e) { e.dueDate = D::to(at("2026-09-01T09:00:00Z")); }},
      {"all_day given wins", R"({"due_date":"2026-09-01","all_day":false})",
       [](auto& e) {
         e.dueDate = D::to(at("2026-08-31T22:00:00Z"));
         e.allDay = false;
       }},
      {"all_day as text is not a flag", R"({"all_day":"true"})", [](auto&) {}},
      {"all_day alone", R"({"all_day":true})", [](auto& e) { e.allDay = true; }},
      {"due null clears", R"({"due_date":null})", [](auto& e) { e.dueDate = D::cleared(); }},
      {"due empty clears", R"({"due_date":""})", [](auto& e) { e.dueDate = D::cleared(); }},
      {"start and alarm dates",
       R"({"start_date":"2026-09-01T09:00:00.250+02:00","alarm":"2026-09-01T08:00:00Z"})",
       [](auto& e) {
         // 09:00:00.250+02:00 becomes 07:00:00.25Z: the offset is applied and the milliseconds are
         // kept.
         e.startDate = D::to(at("2026-09-01T07:00:00.25Z"));
         e.alarmDate = D::to(at("2026-09-01T08:00:00Z"));
       }},
      {"minutes before", R"({"alarm_minutes_before":10})",
       [](auto& e) { e.alarmMinutesBefore = M::to(10); }},
      {"minutes before null clears", R"({"alarm_minutes_before":null})",
       [](auto& e) { e.alarmMinutesBefore = M::cleared(); }},
      {"minutes before text clears", R"({"alarm_minutes_before":"10"})",
       [](auto& e) { e.alarmMinutesBefore = M::cleared(); }},
      {"minutes before as a whole double", R"({"alarm_minutes_before":15.0})",
       [](auto& e) { e.alarmMinutesBefore = M::to(15); }},
      {"minutes before fraction clears", R"({"alarm_minutes_before":10.5})",
       [](auto& e) { e.alarmMinutesBefore = M::cleared(); }},
      {"alarm cleared while minutes set", R"({"alarm":null,"alarm_minutes_before":10})",
       [](auto& e) {
         // Clearing the alarm date while setting minutes in the same call is accepted; only two
         // values given together are refused.
         e.alarmDate = D::cleared();
         e.alarmMinutesBefore = M::to(10);
       }},
      {"priority low", R"({"priority":"low"})",
       [](auto& e) { e.priority = ReminderPriority::low; }},
      {"priority null is none", R"({"priority":null})",
       [](auto& e) { e.priority = ReminderPriority::none; }},
      {"priority empty is none", R"({"priority":""})",
       [](auto& e) { e.priority = ReminderPriority::none; }},
      {"recurrence none clears", R"({"recurrence":"none","recurrence_interval":3})",
       [](auto& e) { e.recurrence = R::cleared(); }},
      {"recurrence null clears", R"({"recurrence":null})",
       [](auto& e) { e.recurrence = R::cleared(); }},
      {"recurrence weekly interval 0 is 1", R"({"recurrence":"weekly","recurrence_interval":0})",
       [](auto& e) {
         // An interval of 0 is raised to 1, the same value a missing or unreadable interval gets.
         e.recurrence = R::to({ReminderFrequency::weekly, 1});
       }},
      {"recurrence interval as text is the default",
       R"({"recurrence":"daily","recurrence_interval":"3"})",
       [](auto& e) {
         // A text interval falls back to 1 rather than being refused.
         e.recurrence = R::to({ReminderFrequency::daily, 1});
       }},
      {"recurrence every 3 months", R"({"recurrence":"monthly","recurrence_interval":3})",
       [](auto& e) {
         e.recurrence = R::to({ReminderFrequency::monthly, 3});
       }},
      {"recurrence interval as a whole double",
       R"({"recurrence":"daily","recurrence_interval":2.0})",
       [](auto& e) {
         // 2.0 counts as 2, just as a whole double counts for minutes, while 10.5 minutes clears
         // instead.
         e.recurrence = R::to({ReminderFrequency::daily, 2});
       }},
      {"interval without recurrence is ignored", R"({"recurrence_interval":3})", [](auto&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReminderEdits expected;
    c.expect(expected);
    EXPECT_EQ(readReminderEdits(args(c.arguments)), expected);
  }
}

TEST(ReadReminderEditsTest, RefusesWithTheFirstProblemInReadingOrder) {
  test::TimeZoneGuard zone("Europe/Berlin");
  // The checks compare the exact what() text, so any rewording must change these strings too.
  const std::string priorityError = "priority must be one of: none, high, medium, low.";
  const std::string recurrenceError = "recurrence must be one of: daily, weekly, monthly, yearly.";
  const std::string bothError = "Pass either \"alarm\" or \"alarm_minutes_before\", not both.";
  // An empty message means the arguments must be accepted, as with a numeric priority.
  const struct {
    const char* arguments;
    std::string message;
  } cases[] = {
      {R"({"due_date":true})", dateError("true")},
      {R"({"due_date":false})", dateError("false")},
      {R"({"due_date":5})", dateError("5")},
      {R"({"due_date":30.5})", dateError("30.5")},
      {R"({"due_date":"data:,2026-09-01"})", dateError("data:text/plain;base64,MjAyNi0wOS0wMQ==")},
      {R"({"due_date":"tomorrow"})", dateError("tomorrow")},
      {R"({"due_date":" 2026-09-01"})", dateError(" 2026-09-01")},
      {R"({"due_date":"2026-09-01T09:00:00"})", dateError("2026-09-01T09:00:00")},
      {R"({"start_date":"soon"})", dateError("soon")},
      {R"({"alarm":"later"})", dateError("later")},
      {R"({"priority":"High"})", priorityError},
      {R"({"priority":"urgent"})", priorityError},
      {R"({"priority":5})", ""},  // a number clears: none
      {R"({"recurrence":"hourly"})", recurrenceError},
      {R"({"recurrence":"Weekly"})", recurrenceError},
      {R"({"alarm":"2026-09-01T08:00:00Z","alarm_minutes_before":10})", bothError},
      // Dates are read before the priority, the priority before the recurrence, and the alarm
      // pair is checked last.
      {R"({"priority":"High","due_date":"x"})", dateError("x")},
      {R"({"priority":"High","recurrence":"hourly"})", priorityError},
      {R"({"recurrence":"hourly","alarm":"2026-09-01T08:00:00Z","alarm_minutes_before":10})",
       recurrenceError},
  };
  // Every row asserts on both paths, thrown or not, so no row can pass by accident.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    try {
      readReminderEdits(args(c.arguments));
      // Reached only when nothing was thrown; a row that expects a message fails here with
      // "accepted".
      EXPECT_EQ(c.message, "") << "accepted";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace zulmo
