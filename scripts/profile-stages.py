#!/usr/bin/python3
"""Inclusive share of a tool call's samples per stage, from a perf record with call graphs.

  profile-stages.py PERF_DATA BINARY CPU_US

Reads `perf script` (call chains unwound with dwarf) and counts, per stage, the samples whose
chain passes through one of the stage's functions; a stage's share includes what it calls. The
binary's own symbols are looked up with nm, since perf's older releases cannot read them from a
binary built by this compiler. CPU_US is Zulmo's processor time per request, which the shares
divide up. Stages nest as indented; the kernel's part of the connection handling (accept, send,
close) is listed beside them. Used by scripts/bench-profile.sh (STAGES=1).
"""
import bisect
import collections
import re
import subprocess
import sys

STAGES = [
    ("whole request after its reading (MCPService::serve)", r"MCPService::serve|MCPService::handle"),
    ("  reading: parse, checks, key, _meta", r"readMCPRequest"),
    ("  tools/call", r"MCPService::callTool"),
    ("    pause check", r"ServerController::start\(\)::\{lambda\(\)#2\}|Settings::value"),
    ("    usage count (memory and usage.json)", r"UsageStore::record"),
    ("    the tool itself", r"HealthProvider::call"),
    ("    activity record: append", r"AuditLog::record"),
    ("      seal: encode and SHA-256", r"sealAuditEntry"),
    ("      write: identity, write, end", r"AuditLog::writeLine"),
    ("      usage checkpoint bookkeeping", r"UsageStore::auditAppended"),
    ("  reply", r"MCPService::shape|callReply"),
    ("  connected apps", r"MCPService::acknowledge|ClientStore::markSeen"),
    ("connection: accept (kernel and Asio)", r"__libc_accept|accept4"),
    ("connection: receive", r"__libc_recv|recvmsg"),
    ("connection: send (kernel TCP, both ends)", r"__libc_sendmsg|sendmsg"),
    ("connection: close", r"__GI___close|__close_nocancel"),
    ("epoll", r"epoll_wait|epoll_ctl"),
]


def symbols(binary):
    table = []
    out = subprocess.run(["nm", "-C", "--defined-only", "-S", binary], capture_output=True,
                         text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[2].lower() in ("t", "w"):
            table.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
    table.sort()
    return table


def main():
    data, binary, cpu_us = sys.argv[1], sys.argv[2], float(sys.argv[3])
    table = symbols(binary)
    starts = [entry[0] for entry in table]

    def name_of(address):
        i = bisect.bisect_right(starts, address) - 1
        if i >= 0 and address < table[i][0] + max(table[i][1], 1):
            return table[i][2]
        return "?"

    script = subprocess.run(["perf", "script", "-i", data, "-F", "comm,tid,ip,sym,dso"],
                            capture_output=True, text=True).stdout
    frame = re.compile(r"\s+([0-9a-f]+) (.*) \((.*)\)$")
    samples, chain = [], None
    for line in script.splitlines():
        if not line.strip():
            if chain:
                samples.append(chain)
            chain = None
        elif not line.startswith((" ", "\t")):
            chain = []
        elif chain is not None:
            match = frame.match(line)
            if match:
                name = match.group(2)
                if match.group(3) == binary:
                    name = name_of(int(match.group(1), 16))
                chain.append(name)
    if chain:
        samples.append(chain)

    counts = collections.Counter()
    patterns = [(label, re.compile(pattern)) for label, pattern in STAGES]
    for frames in samples:
        for label, pattern in patterns:
            if any(pattern.search(f) for f in frames):
                counts[label] += 1
    total = max(len(samples), 1)
    print("# %d samples; share of Zulmo's samples, then us per request" % len(samples))
    for label, _ in STAGES:
        share = 100.0 * counts[label] / total
        print("%6.1f%%  %6.1f us  %s" % (share, share * cpu_us / 100, label))


if __name__ == "__main__":
    main()
