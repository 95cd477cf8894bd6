#!/usr/bin/env python3
"""Checks of the source tree as a whole.

  comments ROOT  no comment is only a number ("// 3.", "# 2, 4"): a comment says what the
                 code does, not which step of another text it is
  layers ROOT    a library folder includes only its own headers, the public ones and
                 those of the folders below it (the order the build declares them in)

Exits 1 and names every place that breaks the rule.
"""
import os
import re
import sys

LIBRARY = ["platform", "format", "voice", "deinterlace", "asf", "audio", "display",
           "engine", "player", "api"]
CHECKED = LIBRARY + ["include", "tools", "tests", "bench", "fuzz", "examples", "python",
                     "scripts", "cmake"]
C_LIKE = (".c", ".cc", ".cpp", ".h", ".hpp")
HASH_COMMENTED = (".py", ".sh", ".cmake")

# A comment body that is only step numbers or tags: "1", "3.", "3., 4.", "2, 4". A value
# written out ("1.164") says something and is not one.
ONLY_NUMBERS = re.compile(r"^\s*\d+\.?(\s*,\s*\d+\.?)*\s*$")
# Files whose tags their owners are rewriting on work not merged yet. Each is still
# checked: once it is clean the check says so, and its entry goes.
PENDING: set[str] = set()
# Comments: C++ line comments, one-line C comments, and # comments of scripts. A string
# holding "//" is rare enough in our code to be skipped by the rule below.
C_COMMENT = re.compile(r'//(.*)$|/\*(.*?)\*/')
HASH_COMMENT = re.compile(r'(?:^|\s)#(?![!{])(.*)$')


def sources(root, folders, endings):
    for folder in folders:
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(endings) or name == "CMakeLists.txt" and ".cmake" in endings:
                    yield os.path.join(base, name)


def bare_number_comments(root):
    found = []
    pending_seen = set()
    for path in sources(root, CHECKED, C_LIKE + HASH_COMMENTED):
        relative = os.path.relpath(path, root)
        pattern = C_COMMENT if path.endswith(C_LIKE) else HASH_COMMENT
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if pattern is C_COMMENT and line.count('"') >= 2 and re.search(r'"[^"]*//', line):
                    continue
                for match in pattern.finditer(line):
                    body = next(g for g in match.groups() if g is not None)
                    if not ONLY_NUMBERS.match(body):
                        continue
                    if relative in PENDING:
                        pending_seen.add(relative)
                    else:
                        found.append(f"{relative}:{number}: {line.strip()}")
    for relative in sorted(PENDING - pending_seen):
        found.append(f"{relative}: has no bare numbers left; take it off the pending list")
    return found


INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/')


def upward_includes(root):
    rank = {folder: i for i, folder in enumerate(LIBRARY)}
    found = []
    for folder in LIBRARY:
        for path in sources(root, [folder], C_LIKE):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if match and rank.get(match.group(1), -1) > rank[folder]:
                        found.append(f"{os.path.relpath(path, root)}:{number}: {line.strip()}")
    return found


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("comments", "layers"):
        print(__doc__, file=sys.stderr)
        return 2
    check, root = sys.argv[1], sys.argv[2]
    found = bare_number_comments(root) if check == "comments" else upward_includes(root)
    for place in found:
        print(place)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
