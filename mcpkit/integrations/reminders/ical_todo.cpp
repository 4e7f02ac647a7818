#include "mcpkit/integrations/reminders/ical_todo.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace zulmo::ical {
namespace {

// Ten thousand years, the whole span of dates Zulmo reads: a longer alarm offset names no date.
constexpr std::int64_t kMaxAlarmOffsetSeconds = std::int64_t{10000} * 366 * 86400;

// ---- time

TimePoint fromTimeT(time_t seconds) { return TimePoint{std::chrono::seconds{seconds}}; }

time_t toTimeT(TimePoint time) {
  return static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
}

// A wall-clock time in this system's time zone.
TimePoint localInstant(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return fromTimeT(std::mktime(&parts));
}

TimePoint utcInstant(const icaltimetype& time) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year{time.year}, month{static_cast<unsigned>(time.month)},
                                      std::chrono::day{static_cast<unsigned>(time.day)}};
  return TimePoint{duration_cast<TimePoint::duration>(day.time_since_epoch() + hours{time.hour} +
                                                      minutes{time.minute} + seconds{time.second})};
}

}  // namespace

// An iCalendar time as an instant: UTC and zoned times as they say, floating times and dates in
// this system's time zone (a date is its local midnight).
std::optional<TimePoint> instantOf(const icaltimetype& time) {
  if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
  if (time.is_date) return localInstant(time.year, time.month, time.day, 0, 0, 0);
  // Computed from the fields: libical's own conversion gives -1 before 1902.
  if (icaltime_is_utc(time)) return utcInstant(time);
  // A zone libical cannot expand quickly is read by its name, or not at all.
  if (const icaltimezone* zone = usableZone(time.zone, time.year)) {
    icaltimetype utc = time;
    icaltimezone_convert_time(&utc, const_cast<icaltimezone*>(zone),
                              icaltimezone_get_utc_timezone());
    return utcInstant(utc);
  }
  return localInstant(time.year, time.month, time.day, time.hour, time.minute, time.second);
}

namespace {

// The component a VTODO's TZIDs resolve against: its VCALENDAR, or itself when it stands alone.
icalcomponent* calendarOf(icalcomponent* todo) {
  icalcomponent* parent = icalcomponent_get_parent(todo);
  return parent != nullptr ? parent : todo;
}

std::int64_t durationSeconds(const icaldurationtype& duration) {
  const std::int64_t seconds =
      std::int64_t{duration.weeks} * 604800 + std::int64_t{duration.days} * 86400 +
      std::int64_t{duration.hours} * 3600 + std::int64_t{duration.minutes} * 60 + duration.seconds;
  return duration.is_neg ? -seconds : seconds;
}

void readAlarm(icalcomponent* todo, ReminderItem& item) {
  icalcomponent* alarm = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
  if (alarm == nullptr) return;
  icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
  if (trigger == nullptr) return;
  const icaltriggertype value = icalproperty_get_trigger(trigger);
  if (!icaltime_is_null_time(value.time)) {
    item.alarmDate = instantOf(value.time);
    return;
  }
  if (icaldurationtype_is_bad_duration(value.duration)) return;
  const std::int64_t offset = durationSeconds(value.duration);
  // Also keeps the date arithmetic below from overflowing.
  if (offset > kMaxAlarmOffsetSeconds || offset < -kMaxAlarmOffsetSeconds) return;
  icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
  const bool fromEnd = related != nullptr && icalparameter_get_related(related) == ICAL_RELATED_END;
  // An alarm relative to the start is an absolute time for Zulmo; without a start the only
  // sensible anchor left is the due date. Without that either, the alarm never fires.
  if (!fromEnd && item.startDate) {
    item.alarmDate = *item.startDate + std::chrono::seconds{offset};
  } else if (item.dueDate) {
    item.alarmMinutesBefore = -offset / 60;
  }
}

void readRecurrence(icalcomponent* todo, ReminderItem& item) {
  icalproperty* rule = icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY);
  if (rule == nullptr) return;
  const icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
  std::optional<ReminderFrequency> frequency;
  switch (recurrence.freq) {
    case ICAL_DAILY_RECURRENCE:
      frequency = ReminderFrequency::daily;
      break;
    case ICAL_WEEKLY_RECURRENCE:
      frequency = ReminderFrequency::weekly;
      break;
    case ICAL_MONTHLY_RECURRENCE:
      frequency = ReminderFrequency::monthly;
      break;
    case ICAL_YEARLY_RECURRENCE:
      frequency = ReminderFrequency::yearly;
      break;
    default:
      break;
  }
  if (frequency) item.recurrence = ReminderRecurrence(*frequency, recurrence.interval);
}

}  // namespace

