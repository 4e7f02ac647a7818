/*
 * Writes Zulmo's reminder edits into libical VTODO components and builds the calendars that hold
 * them. newCalendar and addNewTodo make fresh components; applyEdits checks date ranges first,
 * then writes text, URL, priority, DUE and DTSTART, alarms and the recurrence rule in that order,
 * since later steps read what earlier ones wrote. stamp and setCompleted record each write and the
 * done state, and splitOffNextOccurrence turns a completed repeating reminder into one done
 * occurrence plus a new calendar for the next one. The only state is the components passed in;
 * every replacement first removes all properties of its kind, so each kind stays single.
 */
#include "mcpkit/integrations/reminders/ical_todo.h"

#include <cctype>
#include <ctime>
#include <limits>
#include <string_view>
#include <vector>

namespace zulmo::ical {
namespace {

constexpr const char* kProductId = "-//Zulmo//Zulmo 0.1//EN";
// libical reads minute counts beyond 31 bits back wrongly (nine digits are 1,900 years), and keeps
// the recurrence interval in a short.
constexpr std::int64_t kMaxAlarmMinutes = 999'999'999;
// applyRecurrence refuses intervals above this before the value is cast to short for the RRULE.
constexpr std::int64_t kMaxInterval = std::numeric_limits<short>::max();

// A URI reference as RFC 3986 writes it, with non-ASCII characters allowed (IRIs): no white
// space, no control characters, no characters that must always be escaped, valid %-escapes.
bool isURLText(std::string_view text) {
  // An empty URL is refused, and applyEdits then removes the URL property instead of writing one.
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Every byte of a UTF-8 multibyte sequence is 0x80 or above, so non-ASCII text passes
    // unchecked.
    if (c >= 0x80) continue;
    // Space, every C0 control character and DEL are refused.
    if (c <= 0x20 || c == 0x7F) return false;
    if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
    if (c == '%') {
      // A '%' needs two hex digits after it: "a%2Fb" passes, while "a%2" fails because i + 2
      // equals its size of 3; the digits are then checked again as ordinary characters, which they
      // pass.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
    }
  }
  return true;
}

time_t toTimeT(TimePoint time) {
  // Floors to whole seconds, so an instant half a second before the epoch becomes -1, not 0.
  return static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
}

// The local calendar day of an instant as a DATE value.
icaltimetype localDate(TimePoint time) {
  const time_t seconds = toTimeT(time);
  std::tm parts{};
  // localtime_r uses the process's time zone, so 23:30 UTC on a system at UTC+2 gives the next
  // calendar day.
  localtime_r(&seconds, &parts);
  icaltimetype date = icaltime_null_date();
  date.year = parts.tm_year + 1900;
  date.month = parts.tm_mon + 1;
  date.day = parts.tm_mday;
  return date;
}

void removeProperties(icalcomponent* component, icalproperty_kind kind) {
  // Loops until none is left, so duplicated properties of the kind all go.
  while (icalproperty* property = icalcomponent_get_first_property(component, kind)) {
    icalcomponent_remove_property(component, property);
    icalproperty_free(property);
  }
}

void replaceProperty(icalcomponent* component, icalproperty_kind kind, icalproperty* property) {
  removeProperties(component, kind);
  icalcomponent_add_property(component, property);
}

void removeComponents(icalcomponent* component, icalcomponent_kind kind) {
  // Loops until none is left, freeing each removed child since the parent no longer owns it.
  while (icalcomponent* child = icalcomponent_get_first_component(component, kind)) {
    icalcomponent_remove_component(component, child);
    icalcomponent_free(child);
  }
}

using TextConstructor = icalproperty* (*)(const char*);

void applyText(icalcomponent* todo, icalproperty_kind kind, const FieldEdit<std::string>& edit,
               TextConstructor make) {
  // An absent edit changes nothing; a cleared one removes every property of the kind.
  if (edit.isCleared()) removeProperties(todo, kind);
  if (edit.isSet()) replaceProperty(todo, kind, make(edit.value().c_str()));
}

// A date as a DATE (all-day), a wall-clock time with the TZID of `zone`, or UTC without a zone.
icalproperty* dateProperty(icalproperty_kind kind, TimePoint time, bool allDay,
                           icaltimezone* zone) {
  // An all-day value ignores `zone`; a zoned one is the wall-clock time there; without a zone the
  // time is written in UTC.
  icaltimetype value = allDay ? localDate(time) : zone ? localTime(time, zone) : utcTime(time);
  const bool zoned = !allDay && zone != nullptr;
  if (zoned) value.zone = nullptr;  // the TZID parameter below names it
  icalproperty* property =
      kind == ICAL_DUE_PROPERTY ? icalproperty_new_due(value) : icalproperty_new_dtstart(value);
  if (zoned) icalproperty_add_parameter(property, icalparameter_new_tzid(zoneId(zone).c_str()));
  return property;
}

// DUE or DTSTART: set, removed, or (only the all-day flag given) the current instant written again
// as a date or a date-time.
void applyDate(icalcomponent* todo, icalproperty_kind kind, const FieldEdit<TimePoint>& edit,
               bool allDayGiven, bool allDay, icaltimezone* zone) {
  // A new instant wins over the all-day flag; the flag alone only rewrites an instant already
  // present, and nothing is written when propertyInstant yields none.
  if (edit.isSet()) {
    replaceProperty(todo, kind, dateProperty(kind, edit.value(), allDay, zone));
  } else if (edit.isCleared()) {
    removeProperties(todo, kind);
  } else if (allDayGiven) {
    if (auto current = propertyInstant(icalcomponent_get_first_property(todo, kind), todo)) {
      replaceProperty(todo, kind, dateProperty(kind, *current, allDay, zone));
    }
  }
}

// The years libical turns into instants and back exactly.
constexpr int kFirstYear = 1902;
constexpr int kLastYear = 9999;

void checkInRange(const FieldEdit<TimePoint>& edit, const char* argument) {
  if (!edit.isSet()) return;
  const auto day = std::chrono::floor<std::chrono::days>(edit.value());
  // The year of the UTC calendar day, so 9999-12-31 fails because its next day falls in year
  // 10000, while 9999-12-30 and 1902-01-01 pass.
  const int year = static_cast<int>(std::chrono::year_month_day{day}.year());
  // One day of slack on either side leaves room for any time zone's local date.
  if (year < kFirstYear || year > kLastYear ||
      (year == kLastYear && std::chrono::year_month_day{day + std::chrono::days{1}}.year() >
                                std::chrono::year{kLastYear})) {
    throw RemindersError::dateOutOfRange(argument);
  }
}

void checkDueNotBeforeStart(icalcomponent* todo) {
  const auto due = propertyInstant(icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY), todo);
  const auto start =
      propertyInstant(icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY), todo);
  // Runs only when both dates exist; equal instants pass.
  if (due && start && *due < *start) throw RemindersError::dueBeforeStart();
}

