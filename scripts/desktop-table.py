#!/usr/bin/env python3
"""The README's table of what each desktop tool does on each real desktop, from the rows the
desktop tests wrote (tests/desktops: "tool<TAB>desktop<TAB>text" lines, one file per desktop).

  desktop-table.py --write ROOT ROWS...   keep the rows in docs/desktops.tsv and write the table
                                          into README.md between its "desktops" markers
  desktop-table.py --check ROOT ROWS...   exit 1 when docs/desktops.tsv or the README table say
                                          something else than the rows (a desktop whose rows file
                                          is absent, because its session was skipped, is not
                                          compared)
"""
import sys
from pathlib import Path

DESKTOPS = [("gnome", "GNOME Shell 43 (Wayland)"), ("kde", "KDE Plasma 5.27 (Wayland)"),
            ("x11", "X11 with a plain window manager (openbox)")]
TOOLS = ["list_running_apps", "quit_app", "sleep_display", "keep_mac_awake", "set_appearance"]
BEGIN = "<!-- desktops: the table below is written by scripts/desktop-table.py from the desktop tests -->"
END = "<!-- desktops: end -->"


def read_rows(paths):
    rows = {}
    for path in paths:
        path = Path(path)
        if not path.exists():
            continue
        for line in path.read_text().splitlines():
            if line.strip():
                tool, desktop, text = line.split("\t", 2)
                rows[(tool, desktop)] = text
    return rows


def table(rows):
    lines = ["| tool | " + " | ".join(title for _, title in DESKTOPS) + " |",
             "| --- |" + " --- |" * len(DESKTOPS)]
    for tool in TOOLS:
        cells = [rows.get((tool, d), "not seen by the tests").replace("|", "\\|") for d, _ in DESKTOPS]
        lines.append(f"| `{tool}` | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("--write", "--check"):
        sys.exit(__doc__)
    mode, root, paths = sys.argv[1], Path(sys.argv[2]), sys.argv[3:]
    stored_path = root / "docs" / "desktops.tsv"
    stored = read_rows([stored_path])
    seen = read_rows(paths)
    ran = {d for (_, d) in seen}
    merged = {k: v for k, v in stored.items() if k[1] not in ran}
    merged.update(seen)
    readme_path = root / "README.md"
    readme = readme_path.read_text()
    start, end = readme.find(BEGIN), readme.find(END)
    if start < 0 or end < start:
        sys.exit(f"README.md has no {BEGIN!r} ... {END!r} markers")
    wanted = readme[:start] + BEGIN + "\n" + table(merged) + "\n" + readme[end:]
    tsv = "".join(f"{t}\t{d}\t{merged[(t, d)]}\n" for (t, d) in sorted(merged))
    if mode == "--write":
        stored_path.write_text(tsv)
        readme_path.write_text(wanted)
        return
    wrong = []
    for key in sorted(set(merged) | set(stored)):
        if key[1] in ran and stored.get(key) != merged.get(key):
            wrong.append(f"{key[0]} on {key[1]}: the tests saw {merged.get(key)!r}, "
                         f"docs/desktops.tsv says {stored.get(key)!r}")
    if readme != readme[:start] + BEGIN + "\n" + table(stored) + "\n" + readme[end:]:
        wrong.append("the README table is not the one docs/desktops.tsv gives")
    if wrong:
        print("\n".join(wrong), file=sys.stderr)
        print("run: scripts/desktop-table.py --write . " + " ".join(paths), file=sys.stderr)
        sys.exit(1)
    print(f"desktop table matches the tests ({', '.join(sorted(ran)) or 'no session ran'})")


main()
