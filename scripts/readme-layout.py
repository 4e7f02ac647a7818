#!/usr/bin/env python3
"""Checks the README's thread map and Files table against the code, as the verbs and the settings
keys are checked, so that neither can drift from what the program does.

Thread map (## Threads): every blocking lane of BlockingLane has its row, "`NAME` lane (N)", with N
the lane's thread count in BlockingSizes, and no row names a lane the code lacks; the network
threads' row gives the range Runtime clamps its thread count to; every owner named in backticks
is a class or struct of the code.

Files table (## Files): the data folder's row names every file AppPaths keeps there and the
settings folder's row every file it keeps in that one; every file name the two rows give in
backticks is a name the code uses (a string literal of app/ or mcpkit/); the folder modes said
there are StoreEnv's.

usage: readme-layout.py --check [SOURCE_ROOT]     exit status 1, with what differs, on a mismatch
"""

import pathlib
import re
import sys


def section(readme, title):
    match = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    if not match:
        raise SystemExit(f"README: no '## {title}' section")
    return match.group(1)


def table_rows(text):
    rows = []
    for line in text.splitlines():
        if line.startswith("|") and not re.match(r"^\|[-| ]+\|$", line):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return rows[1:]  # without the header


def sources(root):
    for folder in ("app", "mcpkit"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path, path.read_text(encoding="utf-8")


def check_threads(root, readme, problems):
    rows = table_rows(section(readme, "Threads"))
    blocking = (root / "mcpkit/platform/blocking.h").read_text(encoding="utf-8")
    lanes = re.search(r"enum class BlockingLane \{(.*?)\};", blocking, re.S).group(1)
    lanes = re.findall(r"^\s*(\w+),", re.sub(r"//[^\n]*", "", lanes), re.M)
    sizes = dict(re.findall(r"std::size_t (\w+) = (\d+);",
                            re.search(r"struct BlockingSizes \{(.*?)\};", blocking, re.S).group(1)))
    shown = {}
    for row in rows:
        found = re.match(r"`(\w+)` lane \((\d+)\)", row[0])
        if found:
            shown[found.group(1)] = found.group(2)
    for lane in lanes:
        if lane not in shown:
            problems.append(f"Threads: no row for the `{lane}` lane")
        elif shown[lane] != sizes.get(lane):
            problems.append(f"Threads: the `{lane}` lane has {sizes.get(lane)} threads, "
                            f"the README says {shown[lane]}")
    for lane in shown:
        if lane not in lanes:
            problems.append(f"Threads: the README names a `{lane}` lane the code does not have")

    runtime = (root / "app/runtime.cpp").read_text(encoding="utf-8")
    clamp = re.search(r"std::clamp\([^,]+,\s*(\d+)u,\s*(\d+)u\)", runtime)
    network = [row for row in rows if row[0].startswith("network threads")]
    if not clamp or not network:
        problems.append("Threads: the network threads' row or Runtime's thread count is missing")
    else:
        said = re.search(r"\((\d+)[–-](\d+)\)", network[0][0])
        if not said or said.groups() != clamp.groups():
            problems.append(f"Threads: Runtime runs {clamp.group(1)}–{clamp.group(2)} network "
                            f"threads, the README says {network[0][0]}")

    code = "\n".join(text for _, text in sources(root))
    for row in rows:
        for name in re.findall(r"`([A-Z]\w+)`", row[1]):
            if not re.search(r"\b(class|struct) " + name + r"\b", code):
                problems.append(f"Threads: the owner `{name}` is no class of the code")


def check_files(root, readme, problems):
    rows = table_rows(section(readme, "Files"))
    paths = (root / "mcpkit/stores/app_paths.h").read_text(encoding="utf-8")
    kept = {"data": set(), "config": set()}
    for folder, name in re.findall(r"return (data|config) / \"([^\"]+)\";", paths):
        kept[folder].add(name)
    literals = set()
    for _, text in sources(root):
        literals.update(re.findall(r"\"([^\"\\]+)\"", text))
    places = {"data": "ZULMO_DATA_DIR", "config": "ZULMO_CONFIG_DIR"}
    for folder, variable in places.items():
        row = next((r for r in rows if variable in r[0]), None)
        if row is None:
            problems.append(f"Files: no row for the folder of ${variable}")
            continue
        named = set(re.findall(r"`([^`]+)`", row[1]))
        for name in sorted(kept[folder] - named):
            problems.append(f"Files: AppPaths keeps `{name}` in the {folder} folder; "
                            "the README does not name it")
        for name in sorted(named):
            bare = name.rstrip("/")
            if re.fullmatch(r"[\w.-]+", bare) and bare not in literals:
                problems.append(f"Files: the README names `{name}`, which the code never uses")
    env = (root / "mcpkit/stores/store_env.h").read_text(encoding="utf-8")
    if "kFolderMode = std::filesystem::perms::owner_all" in env:
        data = next((r for r in rows if "ZULMO_DATA_DIR" in r[0]), [""])
        if "mode 0700" not in data[0]:
            problems.append("Files: store folders are made 0700; the data folder's row does not "
                            "say so")


def main(argv):
    if len(argv) < 2 or argv[1] != "--check":
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = pathlib.Path(argv[2] if len(argv) > 2 else ".")
    readme = (root / "README.md").read_text(encoding="utf-8")
    problems = []
    check_threads(root, readme, problems)
    check_files(root, readme, problems)
    for problem in dict.fromkeys(problems):
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
