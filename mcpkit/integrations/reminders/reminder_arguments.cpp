/*
 * Turns a tool call's JSON arguments into one ReminderEdits. Each field goes through one of two
 * readers. readText sorts text keys into absent, cleared or set, and textEdit maps that onto a
 * FieldEdit. readDate does the same for dates and parses the text with ToolDate. readReminderEdits
 * then applies the per-field rules, such as all_day being implied by a date-only due_date, and
 * finally rejects "alarm" and "alarm_minutes_before" given together.
 */
#include "mcpkit/integrations/reminders/reminder_arguments.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mcpkit/core/tool_args.h"
#include "mcpkit/core/tool_date.h"

namespace zulmo {
namespace {

// A text argument as read: not in the arguments, present but unusable (cleared), or a text.
struct TextRead {
  // Three states rather than an optional string, so that a present-but-empty key can clear a field
  // while a missing key leaves it untouched.
  enum class State { absent, cleared, set };
  State state = State::absent;
  std::string value;
};

// A missing key gives the default (absent). A value that is not text (textValue gives null) or an
// empty text counts as cleared, so { "notes": 5 } clears notes rather than failing.
TextRead readText(const JSONObject& arguments, std::string_view key) {
  auto it = arguments.find(key);
  if (it == arguments.end()) return {};
  const std::string* text = it->second.textValue();
  if (text == nullptr || text->empty()) return {TextRead::State::cleared, {}};
  // A NUL would silently cut the text where libical writes it.
  if (text->find('\0') != std::string::npos) {
    throw std::invalid_argument(std::string(key) +
                                " holds a NUL character, which a reminder cannot store. Remove "
                                "it and try again.");
  }
  return {TextRead::State::set, *text};
}

// Carries the three read states over to the edit: absent becomes an empty FieldEdit (no change),
// cleared becomes cleared(), and set becomes to(value).
FieldEdit<std::string> textEdit(const TextRead& read) {
  switch (read.state) {
    case TextRead::State::absent:
      return {};
    case TextRead::State::cleared:
      return FieldEdit<std::string>::cleared();
    case TextRead::State::set:
      return FieldEdit<std::string>::to(read.value);
  }
  // Reached only for a State value outside the three enumerators; it then behaves as absent.
  return {};
}

// Unlike text fields, a value of any other kind (a number, a bool) is refused with ToolDateError
// instead of clearing the date.
FieldEdit<TimePoint> readDate(const JSONObject& arguments, std::string_view key) {
  auto it = arguments.find(key);
  if (it == arguments.end()) return {};
  const JSONValue& value = it->second;
  if (value.isNull()) return FieldEdit<TimePoint>::cleared();
  if (const std::string* text = value.textValue()) {
    if (text->empty()) return FieldEdit<TimePoint>::cleared();
    return FieldEdit<TimePoint>::to(ToolDate::normalizedStart(*text));
  }
  throw ToolDateError(argumentText(value));
}

// For example, {"none", "high"} becomes "none, high"; the separator is only added once something
// is already joined.
std::string joinedValues(std::initializer_list<std::string_view> values) {
  std::string joined;
  for (auto value : values) {
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

}  // namespace

ReminderEdits readReminderEdits(const JSONObject& arguments) {
  ReminderEdits edits;
  // The title is only replaced, never cleared: an empty or non-text title is ignored just like a
  // missing one.
  if (auto title = readText(arguments, "title"); title.state == TextRead::State::set) {
    edits.title = title.value;
  }
  edits.notes = textEdit(readText(arguments, "notes"));
  edits.url = textEdit(readText(arguments, "url"));
  edits.location = textEdit(readText(arguments, "location"));

  edits.dueDate = readDate(arguments, "due_date");
  // An explicit all_day wins. Otherwise a due_date given as a date only, such as "2030-05-01",
  // makes the reminder all-day. If neither applies, allDay stays unset.
  if (auto allDay = boolArgument(arguments, "all_day")) {
    edits.allDay = *allDay;
  } else if (const std::string* due = textArgument(arguments, "due_date");
             due != nullptr && ToolDate::isDateOnly(*due)) {
    edits.allDay = true;
  }
  edits.startDate = readDate(arguments, "start_date");
  edits.alarmDate = readDate(arguments, "alarm");

  // The key being present but giving no integer (for example null) clears the minutes, while a
  // missing key leaves them alone.
  if (arguments.contains("alarm_minutes_before")) {
    auto minutes = intArgument(arguments, "alarm_minutes_before");
    edits.alarmMinutesBefore =
        minutes ? FieldEdit<std::int64_t>::to(*minutes) : FieldEdit<std::int64_t>::cleared();
  }

  const TextRead priority = readText(arguments, "priority");
  // A cleared priority sets none directly, since priority has no unset state of its own.
  if (priority.state == TextRead::State::cleared) {
    edits.priority = ReminderPriority::none;
  } else if (priority.state == TextRead::State::set) {
    auto value = reminderPriorityFromString(priority.value);
    if (!value) {
      throw ReminderArgumentError(
          "priority must be one of: " + joinedValues({"none", "high", "medium", "low"}) + ".");
    }
    edits.priority = *value;
  }

  const TextRead recurrence = readText(arguments, "recurrence");
  // The text "none" is treated the same as clearing the recurrence.
  if (recurrence.state == TextRead::State::cleared ||
      (recurrence.state == TextRead::State::set && recurrence.value == "none")) {
    edits.recurrence = FieldEdit<ReminderRecurrence>::cleared();
  } else if (recurrence.state == TextRead::State::set) {
    auto frequency = reminderFrequencyFromString(recurrence.value);
    if (!frequency) {
      throw ReminderArgumentError("recurrence must be one of: " +
                                  joinedValues({"daily", "weekly", "monthly", "yearly"}) + ".");
    }
    // recurrence_interval is only read when a recurrence is set; without it the interval is 1.
    const std::int64_t interval = intArgument(arguments, "recurrence_interval").value_or(1);
    edits.recurrence = FieldEdit<ReminderRecurrence>::to(ReminderRecurrence(*frequency, interval));
  }

  // This check runs after every key has been read, so a bad value in an earlier key is reported
  // first.
  if (edits.alarmDate.isSet() && edits.alarmMinutesBefore.isSet()) {
    throw ReminderArgumentError("Pass either \"alarm\" or \"alarm_minutes_before\", not both.");
  }
  return edits;
}

}  // namespace zulmo
