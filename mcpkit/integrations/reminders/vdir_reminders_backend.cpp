#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <limits>
#include <locale>
#include <stdexcept>
#include <system_error>

#include <libical/ical.h>

#include "mcpkit/core/encoding.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/random.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProductId = "-//Zulmo//Zulmo 0.1//EN";
// The folder name of a list Zulmo creates itself (its title lives in "displayname").
constexpr const char* kDefaultListFolder = "reminders";
// libical reads minute counts beyond 31 bits back wrongly (nine digits are 1,900 years), and keeps
// the recurrence interval in a short.
constexpr std::int64_t kMaxAlarmMinutes = 999'999'999;
constexpr std::int64_t kMaxInterval = std::numeric_limits<short>::max();
// Ten thousand years, the whole span of dates Zulmo reads: a longer alarm offset names no date.
constexpr std::int64_t kMaxAlarmOffsetSeconds = std::int64_t{10000} * 366 * 86400;
constexpr fs::perms kNewFileMode = fs::perms::owner_read | fs::perms::owner_write;

struct ComponentFree {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

struct Folder {
  fs::path path;
  ReminderList list;
};

// A reminder found on disk: its list, its file parsed, and its VTODO inside that parse.
struct Located {
  Folder folder;
  fs::path file;
  ComponentPtr root;
  icalcomponent* todo = nullptr;  // owned by root
};

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.empty() || name.front() == '.';
}

// ---- text ---------------------------------------------------------------------------------

// Unicode-aware lower-casing of one code point; ASCII only when the C.UTF-8 locale is missing.
char32_t lowerCase(char32_t c) {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale locale("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(locale);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  if (facet) return static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(c)));
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Decodes UTF-8; nothing for invalid input.
std::optional<std::u32string> decodeUTF8(std::string_view text) {
  if (!isValidUTF8(text)) return std::nullopt;
  std::u32string result;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F)
                                                                                : (byte & 0x07);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    result.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return result;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  auto left = decodeUTF8(a);
  auto right = decodeUTF8(b);
  if (!left || !right) return a == b;
  if (left->size() != right->size()) return false;
  for (std::size_t i = 0; i < left->size(); ++i) {
    if (lowerCase((*left)[i]) != lowerCase((*right)[i])) return false;
  }
  return true;
}

// A URI reference as RFC 3986 writes it, with non-ASCII characters allowed (IRIs): no white
// space, no control characters, no characters that must always be escaped, valid %-escapes.
bool isURLText(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) continue;
    if (c <= 0x20 || c == 0x7F) return false;
    if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
    if (c == '%') {
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
    }
  }
  return true;
}

// A random (version 4) UUID.
std::string newUUID() {
  try {
    return randomUUID();
  } catch (const std::system_error&) {
    throw std::runtime_error("Zulmo could not create an id for the reminder.");
  }
}

// ---- time ---------------------------------------------------------------------------------

TimePoint fromTimeT(time_t seconds) { return TimePoint{std::chrono::seconds{seconds}}; }

