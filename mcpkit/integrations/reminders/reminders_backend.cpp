/*
 * Provides the text and numeric forms of the reminder enums, plus the user-facing messages of
 * RemindersError. Each FromString lookup walks its array and compares against toString, so names
 * are matched exactly and case-sensitively. Each error factory pairs a Kind with a message that
 * tells the user what to do next.
 */
#include "mcpkit/integrations/reminders/reminders_backend.h"

#include <array>

namespace zulmo {
namespace {

// Each enumerator appears once. The FromString lookups return the first match, so the order only
// matters if two values shared a name.
constexpr std::array kPriorities{ReminderPriority::none, ReminderPriority::high,
                                 ReminderPriority::medium, ReminderPriority::low};
constexpr std::array kFrequencies{ReminderFrequency::daily, ReminderFrequency::weekly,
                                  ReminderFrequency::monthly, ReminderFrequency::yearly};

}  // namespace

std::string_view toString(ReminderPriority priority) {
  switch (priority) {
    case ReminderPriority::none:
      return "none";
    case ReminderPriority::high:
      return "high";
    case ReminderPriority::medium:
      return "medium";
    case ReminderPriority::low:
      return "low";
  }
  // Reached only for a value outside the enumerators; such a value is reported as "none".
  return "none";
}

std::optional<ReminderPriority> reminderPriorityFromString(std::string_view text) {
  for (auto priority : kPriorities) {
    if (toString(priority) == text) return priority;
  }
  return std::nullopt;
}

// Each priority maps to one number: none 0, high 1, medium 5, low 9. priorityFromNumber maps these
// back to the same priority.
int priorityNumber(ReminderPriority priority) {
  switch (priority) {
    case ReminderPriority::none:
      return 0;
    case ReminderPriority::high:
      return 1;
    case ReminderPriority::medium:
      return 5;
    case ReminderPriority::low:
      return 9;
  }
  return 0;
}

// Reads ranges rather than exact values: 3 is high, 5 is medium, 7 is low. Zero, negative numbers
// and anything above 9 are all none.
ReminderPriority priorityFromNumber(std::int64_t number) {
  if (number >= 1 && number <= 4) return ReminderPriority::high;
  if (number == 5) return ReminderPriority::medium;
  if (number >= 6 && number <= 9) return ReminderPriority::low;
  return ReminderPriority::none;
}

std::string_view toString(ReminderFrequency frequency) {
  switch (frequency) {
    case ReminderFrequency::daily:
      return "daily";
    case ReminderFrequency::weekly:
      return "weekly";
    case ReminderFrequency::monthly:
      return "monthly";
    case ReminderFrequency::yearly:
      return "yearly";
  }
  // The fallback for a value outside the enumerators; it is shown as "daily".
  return "daily";
}

std::optional<ReminderFrequency> reminderFrequencyFromString(std::string_view text) {
  for (auto frequency : kFrequencies) {
    if (toString(frequency) == text) return frequency;
  }
  return std::nullopt;
}

RemindersError RemindersError::listNotFound(const std::string& name) {
  // The name is quoted as given, and the message points to the tool that lists valid names.
  return {Kind::listNotFound, "No reminder list named \"" + name +
                                  "\". Call list_reminder_lists to see the available lists."};
}

RemindersError RemindersError::reminderNotFound(const std::string& id) {
  return {Kind::reminderNotFound,
          "No reminder with id \"" + id + "\". Call list_reminders to get current ids."};
}

RemindersError RemindersError::accessDenied() {
  return {Kind::accessDenied,
          "Zulmo does not have permission to use Reminders. Open Zulmo → Settings → Integrations → "
          "Reminders and click Allow, or run \"zulmo allow reminders\"."};
}

RemindersError RemindersError::alarmNeedsDueDate() {
  return {Kind::alarmNeedsDueDate,
          "alarm_minutes_before counts back from the due date, so the reminder needs a due_date "
          "too. Set both, or use \"alarm\" with an absolute time."};
}

// argument is the name of the offending argument and begins the message, as in
// "alarm_minutes_before is too large…".
RemindersError RemindersError::tooLarge(const std::string& argument) {
  return {Kind::tooLarge,
          argument + " is too large for Zulmo to store in a reminder. Use a smaller number."};
}

RemindersError RemindersError::dueBeforeStart() {
  return {Kind::dueBeforeStart,
          "The due date is before the start date. Set a due date on or after start_date, or "
          "change start_date too."};
}

RemindersError RemindersError::changedMeanwhile(const std::string& id) {
  return {Kind::changedMeanwhile,
          "The file of reminder \"" + id +
              "\" kept changing while Zulmo edited it (another app or a sync is writing it). "
              "Nothing was changed; try again in a moment."};
}

RemindersError RemindersError::fileNotWhole(const std::string& file, const std::string& why) {
  // why is inserted mid-sentence, so it should read as a clause. For example, file "a.ics" with
  // why "it holds an unknown part" gives "Zulmo did not change a.ics: it holds an unknown part,
  // and rewriting…".
  return {Kind::fileNotWhole, "Zulmo did not change " + file + ": " + why +
                                  ", and rewriting the file would lose that part. Fix or "
                                  "remove it with another app first."};
}

RemindersError RemindersError::dateOutOfRange(const std::string& argument) {
  // The message states years 1902 to 9999 as the range that can be stored; this function itself
  // does no range check.
  return {Kind::dateOutOfRange, argument +
                                    " is outside the dates Zulmo can store exactly (years 1902 "
                                    "to 9999). Use a date in that range."};
}

RemindersError RemindersError::cancelled(const std::string& title) {
  return {Kind::cancelled, "The reminder \"" + title +
                               "\" was cancelled, so Zulmo did not mark it as done. Edit it or "
                               "add a new one instead."};
}

}  // namespace zulmo