// Removes the alarms whose trigger counts from the end (the due date).
void removeEndAlarms(icalcomponent* todo) {
  // Alarms are collected first and removed afterwards, so the loop never walks a list it is
  // changing.
  std::vector<icalcomponent*> relatedToEnd;
  for (icalcomponent* alarm = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
       alarm != nullptr; alarm = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
    icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    icalparameter* related = trigger != nullptr
                                 ? icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER)
                                 : nullptr;
    // Absolute triggers and alarms related to the start (explicitly or by default) stay.
    if (related != nullptr && icalparameter_get_related(related) == ICAL_RELATED_END) {
      relatedToEnd.push_back(alarm);
    }
  }
  for (icalcomponent* alarm : relatedToEnd) {
    icalcomponent_remove_component(todo, alarm);
    icalcomponent_free(alarm);
  }
}

// Builds a DISPLAY alarm described by the SUMMARY, or "Reminder" when there is none or it is
// empty; the caller attaches it.
icalcomponent* newAlarm(icalcomponent* todo, icaltriggertype trigger, bool fromEnd) {
  icalcomponent* alarm = icalcomponent_new_valarm();
  icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
  const std::string description = propertyText(todo, ICAL_SUMMARY_PROPERTY).value_or("Reminder");
  icalcomponent_add_property(
      alarm, icalproperty_new_description(description.empty() ? "Reminder" : description.c_str()));
  icalproperty* property = icalproperty_new_trigger(trigger);
  if (fromEnd) icalproperty_add_parameter(property, icalparameter_new_related(ICAL_RELATED_END));
  icalcomponent_add_property(alarm, property);
  return alarm;
}

