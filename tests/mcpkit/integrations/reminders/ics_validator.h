#pragma once
// The reminder files the tests make Zulmo write are checked the way CalDAV servers built on
// sabre/vobject judge an upload (ics_validator.py, over python3's icalendar module): one value type
// for DUE and DTSTART, DUE not before DTSTART, UID and DTSTAMP once, alarms related to the end only
// with a DUE, a VTIMEZONE for every TZID, and so on.

#include <filesystem>

namespace zulmo::test {

// Sets the .ics files under `root` aside, at the end of a test that wrote them; they are all
// checked in one run when the test program ends, and any problem fails it.
void validateWrittenFiles(const std::filesystem::path& root);

}  // namespace zulmo::test
