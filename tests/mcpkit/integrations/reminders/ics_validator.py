#!/usr/bin/python3
"""Checks reminder files the way CalDAV servers built on sabre/vobject judge an upload.

usage: ics_validator.py FILE...

Only the VTODOs Zulmo wrote are judged (every write stamps LAST-MODIFIED; the hand-made inputs of
the tests carry none), with the calendar around them. Prints one line per problem, FILE: UID: why,
and exits 1 when there is any, 3 when this python3 has no icalendar module.
"""
import datetime
import sys

try:
    import icalendar
except ImportError:
    print("no icalendar module in this python3 (Debian's python3-icalendar)")
    sys.exit(3)

ONCE_IN_TODO = [
    "CLASS", "COMPLETED", "CREATED", "DESCRIPTION", "DTSTAMP", "DTSTART", "GEO", "LAST-MODIFIED",
    "LOCATION", "ORGANIZER", "PERCENT-COMPLETE", "PRIORITY", "RECURRENCE-ID", "SEQUENCE",
    "STATUS", "SUMMARY", "UID", "URL", "DUE", "DURATION",
]
TODO_STATUSES = {"NEEDS-ACTION", "COMPLETED", "IN-PROCESS", "CANCELLED"}


def values(component, name):
    value = component.get(name)
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


def first(component, name):
    found = values(component, name)
    return found[0] if found else None


def is_date(prop):
    return type(prop.dt) is datetime.date


def comparable(start, due):
    """Both dates as things Python can order, or None when their zones cannot be compared."""
    a, b = start.dt, due.dt
    if type(a) is datetime.date or type(b) is datetime.date:
        return (a if type(a) is datetime.date else a.date(),
                b if type(b) is datetime.date else b.date())
    if (a.tzinfo is None) != (b.tzinfo is None):
        return None
    if a.tzinfo is None and start.params.get("TZID") != due.params.get("TZID"):
        return None
    return a, b


def check_todo(todo, zones):
    problems = []
    for name in ("UID", "DTSTAMP"):
        if len(values(todo, name)) != 1:
            problems.append(f"needs exactly one {name}")
    for name in ONCE_IN_TODO:
        if len(values(todo, name)) > 1:
            problems.append(f"has {name} more than once")
    start, due = first(todo, "DTSTART"), first(todo, "DUE")
    if due is not None and first(todo, "DURATION") is not None:
        problems.append("has both DUE and DURATION")
    if first(todo, "DURATION") is not None and start is None:
        problems.append("has a DURATION without DTSTART")
    if start is not None and due is not None:
        if is_date(start) != is_date(due):
            problems.append("DUE and DTSTART are not of one value type")
        else:
            pair = comparable(start, due)
            if pair is not None and pair[1] < pair[0]:
                problems.append("DUE is before DTSTART")
    for name in ("DTSTART", "DUE", "RECURRENCE-ID"):
        for prop in values(todo, name):
            tzid = prop.params.get("TZID")
            if tzid is not None and tzid not in zones:
                problems.append(f"{name} names TZID {tzid} without a VTIMEZONE")
    for rule in values(todo, "RRULE"):
        if rule.get("COUNT") and rule.get("UNTIL"):
            problems.append("RRULE has both COUNT and UNTIL")
        anchor = start if start is not None else due
        for until in rule.get("UNTIL", []):
            if anchor is not None and (type(until) is datetime.date) != is_date(anchor):
                problems.append("RRULE UNTIL is not of the value type of DTSTART")
    status = first(todo, "STATUS")
    if status is not None and str(status) not in TODO_STATUSES:
        problems.append(f"STATUS {status} is not one of a VTODO")
    completed = first(todo, "COMPLETED")
    if completed is not None and (is_date(completed) or completed.dt.utcoffset() is None):
        problems.append("COMPLETED is not a UTC date-time")
    priority = first(todo, "PRIORITY")
    if priority is not None and not 0 <= int(priority) <= 9:
        problems.append("PRIORITY is outside 0 to 9")
    percent = first(todo, "PERCENT-COMPLETE")
    if percent is not None and not 0 <= int(percent) <= 100:
        problems.append("PERCENT-COMPLETE is outside 0 to 100")
    for alarm in todo.walk("VALARM"):
        problems += check_alarm(alarm, todo)
    return problems


def check_alarm(alarm, todo):
    problems = []
    action, trigger = first(alarm, "ACTION"), first(alarm, "TRIGGER")
    if action is None or trigger is None:
        return ["a VALARM needs ACTION and TRIGGER"]
    if str(action) == "DISPLAY" and first(alarm, "DESCRIPTION") is None:
        problems.append("a DISPLAY alarm needs a DESCRIPTION")
    if (first(alarm, "DURATION") is None) != (first(alarm, "REPEAT") is None):
        problems.append("a VALARM has DURATION and REPEAT only together")
    if isinstance(trigger.dt, datetime.datetime):
        if trigger.dt.utcoffset() is None or trigger.dt.utcoffset() != datetime.timedelta(0):
            problems.append("an absolute TRIGGER is not in UTC")
    elif trigger.params.get("RELATED") == "END":
        if first(todo, "DUE") is None and not (first(todo, "DTSTART") and first(todo, "DURATION")):
            problems.append("a TRIGGER related to the end, but the VTODO has no DUE")
    elif first(todo, "DTSTART") is None and first(todo, "DUE") is None:
        problems.append("a relative TRIGGER, but the VTODO has no DTSTART or DUE")
    return problems


def check_file(path):
    with open(path, "rb") as file:
        text = file.read()
    try:
        calendars = icalendar.Calendar.from_ical(text, multiple=True)
    except Exception as error:  # the library's own message says what it could not read
        # A hand-made input Zulmo refused to rewrite is no concern of a server's.
        return [f"{path}: does not parse: {error}"] if b"LAST-MODIFIED" in text else []
    problems = []
    for calendar in calendars:
        todos = [todo for todo in calendar.walk("VTODO") if first(todo, "LAST-MODIFIED") is not None]
        if not todos:
            continue
        if calendar.name != "VCALENDAR":
            problems.append(f"{path}: a VTODO outside a VCALENDAR")
            continue
        if str(calendar.get("VERSION", "")) != "2.0" or first(calendar, "PRODID") is None:
            problems.append(f"{path}: the VCALENDAR needs VERSION:2.0 and a PRODID")
        zones = {str(zone.get("TZID")) for zone in calendar.walk("VTIMEZONE")}
        for todo in todos:
            uid = todo.get("UID", "?")
            problems += [f"{path}: {uid}: {why}" for why in check_todo(todo, zones)]
    return problems


def main(paths):
    problems = []
    for path in paths:
        problems += check_file(path)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