void ensureLibical() {
  static std::once_flag once;
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

icaltimetype utcTime(TimePoint time) {
  return icaltime_from_timet_with_zone(toTimeT(time), 0, icaltimezone_get_utc_timezone());
}

std::optional<TimePoint> propertyInstant(icalproperty* property, icalcomponent* todo) {
  if (property == nullptr) return std::nullopt;
  return instantOf(datetimeOf(property, calendarOf(todo)));
}

std::optional<std::string> propertyText(icalcomponent* todo, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(todo, kind);
  if (property == nullptr) return std::nullopt;
  const char* text = nullptr;
  switch (kind) {
    case ICAL_SUMMARY_PROPERTY:
      text = icalproperty_get_summary(property);
      break;
    case ICAL_DESCRIPTION_PROPERTY:
      text = icalproperty_get_description(property);
      break;
    case ICAL_LOCATION_PROPERTY:
      text = icalproperty_get_location(property);
      break;
    case ICAL_URL_PROPERTY:
      text = icalproperty_get_url(property);
      break;
    default:
      break;
  }
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// The UID as libical reads it back from a file it wrote. Writing drops CR, backspace and form feed,
// and reading trims the blanks around a value, so a UID taken as it stands in a hand-made file
// could change when Zulmo rewrites that file, and the reminder would lose its id. A plain UID
// (printable ASCII, no backslash, no blank at either end) reads back unchanged.
std::string uidOf(icalcomponent* todo) {
  const char* uid = icalcomponent_get_uid(todo);
  if (uid == nullptr) return "";
  const std::string_view text(uid);
  const bool plain = !text.empty() && text.front() != ' ' && text.back() != ' ' &&
                     std::all_of(text.begin(), text.end(),
                                 [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
  if (plain) return std::string(text);
  const ComponentPtr written(icalcomponent_new_vtodo());
  icalcomponent_add_property(written.get(), icalproperty_new_uid(uid));
  char* buffer = icalcomponent_as_ical_string_r(written.get());
  const ComponentPtr read(buffer != nullptr ? icalparser_parse_string(buffer) : nullptr);
  icalmemory_free_buffer(buffer);
  const char* back = read ? icalcomponent_get_uid(read.get()) : nullptr;
  return back != nullptr ? back : "";
}

// Every VTODO of a parsed file, in file order. A file may be a VCALENDAR, a bare VTODO, or several
// VCALENDARs (libical wraps them in XROOT).
std::vector<icalcomponent*> fileTodos(icalcomponent* root) {
  std::vector<icalcomponent*> todos;
  auto collect = [&todos](icalcomponent* calendar) {
    for (icalcomponent* todo = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT);
         todo != nullptr; todo = icalcomponent_get_next_component(calendar, ICAL_VTODO_COMPONENT)) {
      todos.push_back(todo);
    }
  };
  switch (icalcomponent_isa(root)) {
    case ICAL_VTODO_COMPONENT:
      todos.push_back(root);
      break;
    case ICAL_VCALENDAR_COMPONENT:
      collect(root);
      break;
    case ICAL_XROOT_COMPONENT:
      for (icalcomponent* calendar =
               icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
           calendar != nullptr;
           calendar = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
        collect(calendar);
      }
      break;
    default:
      break;
  }
  return todos;
}

// The reminders in a parsed file: VTODOs with a UID that are not overrides of one occurrence. A
// bare VTODO follows the same rule as one in a calendar, since writing wraps it in one.
std::vector<icalcomponent*> reminderTodos(icalcomponent* root) {
  std::vector<icalcomponent*> todos = fileTodos(root);
  std::erase_if(todos, [](icalcomponent* todo) {
    return uidOf(todo).empty() ||
           icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY) != nullptr;
  });
  return todos;
}

ComponentPtr parseCalendar(const std::string& bytes) {
  return ComponentPtr(icalparser_parse_string(bytes.c_str()));
}

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool hasParseErrors(icalcomponent* component) {
  if (icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY) != nullptr) return true;
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
       child != nullptr; child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    if (hasParseErrors(child)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> unreadPart(const std::string& bytes, icalcomponent* root) {
  // libical reads a C string: everything after a NUL is never seen.
  if (bytes.find('\0') != std::string::npos) return "it holds a NUL byte";
  std::size_t topLevel = 0;
  std::int64_t depth = 0;
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    std::size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      if (depth == 0) return "it holds text outside any calendar";
      continue;  // a folded line goes on the one before
    }
    if (startsWithIgnoringCase(line, "BEGIN:")) {
      if (depth++ == 0) ++topLevel;
    } else if (startsWithIgnoringCase(line, "END:")) {
      if (--depth < 0) return "it ends a calendar it never began";
    } else if (depth == 0) {
      return "it holds text outside any calendar";
    }
  }
  if (depth != 0) return "its last calendar is cut off";
  std::size_t parsed = 1;
  if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT) {
    parsed = static_cast<std::size_t>(icalcomponent_count_components(root, ICAL_ANY_COMPONENT));
  }
  if (parsed != topLevel) return "part of it could not be read";
  if (hasParseErrors(root)) return "some of its lines could not be read";
  return std::nullopt;
}

