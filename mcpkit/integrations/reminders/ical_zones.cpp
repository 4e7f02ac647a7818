// Time zones and recurrence expansion, kept bounded: a VTIMEZONE is expanded by libical into every
// change from its first observance on, and a recurrence rule is searched step by step, so a rule
// such as FREQ=HOURLY in a time zone, or one whose BY parts never match, would make a single read
// take minutes. Zones and rules that would are not expanded.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "mcpkit/integrations/reminders/ical_todo.h"

namespace zulmo::ical {
namespace {

// Changes a zone may expand to before it is not used: real zones need a few hundred at most,
// Outlook's from 1601 about a thousand.
constexpr std::int64_t kMaxZoneChanges = 10'000;
// Properties looked at while judging one zone.
constexpr int kMaxZoneProperties = 5'000;
// libical expands a zone this many years past the year it needs, at most.
constexpr int kExpansionSlackYears = 6;
// Steps of its own frequency a rule is searched for its next occurrence.
constexpr std::int64_t kMaxRecurrenceSteps = 10'000;
constexpr int kLastYear = 9999;

int countOf(const short* values, int size) {
  int count = 0;
  while (count < size && values[count] != ICAL_RECURRENCE_ARRAY_MAX) ++count;
  return count;
}

// An upper bound of the occurrences of a yearly rule in one year.
std::int64_t perYear(const icalrecurrencetype& rule) {
  const std::int64_t months = countOf(rule.by_month, ICAL_BY_MONTH_SIZE);
  const std::int64_t monthDays = countOf(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
  const std::int64_t yearDays = countOf(rule.by_year_day, ICAL_BY_YEARDAY_SIZE);
  const std::int64_t weeks = countOf(rule.by_week_no, ICAL_BY_WEEKNO_SIZE);
  const int weekDays = countOf(rule.by_day, ICAL_BY_DAY_SIZE);
  bool ordinalDays = weekDays > 0;
  for (int i = 0; i < weekDays; ++i) {
    if (icalrecurrencetype_day_position(rule.by_day[i]) == 0) ordinalDays = false;
  }
  const std::int64_t monthsOrAll = months > 0 ? months : 12;
  std::int64_t days = 366;
  if (monthDays > 0) days = std::min(days, monthsOrAll * monthDays);
  if (yearDays > 0) days = std::min(days, yearDays);
  if (weeks > 0) days = std::min<std::int64_t>(days, weeks * 7);
  if (weekDays > 0) {
    days = std::min<std::int64_t>(
        days, ordinalDays ? (months > 0 ? months : 1) * weekDays : monthsOrAll * weekDays * 5);
  }
  if (monthDays == 0 && yearDays == 0 && weeks == 0 && weekDays == 0) {
    days = months > 0 ? months : 1;
  }
  return days * std::max(1, countOf(rule.by_hour, ICAL_BY_HOUR_SIZE)) *
         std::max(1, countOf(rule.by_minute, ICAL_BY_MINUTE_SIZE)) *
         std::max(1, countOf(rule.by_second, ICAL_BY_SECOND_SIZE));
}

int currentYear() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day{today}.year());
}

// Whether libical expands this VTIMEZONE for a time in `year` in a bounded number of changes: it
// expands from the first observance to that year or this one, whichever is later. Real zones
// repeat yearly; anything more frequent is refused outright.
bool expandsQuickly(icalcomponent* zone, int year) {
  const int lastYear = std::min(kLastYear, std::max(year, currentYear())) + kExpansionSlackYears;
  std::int64_t changes = 0;
  int properties = 0;
  for (icalcomponent* observance = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT);
       observance != nullptr;
       observance = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
    const auto kind = icalcomponent_isa(observance);
    if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
    ++changes;
    // The value alone: a TZID on an observance's DTSTART is not looked up.
    icalproperty* startProperty =
        icalcomponent_get_first_property(observance, ICAL_DTSTART_PROPERTY);
    const icaltimetype start =
        startProperty != nullptr ? icalproperty_get_dtstart(startProperty) : icaltime_null_time();
    for (icalproperty* property = icalcomponent_get_first_property(observance, ICAL_ANY_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(observance, ICAL_ANY_PROPERTY)) {
      if (++properties > kMaxZoneProperties) return false;
      const auto propertyKind = icalproperty_isa(property);
      if (propertyKind == ICAL_RDATE_PROPERTY) ++changes;
      if (propertyKind != ICAL_RRULE_PROPERTY) continue;
      const icalrecurrencetype rule = icalproperty_get_rrule(property);
      if (rule.freq != ICAL_YEARLY_RECURRENCE) return false;
      int endYear = lastYear;
      if (!icaltime_is_null_time(rule.until)) endYear = std::min(endYear, rule.until.year);
      const int firstYear = icaltime_is_null_time(start) ? 0 : start.year;
      const std::int64_t years =
          std::max(0, endYear - firstYear) / std::max<short>(1, rule.interval) + 1;
      std::int64_t occurrences = years * perYear(rule);
      if (rule.count > 0) occurrences = std::min<std::int64_t>(occurrences, rule.count);
      changes += occurrences;
      if (changes > kMaxZoneChanges) return false;
    }
    if (changes > kMaxZoneChanges) return false;
  }
  return true;
}

std::string_view afterZoneinfo(std::string_view path) {
  const auto at = path.rfind("zoneinfo/");
  if (at != std::string_view::npos) path.remove_prefix(at + 9);
  for (std::string_view variant : {"posix/", "right/"}) {
    if (path.substr(0, variant.size()) == variant) path.remove_prefix(variant.size());
  }
  return path;
}

// The name of this system's time zone: $TZ (":Europe/Berlin" or a path under zoneinfo), else the
// target of /etc/localtime; "" when neither names one.
std::string systemZoneName() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name(tz);
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    return std::string(afterZoneinfo(name));
  }
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/etc/localtime", error);
  if (error) return "";
  return std::string(afterZoneinfo(target.native()));
}