void applyAlarm(icalcomponent* todo, const ReminderEdits& edits) {
  // Neither alarm field given: existing alarms are left alone. An alarm date wins over minutes
  // when both are set.
  if (edits.alarmDate.isAbsent() && edits.alarmMinutesBefore.isAbsent()) return;
  std::optional<icaltriggertype> trigger;
  bool fromEnd = false;
  if (edits.alarmDate.isSet()) {
    trigger = icaltriggertype{utcTime(edits.alarmDate.value()), icaldurationtype_null_duration()};
  } else if (edits.alarmMinutesBefore.isSet()) {
    const std::int64_t minutes = edits.alarmMinutesBefore.value();
    // Reads DUE after applyEdits has written the dates, so a due date set in the same edit counts.
    if (icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY) == nullptr) {
      throw RemindersError::alarmNeedsDueDate();
    }
    if (minutes > kMaxAlarmMinutes || minutes < -kMaxAlarmMinutes) {
      throw RemindersError::tooLarge("alarm_minutes_before");
    }
    icaldurationtype offset = icaldurationtype_null_duration();
    // Minutes before the due date mean a negative offset from the end: 15 becomes -PT15M related
    // to DUE, while -15 places the alarm 15 minutes after it.
    offset.is_neg = minutes > 0 ? 1 : 0;
    offset.minutes = static_cast<unsigned int>(minutes > 0 ? minutes : -minutes);
    trigger = icaltriggertype{icaltime_null_time(), offset};
    fromEnd = true;
  }
  // Every VALARM goes, those of other programs too; when both alarm fields are cleared no trigger
  // is built and the reminder is left without alarms.
  removeComponents(todo, ICAL_VALARM_COMPONENT);
  if (trigger) icalcomponent_add_component(todo, newAlarm(todo, *trigger, fromEnd));
}

void applyRecurrence(icalcomponent* todo, const FieldEdit<ReminderRecurrence>& edit) {
  if (edit.isAbsent()) return;
  // Checked before the old rule is removed, so a refused interval leaves RRULE as it was.
  if (edit.isSet() && edit.value().interval > kMaxInterval) {
    throw RemindersError::tooLarge("recurrence_interval");
  }
  removeProperties(todo, ICAL_RRULE_PROPERTY);
  // A cleared recurrence stops here with the rule removed.
  if (!edit.isSet()) return;
  icalrecurrencetype rule;
  icalrecurrencetype_clear(&rule);
  switch (edit.value().frequency) {
    case ReminderFrequency::daily:
      rule.freq = ICAL_DAILY_RECURRENCE;
      break;
    case ReminderFrequency::weekly:
      rule.freq = ICAL_WEEKLY_RECURRENCE;
      break;
    case ReminderFrequency::monthly:
      rule.freq = ICAL_MONTHLY_RECURRENCE;
      break;
    case ReminderFrequency::yearly:
      rule.freq = ICAL_YEARLY_RECURRENCE;
      break;
  }
  rule.interval = static_cast<short>(edit.value().interval);
  icalcomponent_add_property(todo, icalproperty_new_rrule(rule));
}

}  // namespace

ComponentPtr newCalendar() {
  ComponentPtr calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
  return calendar;
}

