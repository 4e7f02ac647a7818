#!/usr/bin/python3
"""The connection request's notification on the test's own session bus (python3-dbusmock's
notification server):
  notifications.py count           prints how many connection requests were shown so far
  notifications.py code [AFTER]    prints the six-digit code of the newest request's notification
  notifications.py allow [AFTER]   clicks its Allow
  notifications.py deny [AFTER]    clicks its Don't Allow
With AFTER (a count from before), waits up to 60 s for a request beyond the first AFTER; exits 1
when none came."""
import re
import sys
import time

import dbus

SERVICE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CODE = re.compile(r"wants to connect to this computer\. Its code is ([0-9 ]+)\.")


def requests(mock):
    """(notification id, code) of every connection request shown, oldest first."""
    found = []
    next_id = 1
    for _, args in mock.GetMethodCalls("Notify"):
        replaces, body = int(args[1]), str(args[4])
        if replaces:
            shown = replaces
        else:
            shown = next_id
            next_id += 1
        match = CODE.search(body)
        if match:
            found.append((shown, match.group(1).replace(" ", "")))
    return found


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in ("count", "code", "allow", "deny"):
        print(__doc__, file=sys.stderr)
        return 2
    mock = dbus.Interface(dbus.SessionBus().get_object(SERVICE, PATH), "org.freedesktop.DBus.Mock")
    if sys.argv[1] == "count":
        print(len(requests(mock)))
        return 0
    after = int(sys.argv[2]) if len(sys.argv) == 3 else 0
    end = time.monotonic() + 60
    while len(found := requests(mock)) <= after:
        if time.monotonic() > end:
            print("no connection request was shown", file=sys.stderr)
            return 1
        time.sleep(0.2)
    shown, code = found[-1]
    if sys.argv[1] == "code":
        print(code)
    else:
        action = "allowConnection" if sys.argv[1] == "allow" else "denyConnection"
        mock.EmitSignal(SERVICE, "ActionInvoked", "us", [dbus.UInt32(shown), action])
    return 0


sys.exit(main())
