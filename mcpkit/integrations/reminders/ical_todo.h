#pragma once
// The iCalendar side of the vdir backend: VTODO components read into ReminderItems and
// ReminderEdits written into them, through libical. Nothing here touches a file.
//
// A file may hold a VCALENDAR, a bare VTODO, or several VCALENDARs (libical wraps them in XROOT).
// A reminder is a VTODO with a UID that does not override one occurrence (no RECURRENCE-ID).
// Everything Zulmo does not model stays in the component as it was.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libical/ical.h>

#include "mcpkit/core/time_format.h"
#include "mcpkit/integrations/reminders/reminders_backend.h"

namespace zulmo::ical {

struct ComponentFree {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

// Turns libical's fatal errors off, once per process; call before the first parse.
void ensureLibical();

// ---- files (ical_todo.cpp) ----

// The parsed text, or null when libical cannot read it.
ComponentPtr parseCalendar(const std::string& bytes);
// Why rewriting a parsed file would lose part of `bytes`: a NUL byte, text outside any
// component or a component left open (a truncated calendar), or lines libical could not read
// (X-LIC-ERROR). Nothing when the parse holds the whole text.
std::optional<std::string> unreadPart(const std::string& bytes, icalcomponent* root);
// The text of a parsed file, the calendars of an XROOT one after another; libical's own parse
// notes (X-LIC-ERROR) are removed from the component first.
std::string serialize(icalcomponent* root);
// Every VTODO of a parsed file, in file order.
std::vector<icalcomponent*> fileTodos(icalcomponent* root);
// The reminders of a parsed file, in file order.
std::vector<icalcomponent*> reminderTodos(icalcomponent* root);
// The UID as libical reads it back from a file it wrote; "" without one.
std::string uidOf(icalcomponent* todo);
// Whether anything but time zones is left in a parsed file.
bool hasContent(icalcomponent* root);

// ---- reading (ical_todo.cpp) ----

// The reminder a VTODO holds, as a list titled `listTitle` shows it.
ReminderItem toItem(icalcomponent* todo, const std::string& listTitle);

// ---- writing (ical_todo_writing.cpp) ----

// An empty VCALENDAR with Zulmo's VERSION and PRODID.
ComponentPtr newCalendar();
// Adds a new VTODO with UID, CREATED and STATUS:NEEDS-ACTION to `calendar`, which owns it.
icalcomponent* addNewTodo(icalcomponent* calendar, const std::string& uid, TimePoint created);
// Applies the edits in the documented order; throws RemindersError (alarm without a due date,
// numbers libical cannot keep) and then the component is to be dropped, not written.
void applyEdits(icalcomponent* todo, const ReminderEdits& edits);
// What every write of a VTODO records: DTSTAMP and LAST-MODIFIED, one more SEQUENCE when counted.
void stamp(icalcomponent* todo, TimePoint now);
void setCompleted(icalcomponent* todo, bool completed, TimePoint now);
// For a repeating reminder being completed: a new calendar with the next occurrence (a copy of
// `todo` under `uid`, open, its dates moved to the rule's next one, COUNT lowered, the file's
// VTIMEZONEs copied), and `todo` loses its RRULE so that it stays one done occurrence. Null, and
// `todo` untouched, when the rule has no next occurrence or the reminder has no DTSTART or DUE.
ComponentPtr splitOffNextOccurrence(icalcomponent* todo, const std::string& uid, TimePoint now);
// Wraps a file's lone VTODO in a VCALENDAR, as iCalendar objects must be.
void wrapInCalendar(ComponentPtr& root);
// Removes the VTODOs with this UID (the reminder and any overrides of its occurrences) from every
// calendar of a parsed file.
void removeTodos(icalcomponent* root, const std::string& uid);

// ---- time zones and recurrence (ical_zones.cpp) ----

// Whether libical may look `tzid` up among the system's zone files: a zone database name (libical's
// prefix allowed) of a regular file there. libical opens <zoneinfo>/<TZID> for any TZID a file has
// no VTIMEZONE for, so "../../x" would read any file and a FIFO would block the call for good.
bool isZoneDatabaseName(std::string_view tzid);
// A DTSTART, DUE or other date property's value with its zone: the calendar's VTIMEZONE of its
// TZID, else the zone database's zone of a safe name, else none (floating).
icaltimetype datetimeOf(icalproperty* property, icalcomponent* zones);

// The zone to convert a time of `year` with: `zone` itself when libical expands it quickly, else
// libical's built-in zone of the same name, else null (the time is then read as floating).
const icaltimezone* usableZone(const icaltimezone* zone, int year);
// This system's time zone ($TZ, else /etc/localtime) as libical's built-in zone; null for UTC or
// a zone libical does not know, where times are written in UTC.
icaltimezone* systemZone();
// The TZID Zulmo writes for a built-in zone: its name in the zone database ("Europe/Berlin").
std::string zoneId(icaltimezone* zone);
// An instant as a wall-clock time in `zone`.
icaltimetype localTime(TimePoint time, icaltimezone* zone);
// Adds the VTIMEZONE of the system zone to each calendar of a parsed file whose VTODOs use its
// TZID in DTSTART or DUE without one.
void addMissingZones(icalcomponent* root);
// The rule's first occurrence after `base` (its DTSTART), as a wall-clock time; the search is
// bounded, and a next occurrence too far ahead to find is none.
std::optional<icaltimetype> nextOccurrence(icalrecurrencetype rule, icaltimetype base);
struct WallClockShift {
  std::int64_t days = 0;
  std::int64_t seconds = 0;
};
// How far `to` is from `from` on the wall clock, whatever their zones.
WallClockShift wallClockShift(icaltimetype from, icaltimetype to);
// `time` moved on its own wall clock: a series in a zone keeps its time of day across a change of
// the zone's offset.
icaltimetype shifted(icaltimetype time, WallClockShift shift);

// ---- shared by reading and writing (ical_todo.cpp) ----

// UTC and zoned times as they say; floating times and dates in this system's time zone.
std::optional<TimePoint> instantOf(const icaltimetype& time);
std::optional<TimePoint> propertyInstant(icalproperty* property, icalcomponent* todo);
// SUMMARY, DESCRIPTION, LOCATION or URL as text.
std::optional<std::string> propertyText(icalcomponent* todo, icalproperty_kind kind);
icaltimetype utcTime(TimePoint time);

}  // namespace zulmo::ical