std::int64_t stepSeconds(icalrecurrencetype_frequency frequency) {
  switch (frequency) {
    case ICAL_SECONDLY_RECURRENCE:
      return 1;
    case ICAL_MINUTELY_RECURRENCE:
      return 60;
    case ICAL_HOURLY_RECURRENCE:
      return 3600;
    case ICAL_DAILY_RECURRENCE:
      return 86400;
    case ICAL_WEEKLY_RECURRENCE:
      return std::int64_t{7} * 86400;
    case ICAL_MONTHLY_RECURRENCE:
      return std::int64_t{31} * 86400;
    default:
      return std::int64_t{366} * 86400;
  }
}

// Wall-clock fields only: differences and comparisons of two such times never consult a zone.
icaltimetype floating(icaltimetype time) {
  time.zone = nullptr;
  return time;
}

}  // namespace

bool isZoneDatabaseName(std::string_view tzid) {
  for (std::string_view prefix : {"/freeassociation.sourceforge.net/", "Tzfile/"}) {
    if (tzid.substr(0, prefix.size()) == prefix) tzid.remove_prefix(prefix.size());
  }
  if (tzid.empty() || tzid.size() > 255) return false;
  std::size_t begin = 0;
  while (begin <= tzid.size()) {
    std::size_t end = tzid.find('/', begin);
    if (end == std::string_view::npos) end = tzid.size();
    const std::string_view part = tzid.substr(begin, end - begin);
    if (part.empty()) return false;
    for (char c : part) {
      const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
      if (!allowed) return false;
    }
    begin = end + 1;
  }
  const char* folder = icaltzutil_get_zone_directory();
  if (folder == nullptr) return false;
  const std::string path = std::string(folder) + "/" + std::string(tzid);
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

icaltimetype datetimeOf(icalproperty* property, icalcomponent* zones) {
  icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* name = tzid != nullptr ? icalparameter_get_tzid(tzid) : nullptr;
  if (name != nullptr && icalcomponent_get_timezone(zones, name) == nullptr &&
      !isZoneDatabaseName(name)) {
    // The value alone, as a floating time: never a lookup of that name among the zone files.
    icalvalue* value = icalproperty_get_value(property);
    if (value == nullptr) return icaltime_null_time();
    icaltimetype time = icalvalue_get_datetimedate(value);
    time.zone = nullptr;
    return time;
  }
  return icalproperty_get_datetime_with_component(property, zones);
}

const icaltimezone* usableZone(const icaltimezone* zone, int year) {
  if (zone == nullptr || zone == icaltimezone_get_utc_timezone()) return zone;
  auto* editable = const_cast<icaltimezone*>(zone);
  icalcomponent* component = icaltimezone_get_component(editable);
  if (component == nullptr || expandsQuickly(component, year)) return zone;
  // A zone of a known name is read with libical's own data for it.
  const char* location = icaltimezone_get_location(editable);
  const char* tzid = icaltimezone_get_tzid(editable);
  for (const char* name : {location, tzid}) {
    if (name == nullptr || !isZoneDatabaseName(name)) continue;
    if (icaltimezone* builtin = icaltimezone_get_builtin_timezone(name)) return builtin;
  }
  return nullptr;
}

icaltimezone* systemZone() {
  const std::string name = systemZoneName();
  if (name == "UTC" || name == "Etc/UTC" || !isZoneDatabaseName(name)) return nullptr;
  return icaltimezone_get_builtin_timezone(name.c_str());
}

std::string zoneId(icaltimezone* zone) {
  const char* location = icaltimezone_get_location(zone);
  if (location != nullptr && *location != '\0') return location;
  const char* tzid = icaltimezone_get_tzid(zone);
  return tzid != nullptr ? tzid : "";
}

icaltimetype localTime(TimePoint time, icaltimezone* zone) {
  const auto seconds = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
  icaltimetype local = icaltime_from_timet_with_zone(seconds, 0, zone);
  local.zone = zone;
  return local;
}

void addMissingZones(icalcomponent* root) {
  icaltimezone* zone = systemZone();
  if (zone == nullptr) return;
  const std::string id = zoneId(zone);
  std::vector<icalcomponent*> calendars;
  if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) calendars.push_back(root);
  if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT) {
    for (icalcomponent* calendar =
             icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
         calendar != nullptr;
         calendar = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
      calendars.push_back(calendar);
    }
  }
  for (icalcomponent* calendar : calendars) {
    bool used = false;
    for (icalcomponent* todo : fileTodos(calendar)) {
      for (icalproperty_kind kind : {ICAL_DTSTART_PROPERTY, ICAL_DUE_PROPERTY}) {
        icalproperty* property = icalcomponent_get_first_property(todo, kind);
        icalparameter* tzid =
            property ? icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) : nullptr;
        if (tzid != nullptr && id == icalparameter_get_tzid(tzid)) used = true;
      }
    }
    if (!used) continue;
    bool present = false;
    for (icalcomponent* existing =
             icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT);
         existing != nullptr && !present;
         existing = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
      icalproperty* tzid = icalcomponent_get_first_property(existing, ICAL_TZID_PROPERTY);
      present = tzid != nullptr && id == icalproperty_get_tzid(tzid);
    }
    if (present) continue;
    // libical names its zones with a prefix of its own; files name them as the zone database does.
    icalcomponent* copy = icalcomponent_new_clone(icaltimezone_get_component(zone));
    icalproperty* tzid = icalcomponent_get_first_property(copy, ICAL_TZID_PROPERTY);
    if (tzid != nullptr) {
      icalproperty_set_tzid(tzid, id.c_str());
    } else {
      icalcomponent_add_property(copy, icalproperty_new_tzid(id.c_str()));
    }
    // Time zones go before the components that use them.
    icalcomponent* first = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT);
    icalcomponent_add_component(calendar, copy);
    if (first != nullptr) {
      // libical appends; move the others behind the new zone to keep it first.
      std::vector<icalcomponent*> others;
      for (icalcomponent* child = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT);
           child != nullptr;
           child = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
        if (child != copy) others.push_back(child);
      }
      for (icalcomponent* child : others) {
        icalcomponent_remove_component(calendar, child);
        icalcomponent_add_component(calendar, child);
      }
    }
  }
}

