#!/usr/bin/env python3
"""Fails when a string literal in Zulmo's sources says what is false on Linux.

Reads the C++ string literals of mcpkit/, app/, gui/ and bin/ (adjacent literals joined, comments
and #include lines skipped) and prints file:line for each one that names "Mac", "Macs", "Apple",
"macOS", "menu bar", "System Settings", "Safari" or "Finder" as a word. Identifiers are not texts:
matching whole, case-sensitive words already passes over mac_status, showInMenuBar or
AppleIntelligenceProvider, and literals that are plainly identifiers (lower case with dots,
underscores, dashes or slashes: setting keys, D-Bus and icon names) are not read at all.

usage: scan_texts.py <source root> | --self-test
"""

import pathlib
import re
import sys

FOLDERS = ("mcpkit", "app", "gui", "bin")
SUFFIXES = (".cpp", ".h", ".hpp", ".cc")
WORDS = re.compile(r"\b(?:Macs?|Apple|macOS|System Settings|Safari|Finder)\b|\b[Mm]enu [Bb]ar\b")
IDENTIFIER = re.compile(r"[a-z0-9_./:-]*")

# A literal with its optional prefix (u8, L, u, U, R), a comment, a character literal, or a
# preprocessor #include line.
TOKEN = re.compile(
    r"""(?P<comment>//[^\n]*|/\*.*?\*/)
      | (?P<include>^[ \t]*\#[ \t]*include[^\n]*)
      | (?P<raw>(?:u8|[LuU])?R"(?P<delim>[^()\\\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
      | (?P<string>(?:u8|[LuU])?"(?P<body>(?:[^"\\\n]|\\.)*)")
      | (?P<char>'(?:[^'\\\n]|\\.)*')
      | (?P<other>[A-Za-z_0-9]+(?:'[0-9A-Za-z]+)*|\s+|.)""",
    re.S | re.M | re.X,
)


def texts(source):
    """Yields (line, text) for each run of adjacent string literals, with the line of each part."""
    parts = []  # (line, text) of the literals of the current run

    def flush():
        if parts:
            yield parts[:]
            parts.clear()

    for match in TOKEN.finditer(source):
        kind = match.lastgroup
        if kind in ("delim", "rawbody", "body"):
            kind = "raw" if match.group("raw") else "string"
        line = source.count("\n", 0, match.start()) + 1
        if kind == "raw":
            parts.append((line, match.group("rawbody")))
        elif kind == "string":
            parts.append((line, match.group("body")))
        elif kind == "comment" or (kind == "other" and match.group().isspace()):
            continue  # "a " /* why */ "b" is still one text
        else:
            yield from flush()
    yield from flush()


def offences(source):
    """Yields (line, words, text) for each text that names one of WORDS."""
    for parts in texts(source):
        joined = "".join(text for _, text in parts)
        if IDENTIFIER.fullmatch(joined):
            continue
        found = list(WORDS.finditer(joined))
        if not found:
            continue
        # The line of the literal the first word is in.
        offset, line = 0, parts[0][0]
        for part_line, text in parts:
            if found[0].start() < offset + len(text):
                line = part_line
                break
            offset += len(text)
        words = list(dict.fromkeys(match.group() for match in found))
        yield line, words, joined


# What the reader must get right: comments, includes, joined and raw literals, escaped quotes,
# digit separators and character literals, and identifiers that merely contain a word.
SAMPLE = r"""#include "mac_thing.h"  // the Mac, in a comment
/* "Mac" in a block comment */
const char quote = '"'; int n = 10'000; const char* fine = "fine";
const char* joined = "this " /* why */
                     "Mac";
const char* raw = R"x(a "Mac" inside)x";
const char* ids[] = {"mac_status", "showInMenuBar", "AppleIntelligenceProvider", "apple.intelligence"};
const char* title = "Show in Menu Bar";
const char* escaped = "open \"Safari\" or \"com.apple.Safari\"";
"""
SAMPLE_FINDS = [(5, ["Mac"]), (6, ["Mac"]), (8, ["Menu Bar"]), (9, ["Safari"])]


def main():
    if sys.argv[1:] == ["--self-test"]:
        found = [(line, words) for line, words, _ in offences(SAMPLE)]
        if found != SAMPLE_FINDS:
            print(f"the sample gave {found}, not {SAMPLE_FINDS}")
            return 1
        return 0
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    count = 0
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SUFFIXES:
                continue
            for line, words, text in offences(path.read_text(encoding="utf-8")):
                count += 1
                shown = text if len(text) <= 100 else text[:97] + "..."
                print(f"{path.relative_to(root)}:{line}: {', '.join(words)}: \"{shown}\"")
    if count:
        print(f"{count} texts name the Mac, Apple or a macOS place; docs/wording.md has their Linux words.")
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main())
