#!/usr/bin/env python3
"""Writes the key table of docs/formats/settings.md from the SettingKey declarations.

Every `SettingKey<T> name{"key", ...}` of mcpkit/, app/, gui/ and bin/ is one row: its key, its type
and the file that declares it come from the code; the "values and default" and "read" cells are
written by hand and kept by key. A new key gets empty cells to fill in, a removed key loses its
row. With --check nothing is written: the exit status is 1, with the difference, when the table
is not the one the declarations give or a cell is still empty (the test runs this).

usage: settings-keys.py [--check] [SOURCE_ROOT]
"""

import difflib
import pathlib
import re
import sys

FOLDERS = ("app", "mcpkit", "gui", "bin")
SUFFIXES = (".h", ".cpp")
DOC = pathlib.Path("docs/formats/settings.md")
BEGIN = "<!-- keys: the key, type and declared-in cells come from scripts/settings-keys.py -->"
END = "<!-- keys: end -->"
HEADER = ["key", "type", "values and default", "read", "declared in"]

# Any variable of a SettingKey type; every one must also match DECLARATION, so that a form this
# script cannot read fails instead of leaving a key out.
VARIABLE = re.compile(r"\bSettingKey<([^<>]*)>\s+(\w+)\s*[{(]")
DECLARATION = re.compile(r'\bSettingKey<([^<>]*)>\s+(\w+)\s*\{\s*"([^"]+)"')
TYPES = {
    "bool": "bool",
    "std::int64_t": "integer",
    "std::string": "text",
    "std::filesystem::path": "path",
}


def without_comments(source):
    """The source with comments blanked (line numbers kept)."""
    return re.sub(
        r"//[^\n]*|/\*.*?\*/",
        lambda m: re.sub(r"[^\n]", " ", m.group(0)),
        source,
        flags=re.S,
    )


def declared_keys(root):
    """(key, type, file) of every declaration, by file and then by position; errors."""
    keys, errors = [], []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            source = without_comments(path.read_text(encoding="utf-8"))
            relative = path.relative_to(root).as_posix()
            found = {m.start(): m for m in DECLARATION.finditer(source)}
            for variable in VARIABLE.finditer(source):
                line = source.count("\n", 0, variable.start()) + 1
                match = found.get(variable.start())
                if match is None:
                    errors.append(f"{relative}:{line}: a SettingKey whose name is no literal")
                    continue
                kind = TYPES.get(match.group(1).strip())
                if kind is None:
                    errors.append(f"{relative}:{line}: no type name for {match.group(1)}")
                    continue
                keys.append((match.group(3), kind, relative))
    seen = set()
    for key, _, relative in keys:
        if key in seen:
            errors.append(f"{relative}: {key} is declared twice")
        seen.add(key)
    return keys, errors


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def row(values):
    return "| " + " | ".join(values) + " |"


def table(keys, written):
    """The table's lines: the declared keys with the hand-written cells of the doc's rows."""
    lines = [row(HEADER), "|" + "---|" * len(HEADER)]
    for key, kind, relative in keys:
        values, read = written.get(f"`{key}`", ("", ""))
        lines.append(row([f"`{key}`", kind, values, read, f"`{relative}`"]))
    return lines


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    root = pathlib.Path(rest[0] if rest else pathlib.Path(__file__).resolve().parent.parent)
    keys, errors = declared_keys(root)
    doc = (root / DOC).read_text(encoding="utf-8").split("\n")
    try:
        begin, end = doc.index(BEGIN), doc.index(END)
    except ValueError:
        errors.append(f"{DOC}: no {BEGIN} ... {END} block")
        begin = end = None
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    written = {}
    for line in doc[begin + 1 : end]:
        if line.startswith("| `"):
            parts = cells(line)
            if len(parts) == len(HEADER):
                written[parts[0]] = (parts[2], parts[3])
    wanted = table(keys, written)
    missing = [cells(line)[0] for line in wanted[2:] if "" in cells(line)]
    if check:
        have = doc[begin + 1 : end]
        if have != wanted:
            print(f"{DOC} does not list the declared keys; run scripts/settings-keys.py:")
            print("\n".join(difflib.unified_diff(have, wanted, str(DOC), "declared", lineterm="")))
            return 1
        if missing:
            print(f"{DOC}: write the values and read cells of {', '.join(missing)}")
            return 1
        return 0
    (root / DOC).write_text("\n".join(doc[: begin + 1] + wanted + doc[end:]), encoding="utf-8")
    if missing:
        print(f"{DOC}: now write the values and read cells of {', '.join(missing)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