std::optional<icaltimetype> nextOccurrence(icalrecurrencetype rule, icaltimetype base) {
  if (icaltime_is_null_time(base) || base.year > kLastYear) return std::nullopt;
  // The search runs on wall-clock times, so it never expands a zone; a UTC end of the series is
  // turned into the zone's wall clock first.
  if (!icaltime_is_null_time(rule.until) && !rule.until.is_date && icaltime_is_utc(rule.until) &&
      !base.is_date) {
    if (const icaltimezone* zone = usableZone(base.zone, rule.until.year)) {
      icaltimezone_convert_time(&rule.until, icaltimezone_get_utc_timezone(),
                                const_cast<icaltimezone*>(zone));
    }
  }
  rule.until = floating(rule.until);
  base = floating(base);
  // It stops at a horizon a bounded number of steps away. COUNT and UNTIL exclude each other, and
  // only the occurrence after `base` is wanted, so a COUNT gives way to the horizon.
  const std::int64_t interval = std::max<short>(1, rule.interval);
  const std::int64_t maxSpan = std::int64_t{kLastYear - base.year} * 366 * 86400;
  const std::int64_t span =
      std::min(kMaxRecurrenceSteps * interval * stepSeconds(rule.freq), maxSpan);
  icaldurationtype ahead = icaldurationtype_null_duration();
  ahead.days = static_cast<unsigned int>(span / 86400);
  ahead.seconds = static_cast<unsigned int>(span % 86400);
  icaltimetype horizon = icaltime_add(base, ahead);
  if (horizon.year > kLastYear) {
    horizon = icaltime_from_day_of_year(365, kLastYear);
    horizon.is_date = base.is_date;
  }
  if (icaltime_is_null_time(rule.until) || icaltime_compare(horizon, rule.until) < 0) {
    rule.until = horizon;
  }
  rule.count = 0;
  icalrecur_iterator* iterator = icalrecur_iterator_new(rule, base);
  if (iterator == nullptr) return std::nullopt;
  std::optional<icaltimetype> next;
  for (icaltimetype t = icalrecur_iterator_next(iterator); !icaltime_is_null_time(t);
       t = icalrecur_iterator_next(iterator)) {
    if (icaltime_compare(t, base) > 0) {
      next = t;
      break;
    }
  }
  icalrecur_iterator_free(iterator);
  return next;
}

WallClockShift wallClockShift(icaltimetype from, icaltimetype to) {
  using namespace std::chrono;
  auto seconds = [](const icaltimetype& t) {
    const sys_days day = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                        std::chrono::day{static_cast<unsigned>(t.day)}};
    return day.time_since_epoch().count() * std::int64_t{86400} + std::int64_t{t.hour} * 3600 +
           std::int64_t{t.minute} * 60 + t.second;
  };
  const std::int64_t difference = seconds(to) - seconds(from);
  return {difference / 86400, difference % 86400};
}

icaltimetype shifted(icaltimetype time, WallClockShift shift) {
  time.day += static_cast<int>(shift.days);
  if (!time.is_date) time.second += static_cast<int>(shift.seconds);
  return icaltime_normalize(time);
}

}  // namespace zulmo::ical