std::string serialize(icalcomponent* root) {
  icalcomponent_strip_errors(root);  // libical's parse notes are not the user's data
  std::string text;
  auto append = [&text](icalcomponent* component) {
    char* buffer = icalcomponent_as_ical_string_r(component);
    if (buffer != nullptr) {
      text += buffer;
      icalmemory_free_buffer(buffer);
    }
  };
  if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT) {
    for (icalcomponent* child = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT);
         child != nullptr; child = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
      append(child);
    }
  } else {
    append(root);
  }
  return text;
}

// Whether anything but time zones is left in a parsed file.
bool hasContent(icalcomponent* root) {
  const auto kind = icalcomponent_isa(root);
  if (kind == ICAL_VTODO_COMPONENT || kind == ICAL_VEVENT_COMPONENT ||
      kind == ICAL_VJOURNAL_COMPONENT) {
    return true;
  }
  if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_XROOT_COMPONENT) return false;
  for (icalcomponent* child = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT);
       child != nullptr; child = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
    if (icalcomponent_isa(child) != ICAL_VTIMEZONE_COMPONENT && hasContent(child)) return true;
  }
  return false;
}

ReminderItem toItem(icalcomponent* todo, const std::string& listTitle) {
  ReminderItem item;
  item.id = uidOf(todo);
  item.title = propertyText(todo, ICAL_SUMMARY_PROPERTY).value_or("");
  item.notes = propertyText(todo, ICAL_DESCRIPTION_PROPERTY);
  item.location = propertyText(todo, ICAL_LOCATION_PROPERTY);
  item.url = propertyText(todo, ICAL_URL_PROPERTY);
  item.list = listTitle;

  icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  item.dueDate = propertyInstant(due, todo);
  item.allDay = item.dueDate && icalproperty_get_due(due).is_date;
  item.startDate =
      propertyInstant(icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY), todo);

  icalproperty* completed = icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY);
  icalproperty* status = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY);
  item.isCompleted =
      completed != nullptr ||
      (status != nullptr && icalproperty_get_status(status) == ICAL_STATUS_COMPLETED);
  item.completionDate = propertyInstant(completed, todo);
  item.isCancelled = !item.isCompleted && status != nullptr &&
                     icalproperty_get_status(status) == ICAL_STATUS_CANCELLED;

  if (icalproperty* priority = icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY)) {
    item.priority = priorityFromNumber(icalproperty_get_priority(priority));
  }
  readAlarm(todo, item);
  readRecurrence(todo, item);
  return item;
}

}  // namespace zulmo::ical