time_t toTimeT(TimePoint time) {
  return static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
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

// An iCalendar time as an instant: UTC and zoned times as they say, floating times and dates in
// this system's time zone (a date is its local midnight).
std::optional<TimePoint> instantOf(const icaltimetype& time) {
  if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
  if (time.is_date) return localInstant(time.year, time.month, time.day, 0, 0, 0);
  if (icaltime_is_utc(time)) return fromTimeT(icaltime_as_timet(time));
  if (time.zone != nullptr) {
    return fromTimeT(icaltime_as_timet_with_zone(time, const_cast<icaltimezone*>(time.zone)));
  }
  return localInstant(time.year, time.month, time.day, time.hour, time.minute, time.second);
}

icaltimetype utcTime(TimePoint time) {
  return icaltime_from_timet_with_zone(toTimeT(time), 0, icaltimezone_get_utc_timezone());
}

// The local calendar day of an instant as a DATE value.
icaltimetype localDate(TimePoint time) {
  const time_t seconds = toTimeT(time);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  icaltimetype date = icaltime_null_date();
  date.year = parts.tm_year + 1900;
  date.month = parts.tm_mon + 1;
  date.day = parts.tm_mday;
  return date;
}

// ---- components ---------------------------------------------------------------------------

// The component a VTODO's TZIDs resolve against: its VCALENDAR, or itself when it stands alone.
icalcomponent* calendarOf(icalcomponent* todo) {
  icalcomponent* parent = icalcomponent_get_parent(todo);
  return parent != nullptr ? parent : todo;
}

std::optional<TimePoint> propertyInstant(icalproperty* property, icalcomponent* todo) {
  if (property == nullptr) return std::nullopt;
  return instantOf(icalproperty_get_datetime_with_component(property, calendarOf(todo)));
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

void removeProperties(icalcomponent* component, icalproperty_kind kind) {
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
  while (icalcomponent* child = icalcomponent_get_first_component(component, kind)) {
    icalcomponent_remove_component(component, child);
    icalcomponent_free(child);
  }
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
      for (icalcomponent* calendar = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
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

std::string serialize(icalcomponent* root) {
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

std::int64_t durationSeconds(const icaldurationtype& duration) {
  const std::int64_t seconds = std::int64_t{duration.weeks} * 604800 +
                               std::int64_t{duration.days} * 86400 +
                               std::int64_t{duration.hours} * 3600 +
                               std::int64_t{duration.minutes} * 60 + duration.seconds;
  return duration.is_neg ? -seconds : seconds;
}

// ---- reading ------------------------------------------------------------------------------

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
  item.isCompleted = completed != nullptr ||
                     (status != nullptr && icalproperty_get_status(status) == ICAL_STATUS_COMPLETED);
  item.completionDate = propertyInstant(completed, todo);

  if (icalproperty* priority = icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY)) {
    item.priority = priorityFromNumber(icalproperty_get_priority(priority));
  }
  readAlarm(todo, item);
  readRecurrence(todo, item);
  return item;
}

// ---- writing ------------------------------------------------------------------------------

using TextConstructor = icalproperty* (*)(const char*);

void applyText(icalcomponent* todo, icalproperty_kind kind, const FieldEdit<std::string>& edit,
               TextConstructor make) {
  if (edit.isCleared()) removeProperties(todo, kind);
  if (edit.isSet()) replaceProperty(todo, kind, make(edit.value().c_str()));
}

icalproperty* dateProperty(icalproperty_kind kind, TimePoint time, bool allDay) {
  const icaltimetype value = allDay ? localDate(time) : utcTime(time);
  return kind == ICAL_DUE_PROPERTY ? icalproperty_new_due(value) : icalproperty_new_dtstart(value);
}

// DUE or DTSTART: set, removed, or (only the all-day flag given) the current instant written again
// as a date or a date-time.
void applyDate(icalcomponent* todo, icalproperty_kind kind, const FieldEdit<TimePoint>& edit,
               bool allDayGiven, bool allDay) {
  if (edit.isSet()) {
    replaceProperty(todo, kind, dateProperty(kind, edit.value(), allDay));
  } else if (edit.isCleared()) {
    removeProperties(todo, kind);
  } else if (allDayGiven) {
    if (auto current = propertyInstant(icalcomponent_get_first_property(todo, kind), todo)) {
      replaceProperty(todo, kind, dateProperty(kind, *current, allDay));
    }
  }
}

icalcomponent* newAlarm(icalcomponent* todo, icaltriggertype trigger, bool fromEnd) {
  icalcomponent* alarm = icalcomponent_new_valarm();
  icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
  const std::string description = propertyText(todo, ICAL_SUMMARY_PROPERTY).value_or("Reminder");
  icalcomponent_add_property(alarm, icalproperty_new_description(
                                        description.empty() ? "Reminder" : description.c_str()));
  icalproperty* property = icalproperty_new_trigger(trigger);
  if (fromEnd) icalproperty_add_parameter(property, icalparameter_new_related(ICAL_RELATED_END));
  icalcomponent_add_property(alarm, property);
  return alarm;
}

void applyAlarm(icalcomponent* todo, const ReminderEdits& edits) {
  if (edits.alarmDate.isAbsent() && edits.alarmMinutesBefore.isAbsent()) return;
  std::optional<icaltriggertype> trigger;
  bool fromEnd = false;
  if (edits.alarmDate.isSet()) {
    trigger = icaltriggertype{utcTime(edits.alarmDate.value()), icaldurationtype_null_duration()};
  } else if (edits.alarmMinutesBefore.isSet()) {
    const std::int64_t minutes = edits.alarmMinutesBefore.value();
    if (icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY) == nullptr) {
      throw RemindersError::alarmNeedsDueDate();
    }
    if (minutes > kMaxAlarmMinutes || minutes < -kMaxAlarmMinutes) {
      throw RemindersError::tooLarge("alarm_minutes_before");
    }
    icaldurationtype offset = icaldurationtype_null_duration();
    offset.is_neg = minutes > 0 ? 1 : 0;
    offset.minutes = static_cast<unsigned int>(minutes > 0 ? minutes : -minutes);
    trigger = icaltriggertype{icaltime_null_time(), offset};
    fromEnd = true;
  }
  removeComponents(todo, ICAL_VALARM_COMPONENT);
  if (trigger) icalcomponent_add_component(todo, newAlarm(todo, *trigger, fromEnd));
}

void applyRecurrence(icalcomponent* todo, const FieldEdit<ReminderRecurrence>& edit) {
  if (edit.isAbsent()) return;
  if (edit.isSet() && edit.value().interval > kMaxInterval) {
    throw RemindersError::tooLarge("recurrence_interval");
  }
  removeProperties(todo, ICAL_RRULE_PROPERTY);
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

// Applies the edits in the documented order. Throws before anything is written.
void applyEdits(icalcomponent* todo, const ReminderEdits& edits) {
  if (edits.title) replaceProperty(todo, ICAL_SUMMARY_PROPERTY, icalproperty_new_summary(edits.title->c_str()));
  applyText(todo, ICAL_DESCRIPTION_PROPERTY, edits.notes, icalproperty_new_description);
  applyText(todo, ICAL_LOCATION_PROPERTY, edits.location, icalproperty_new_location);
  if (edits.url.isCleared() || (edits.url.isSet() && !isURLText(edits.url.value()))) {
    removeProperties(todo, ICAL_URL_PROPERTY);
  } else if (edits.url.isSet()) {
    replaceProperty(todo, ICAL_URL_PROPERTY, icalproperty_new_url(edits.url.value().c_str()));
  }
  if (edits.priority) {
    removeProperties(todo, ICAL_PRIORITY_PROPERTY);
    if (*edits.priority != ReminderPriority::none) {
      icalcomponent_add_property(todo, icalproperty_new_priority(priorityNumber(*edits.priority)));
    }
  }

  icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  const bool allDay = edits.allDay.value_or(due != nullptr && icalproperty_get_due(due).is_date);
  applyDate(todo, ICAL_DUE_PROPERTY, edits.dueDate, edits.allDay.has_value(), allDay);
  // DUE and DURATION exclude each other; a due date set or cleared here replaces any duration.
  if (edits.dueDate.isPresent()) removeProperties(todo, ICAL_DURATION_PROPERTY);
  applyDate(todo, ICAL_DTSTART_PROPERTY, edits.startDate, edits.allDay.has_value(), allDay);

  applyAlarm(todo, edits);
  applyRecurrence(todo, edits.recurrence);
}

// What every write of a VTODO records: when, and one more revision when revisions are counted.
void stamp(icalcomponent* todo, TimePoint now) {
  replaceProperty(todo, ICAL_DTSTAMP_PROPERTY, icalproperty_new_dtstamp(utcTime(now)));
  replaceProperty(todo, ICAL_LASTMODIFIED_PROPERTY, icalproperty_new_lastmodified(utcTime(now)));
  if (icalproperty* sequence = icalcomponent_get_first_property(todo, ICAL_SEQUENCE_PROPERTY)) {
    icalproperty_set_sequence(sequence, icalproperty_get_sequence(sequence) + 1);
  }
}

void setCompleted(icalcomponent* todo, bool completed, TimePoint now) {
  if (completed) {
    replaceProperty(todo, ICAL_STATUS_PROPERTY, icalproperty_new_status(ICAL_STATUS_COMPLETED));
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

// Wraps a file's lone VTODO in a VCALENDAR, as iCalendar objects must be.
void wrapInCalendar(ComponentPtr& root) {
  if (icalcomponent_isa(root.get()) != ICAL_VTODO_COMPONENT) return;
  ComponentPtr calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
  icalcomponent_add_component(calendar.get(), root.release());
  root = std::move(calendar);
}

[[noreturn]] void failSaving(const char* what, std::error_code error) {
  throw std::runtime_error(std::string("Zulmo could not ") + what + ": " + error.message() + ".");
}

void writeCalendar(const fs::path& file, icalcomponent* root, fs::perms mode) {
  icalcomponent_strip_errors(root);  // libical's parse notes are not the user's data
  if (auto error = writeFileAtomically(file, serialize(root), mode)) {
    failSaving("save the reminder", error);
  }
}

fs::perms modeOf(const fs::path& file) {
  std::error_code error;
  const auto status = fs::status(file, error);
  return error ? kNewFileMode : (status.permissions() & fs::perms::mask);
}

// ---- the vdir -----------------------------------------------------------------------------

PermissionState rootState(const fs::path& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) {
    return errno == ENOENT ? PermissionState::notRequested : PermissionState::denied;
  }
  if (!S_ISDIR(info.st_mode)) return PermissionState::denied;
  if (::access(root.c_str(), R_OK | W_OK | X_OK) != 0) return PermissionState::denied;
  return PermissionState::granted;
}

std::string titleOf(const fs::path& folder) {
  if (auto text = readFile(folder / "displayname")) {
    const std::string_view title = trim(*text, kWhitespaceAndNewlines);
    if (!title.empty()) return std::string(title);
  }
  return folder.filename().string();
}

// The lists, ordered by folder name.
std::vector<Folder> scanFolders(const fs::path& root) {
  std::vector<Folder> folders;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (isHidden(it->path()) || !it->is_directory(typeError)) continue;
    Folder folder;
    folder.path = it->path();
    folder.list.id = it->path().filename().string();
    folder.list.title = titleOf(it->path());
    folders.push_back(std::move(folder));
  }
  std::sort(folders.begin(), folders.end(),
            [](const Folder& a, const Folder& b) { return a.list.id < b.list.id; });
  return folders;
}

// The .ics files of a list, ordered by name.
std::vector<fs::path> scanFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (isHidden(it->path()) || it->path().extension() != ".ics" ||
        !it->is_regular_file(typeError)) {
      continue;
    }
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Looked up among the lists on disk: the first whose title matches ignoring case, or whose
// folder name is exactly the name.
const Folder& findFolder(const std::vector<Folder>& folders, const std::string& name) {
  if (!name.empty()) {
    for (const auto& folder : folders) {
      if (equalIgnoringCase(folder.list.title, name) || folder.list.id == name) return folder;
    }
  }
  throw RemindersError::listNotFound(name);
}

// Finds the reminder whose UID is `id`. Files whose text contains the id are parsed first, which
// finds nearly every reminder without parsing the whole vdir; the rest (a UID that is folded or
// escaped in the file) are parsed only when that finds nothing.
std::optional<Located> locate(const std::vector<Folder>& folders, const std::string& id) {
  if (id.empty()) return std::nullopt;
  for (const bool containsId : {true, false}) {
    for (const auto& folder : folders) {
      for (const auto& file : scanFiles(folder.path)) {
        auto bytes = readFile(file);
        if (!bytes || (bytes->find(id) != std::string::npos) != containsId) continue;
        ComponentPtr root = parseCalendar(*bytes);
        if (!root) continue;
        for (icalcomponent* todo : reminderTodos(root.get())) {
          if (uidOf(todo) != id) continue;
          Located found{folder, file, std::move(root), todo};
          return found;
        }
      }
    }
  }
  return std::nullopt;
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

void ensureLibical() {
  static std::once_flag once;
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

}  // namespace

std::vector<ReminderItem> readReminderItems(const std::string& icsText,
                                            const std::string& listTitle) {
  ensureLibical();
  std::vector<ReminderItem> items;
  ComponentPtr root = parseCalendar(icsText);
  if (!root) return items;
  for (icalcomponent* todo : reminderTodos(root.get())) items.push_back(toItem(todo, listTitle));
  return items;
}

fs::path VdirRemindersBackend::defaultRoot() { return appDataDirectory() / "Reminders"; }

VdirRemindersBackend::VdirRemindersBackend(fs::path root, NowFunction now)
    : VdirRemindersBackend(Root([root = std::move(root)] { return root; }), std::move(now)) {}

VdirRemindersBackend::VdirRemindersBackend(Root root, NowFunction now)
    : root_(std::move(root)), now_(std::move(now)) {
  ensureLibical();
}

fs::path VdirRemindersBackend::checkedRoot() const {
  fs::path root = root_();
  if (!root.is_absolute()) {
    throw std::runtime_error("Zulmo's reminders folder \"" + root.string() +
                             "\" is not a full path. Set remindersPath to a path that starts "
                             "with / or ~/.");
  }
  return root;
}

PermissionState VdirRemindersBackend::permissionState() {
  const fs::path root = root_();
  if (!root.is_absolute()) return PermissionState::denied;
  return rootState(root);
}

PermissionState VdirRemindersBackend::requestAccess() {
  const fs::path root = root_();
  if (!root.is_absolute()) return PermissionState::denied;
  std::lock_guard lock(writeMutex_);
  if (rootState(root) == PermissionState::notRequested && !createDirectories(root)) {
    const fs::path list = root / kDefaultListFolder;
    if (!createDirectories(list)) {
      writeFileAtomically(list / "displayname", std::string(defaultListTitle) + "\n", kNewFileMode);
    }
  }
  return rootState(root);
}

void VdirRemindersBackend::ensureAccess(const fs::path& root) {
  switch (rootState(root)) {
    case PermissionState::granted:
      return;
    case PermissionState::notRequested:
      if (requestAccess() == PermissionState::granted) return;
      throw RemindersError::accessDenied();
    default:
      throw RemindersError::accessDenied();
  }
}

std::vector<ReminderList> VdirRemindersBackend::lists() {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::vector<ReminderList> result;
  for (auto& folder : scanFolders(root)) result.push_back(std::move(folder.list));
  return result;
}

std::vector<ReminderItem> VdirRemindersBackend::reminders(const std::optional<std::string>& inList,
                                                          std::optional<bool> completed) {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::vector<Folder> folders = scanFolders(root);
  if (inList) folders = {findFolder(folders, *inList)};
  std::vector<ReminderItem> items;
  for (const auto& folder : folders) {
    for (const auto& file : scanFiles(folder.path)) {
      auto bytes = readFile(file);
      if (!bytes) continue;
      for (ReminderItem& item : readReminderItems(*bytes, folder.list.title)) {
        if (completed && item.isCompleted != *completed) continue;
        items.push_back(std::move(item));
      }
    }
  }
  return items;
}

ReminderItem VdirRemindersBackend::add(const ReminderEdits& edits,
                                       const std::optional<std::string>& inList) {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::lock_guard lock(writeMutex_);
  const std::vector<Folder> folders = scanFolders(root);
  Folder folder;
  if (inList) {
    folder = findFolder(folders, *inList);
  } else {
    auto named = std::find_if(folders.begin(), folders.end(), [](const Folder& f) {
      return f.list.title == defaultListTitle;
    });
    if (named != folders.end()) {
      folder = *named;
    } else if (!folders.empty()) {
      folder = folders.front();
    } else {
      // A root without lists (emptied by hand or by a sync tool): start the default list again.
      folder.path = root / kDefaultListFolder;
      if (auto error = createDirectories(folder.path)) failSaving("create the Reminders list", error);
      if (auto error = writeFileAtomically(folder.path / "displayname",
                                           std::string(defaultListTitle) + "\n", kNewFileMode)) {
        failSaving("create the Reminders list", error);
      }
      folder.list = {kDefaultListFolder, std::string(defaultListTitle)};
    }
  }

  const TimePoint now = now_();
  ComponentPtr calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
  icalcomponent* todo = icalcomponent_new_vtodo();
  icalcomponent_add_component(calendar.get(), todo);
  const std::string uid = newUUID();
  icalcomponent_add_property(todo, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(todo, icalproperty_new_created(utcTime(now)));
  icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  applyEdits(todo, edits);
  stamp(todo, now);

  fs::path file = folder.path / (uid + ".ics");
  std::error_code existsError;
  while (fs::exists(file, existsError)) file = folder.path / (newUUID() + ".ics");
  writeCalendar(file, calendar.get(), kNewFileMode);
  return toItem(todo, folder.list.title);
}

ReminderItem VdirRemindersBackend::change(const std::string& id, const ReminderEdits* edits,
                                          std::optional<bool> completed) {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::lock_guard lock(writeMutex_);
  auto found = locate(scanFolders(root), id);
  if (!found) throw RemindersError::reminderNotFound(id);
  const TimePoint now = now_();
  if (edits) applyEdits(found->todo, *edits);
  if (completed) setCompleted(found->todo, *completed, now);
  stamp(found->todo, now);
  wrapInCalendar(found->root);
  writeCalendar(found->file, found->root.get(), modeOf(found->file));
  return toItem(found->todo, found->folder.list.title);
}

ReminderItem VdirRemindersBackend::complete(const std::string& id) {
  return change(id, nullptr, true);
}

ReminderItem VdirRemindersBackend::uncomplete(const std::string& id) {
  return change(id, nullptr, false);
}

ReminderItem VdirRemindersBackend::edit(const std::string& id, const ReminderEdits& edits) {
  return change(id, &edits, std::nullopt);
}

void VdirRemindersBackend::remove(const std::string& id) {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::lock_guard lock(writeMutex_);
  auto found = locate(scanFolders(root), id);
  if (!found) throw RemindersError::reminderNotFound(id);

  bool keepFile = false;
  if (found->todo != found->root.get()) {
    // The reminder and any overrides of its occurrences go, from every calendar in the file;
    // whatever else the file holds stays.
    for (icalcomponent* todo : fileTodos(found->root.get())) {
      if (uidOf(todo) != id) continue;
      icalcomponent_remove_component(icalcomponent_get_parent(todo), todo);
      icalcomponent_free(todo);
    }
    keepFile = hasContent(found->root.get());
  }
  if (keepFile) {
    writeCalendar(found->file, found->root.get(), modeOf(found->file));
  } else if (::unlink(found->file.c_str()) != 0 && errno != ENOENT) {
    failSaving("delete the reminder", posixError(errno));
  }
}

std::shared_ptr<RemindersProvider> makeVdirRemindersProvider(
    fs::path root, RemindersProvider::DefaultList defaultList) {
  return std::make_shared<RemindersProvider>(
      std::make_shared<VdirRemindersBackend>(std::move(root)), std::move(defaultList));
}

}  // namespace zulmo