icalcomponent* addNewTodo(icalcomponent* calendar, const std::string& uid, TimePoint created) {
  icalcomponent* todo = icalcomponent_new_vtodo();
  // The calendar owns the new VTODO from here on; the returned pointer is only borrowed.
  icalcomponent_add_component(calendar, todo);
  icalcomponent_add_property(todo, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(todo, icalproperty_new_created(utcTime(created)));
  icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  return todo;
}

void applyEdits(icalcomponent* todo, const ReminderEdits& edits) {
  // These checks run before any change, so an out-of-range date throws with the component
  // untouched; later errors come after partial writes.
  checkInRange(edits.dueDate, "due_date");
  checkInRange(edits.startDate, "start_date");
  checkInRange(edits.alarmDate, "alarm");
  if (edits.title)
    replaceProperty(todo, ICAL_SUMMARY_PROPERTY, icalproperty_new_summary(edits.title->c_str()));
  applyText(todo, ICAL_DESCRIPTION_PROPERTY, edits.notes, icalproperty_new_description);
  applyText(todo, ICAL_LOCATION_PROPERTY, edits.location, icalproperty_new_location);
  // A URL that fails isURLText removes any existing URL rather than keeping the old one.
  if (edits.url.isCleared() || (edits.url.isSet() && !isURLText(edits.url.value()))) {
    removeProperties(todo, ICAL_URL_PROPERTY);
  } else if (edits.url.isSet()) {
    replaceProperty(todo, ICAL_URL_PROPERTY, icalproperty_new_url(edits.url.value().c_str()));
  }
  if (edits.priority) {
    removeProperties(todo, ICAL_PRIORITY_PROPERTY);
    // A priority of none leaves the reminder without PRIORITY.
    if (*edits.priority != ReminderPriority::none) {
      icalcomponent_add_property(todo, icalproperty_new_priority(priorityNumber(*edits.priority)));
    }
  }

  icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  // Read before DUE is rewritten: without the flag, an existing DATE due keeps reminders all-day;
  // with no DUE it is false.
  const bool allDay = edits.allDay.value_or(due != nullptr && icalproperty_get_due(due).is_date);
  const bool datesWritten =
      edits.dueDate.isSet() || edits.startDate.isSet() || edits.allDay.has_value();
  // A series in UTC would move by an hour on the wall clock at each change of daylight-saving
  // time, so the times of a repeating reminder are written in the system's zone.
  const bool repeats = edits.recurrence.isSet() ||
                       (edits.recurrence.isAbsent() &&
                        icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY) != nullptr);
  // Null for reminders that do not repeat, or when systemZone has no zone (UTC or unknown), and
  // then times are written in UTC.
  icaltimezone* zone = repeats ? systemZone() : nullptr;
  applyDate(todo, ICAL_DUE_PROPERTY, edits.dueDate, edits.allDay.has_value(), allDay, zone);
  // DUE and DURATION exclude each other; a due date set or cleared here replaces any duration.
  if (edits.dueDate.isPresent()) {
    removeProperties(todo, ICAL_DURATION_PROPERTY);
    // A trigger relative to the end of a task without DUE is invalid.
    if (edits.dueDate.isCleared()) removeEndAlarms(todo);
  }
  applyDate(todo, ICAL_DTSTART_PROPERTY, edits.startDate, edits.allDay.has_value(), allDay, zone);
  // CalDAV servers refuse DUE and DTSTART of different value types, so whenever either is
  // written the other follows its all-day form. A reminder that starts repeating has its UTC
  // times put on the zone's wall clock; times another program gave a zone keep it.
  if (datesWritten || (zone != nullptr && edits.recurrence.isSet())) {
    // For example, setting all-day on a reminder whose DTSTART is a date-time rewrites DTSTART as
    // the local date of its instant; a repeating reminder's 08:00Z DUE on a Europe/Berlin system
    // becomes a 09:00 or 10:00 wall-clock time with that TZID.
    for (icalproperty_kind kind : {ICAL_DUE_PROPERTY, ICAL_DTSTART_PROPERTY}) {
      icalproperty* property = icalcomponent_get_first_property(todo, kind);
      if (property == nullptr) continue;
      const icaltimetype value = datetimeOf(property, todo);
      const bool isDate = value.is_date;
      const bool wantsZone = zone != nullptr && !isDate && icaltime_is_utc(value);
      if ((datesWritten && isDate != allDay) || wantsZone) {
        if (auto current = propertyInstant(property, todo)) {
          // Without date edits each property keeps its own value type and only gains the zone.
          replaceProperty(todo, kind,
                          dateProperty(kind, *current, datesWritten ? allDay : isDate, zone));
        }
      }
    }
  }
  // Runs after both dates are final, so it compares what will be written.
  if (datesWritten) checkDueNotBeforeStart(todo);

  // After the dates so the DUE check sees the new due date; recurrence comes last, though
  // `repeats` was already derived from the edits.
  applyAlarm(todo, edits);
  applyRecurrence(todo, edits.recurrence);
}

