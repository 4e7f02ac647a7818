#!/usr/bin/python3
"""Checks a Zulmo data folder after a load run (scripts/load-test.sh); stdlib only.

  load-test-check.py DATA_DIR MODE ACKED_FILE...

MODE "exact" (after a run that ended with a clean stop): every store file loads, audit seq runs
1..n without a gap, every acknowledged call has exactly one audit entry, every entry belongs to a
call that was sent (ACKED_FILE.unacked lists those sent without an answer), and the usage totals
equal the audited calls, per tool.

MODE "crash" (after SIGKILL rounds): the same, except that usage may be ahead of the audit record:
a call is counted before it runs and audited after, so a kill in between leaves a count without
an entry. Usage is never behind: a call the record holds was counted first.

Prints one "CHECK ..." line of figures; exit status 1 on any violation.
"""
import json
import os
import sys
from collections import Counter


def fail(problems, text):
    problems.append(text)
    print("VIOLATION " + text, file=sys.stderr)


def main():
    data, mode, acked_files = sys.argv[1], sys.argv[2], sys.argv[3:]
    problems = []

    entries = []
    with open(os.path.join(data, "audit.jsonl"), "rb") as f:
        raw = f.read()
    if raw and not raw.endswith(b"\n"):
        fail(problems, "audit.jsonl does not end with a line feed (a torn line)")
    for number, line in enumerate(raw.split(b"\n"), 1):
        if not line:
            continue
        try:
            entries.append(json.loads(line))
        except ValueError:
            fail(problems, "audit.jsonl line %d does not parse" % number)
    seqs = [e.get("seq") for e in entries]
    if seqs != list(range(1, len(seqs) + 1)):
        gap = next((i for i, s in enumerate(seqs, 1) if s != i), None)
        fail(problems, "audit seq is not 1..%d (first mismatch at line %s)" % (len(seqs), gap))

    markers = Counter()
    audited = Counter()
    for e in entries:
        args = e.get("args", "")
        if args.startswith("marker="):
            markers[args[len("marker="):]] += 1
            audited[e.get("tool")] += 1
    duplicated = [m for m, n in markers.items() if n > 1]
    if duplicated:
        fail(problems, "%d calls audited twice, e.g. %s" % (len(duplicated), duplicated[0]))

    acked, unacked = [], []
    for path in acked_files:
        with open(path) as f:
            acked.extend(line.strip() for line in f if line.strip())
        if os.path.exists(path + ".unacked"):
            with open(path + ".unacked") as f:
                unacked.extend(line.strip() for line in f if line.strip())
    missing = [m for m in acked if m not in markers]
    if missing:
        fail(problems, "%d acknowledged calls have no audit entry, e.g. %s"
             % (len(missing), missing[0]))

    try:
        with open(os.path.join(data, "usage.json")) as f:
            usage = json.load(f)
        if not isinstance(usage, dict) or not all(
                isinstance(day, dict) and all(isinstance(n, int) for n in day.values())
                for day in usage.values()):
            raise ValueError("not an object of day objects of integers")
    except (OSError, ValueError) as error:
        fail(problems, "usage.json does not load: %s" % error)
        usage = {}
    counted = Counter()
    for day in usage.values():
        for tool, n in day.items():
            counted[tool] += n

    try:
        with open(os.path.join(data, "clients.json")) as f:
            clients = json.load(f)
        if not isinstance(clients, dict) or not all(
                isinstance(t, (int, float)) for t in clients.values()):
            raise ValueError("not an object of numbers")
    except (OSError, ValueError) as error:
        fail(problems, "clients.json does not load: %s" % error)
        clients = {}

    for tool in sorted(set(counted) | set(audited)):
        if mode == "exact" and counted[tool] != audited[tool]:
            fail(problems, "usage of %s is %d, audited calls %d" % (tool, counted[tool], audited[tool]))
        if mode == "crash" and counted[tool] < audited[tool]:
            fail(problems, "usage of %s is %d, behind %d audited calls"
                 % (tool, counted[tool], audited[tool]))
    if mode == "exact":
        sent = set(acked) | set(unacked)
        strangers = [m for m in markers if m not in sent]
        if strangers:
            fail(problems, "%d audited calls were never sent, e.g. %s"
                 % (len(strangers), strangers[0]))

    print("CHECK entries=%d audited_calls=%d acked_calls=%d usage_total=%d counted_not_audited=%d "
          "clients=%d violations=%d"
          % (len(entries), sum(audited.values()), len(acked), sum(counted.values()),
             sum(counted.values()) - sum(audited.values()), len(clients), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