void stamp(icalcomponent* todo, TimePoint now) {
  replaceProperty(todo, ICAL_DTSTAMP_PROPERTY, icalproperty_new_dtstamp(utcTime(now)));
  replaceProperty(todo, ICAL_LASTMODIFIED_PROPERTY, icalproperty_new_lastmodified(utcTime(now)));
  // SEQUENCE is only counted up when present; a VTODO without one does not gain one.
  if (icalproperty* sequence = icalcomponent_get_first_property(todo, ICAL_SEQUENCE_PROPERTY)) {
    icalproperty_set_sequence(sequence, icalproperty_get_sequence(sequence) + 1);
  }
}

void setCompleted(icalcomponent* todo, bool completed, TimePoint now) {
  if (completed) {
    replaceProperty(todo, ICAL_STATUS_PROPERTY, icalproperty_new_status(ICAL_STATUS_COMPLETED));
    // An existing COMPLETED time is kept rather than moved to `now`.
    if (icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) == nullptr) {
      icalcomponent_add_property(todo, icalproperty_new_completed(utcTime(now)));
    }
    replaceProperty(todo, ICAL_PERCENTCOMPLETE_PROPERTY, icalproperty_new_percentcomplete(100));
  } else {
    replaceProperty(todo, ICAL_STATUS_PROPERTY, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
    removeProperties(todo, ICAL_COMPLETED_PROPERTY);
    removeProperties(todo, ICAL_PERCENTCOMPLETE_PROPERTY);
  }
}

ComponentPtr splitOffNextOccurrence(icalcomponent* todo, const std::string& uid, TimePoint now) {
  icalproperty* ruleProperty = icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY);
  if (ruleProperty == nullptr) return nullptr;
  icalrecurrencetype rule = icalproperty_get_rrule(ruleProperty);
  // A COUNT of 0 is libical's "no COUNT", so only 1 ends the series here.
  if (rule.count == 1) return nullptr;  // this was the last one
  icalproperty* start = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
  icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  // DTSTART anchors the rule when present; a reminder with only DUE counts from its due date.
  icalproperty* anchor = start != nullptr ? start : due;
  if (anchor == nullptr) return nullptr;
  icalcomponent* calendar = icalcomponent_get_parent(todo);
  // VTIMEZONEs are looked up in the parent calendar, or in the VTODO itself when it has no parent.
  icalcomponent* zones = calendar != nullptr ? calendar : todo;
  const icaltimetype base = datetimeOf(anchor, zones);
  const auto next = nextOccurrence(rule, base);
  if (!next) return nullptr;
  // Dates move on their own wall clock (a 9:00 series stays at 9:00 across a change of
  // daylight-saving time); absolute alarms keep their distance from the moved date in real time.
  const WallClockShift shift = wallClockShift(base, *next);
  icaltimetype movedBase = shifted(base, shift);
  const auto baseInstant = instantOf(base);
  // Real-time distance between the two occurrences: a 09:00 Berlin series across the March change
  // moves from 08:00Z to 07:00Z the next day, 23 hours, and absolute alarms move by the same.
  const auto nextInstant = instantOf(movedBase);

  // The clone keeps every other property, alarms and RRULE included, so the copy carries the
  // series on.
  icalcomponent* copy = icalcomponent_new_clone(todo);
  replaceProperty(copy, ICAL_UID_PROPERTY, icalproperty_new_uid(uid.c_str()));
  replaceProperty(copy, ICAL_CREATED_PROPERTY, icalproperty_new_created(utcTime(now)));
  replaceProperty(copy, ICAL_STATUS_PROPERTY, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  removeProperties(copy, ICAL_COMPLETED_PROPERTY);
  removeProperties(copy, ICAL_PERCENTCOMPLETE_PROPERTY);
  for (icalproperty_kind kind : {ICAL_DTSTART_PROPERTY, ICAL_DUE_PROPERTY}) {
    if (icalproperty* property = icalcomponent_get_first_property(copy, kind)) {
      // Both dates move by the same wall-clock shift, keeping the distance between DTSTART and DUE
      // on the wall clock.
      icaltimetype moved = shifted(datetimeOf(property, zones), shift);
      // The TZID parameter stays; the zone itself belongs to the calendar being rewritten.
      if (!icaltime_is_utc(moved)) moved.zone = nullptr;
      icalproperty_set_value(property, icalvalue_new_datetimedate(moved));
    }
  }
  for (icalcomponent* alarm = icalcomponent_get_first_component(copy, ICAL_VALARM_COMPONENT);
       alarm != nullptr; alarm = icalcomponent_get_next_component(copy, ICAL_VALARM_COMPONENT)) {
    icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (trigger == nullptr) continue;
    icaltriggertype value = icalproperty_get_trigger(trigger);
    if (icaltime_is_null_time(value.time)) continue;  // relative: moves with its date
    const auto alarmInstant = instantOf(value.time);
    // When any of the three instants is unknown, the alarm moves on the wall clock instead.
    if (alarmInstant && baseInstant && nextInstant) {
      value.time = utcTime(*alarmInstant + (*nextInstant - *baseInstant));
    } else {
      value.time = shifted(value.time, shift);
    }
    icalproperty_set_trigger(trigger, value);
  }
  // A COUNT of 5 leaves 4 in the copy; the original keeps its number but loses its whole RRULE
  // below.
  if (rule.count > 1) {
    --rule.count;
    icalproperty_set_rrule(icalcomponent_get_first_property(copy, ICAL_RRULE_PROPERTY), rule);
  }

  ComponentPtr result = newCalendar();
  if (calendar != nullptr) {
    // The file's VTIMEZONEs are cloned so the copy's TZIDs resolve in its own calendar.
    for (icalcomponent* zone =
             icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT);
         zone != nullptr;
         zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
      icalcomponent_add_component(result.get(), icalcomponent_new_clone(zone));
    }
  }
  icalcomponent_add_component(result.get(), copy);
  removeProperties(todo, ICAL_RRULE_PROPERTY);
  return result;
}

void wrapInCalendar(ComponentPtr& root) {
  // A VCALENDAR or XROOT root is left as it is.
  if (icalcomponent_isa(root.get()) != ICAL_VTODO_COMPONENT) return;
  ComponentPtr calendar = newCalendar();
  // Ownership moves from `root` into the new calendar before `root` takes the calendar.
  icalcomponent_add_component(calendar.get(), root.release());
  root = std::move(calendar);
}

void removeTodos(icalcomponent* root, const std::string& uid) {
  // fileTodos lists the components first, so removing them does not disturb the walk.
  for (icalcomponent* todo : fileTodos(root)) {
    if (uidOf(todo) != uid) continue;
    // Removed from its own parent, which in an XROOT file is the VCALENDAR holding it.
    icalcomponent_remove_component(icalcomponent_get_parent(todo), todo);
    icalcomponent_free(todo);
  }
}

}  // namespace zulmo::ical
