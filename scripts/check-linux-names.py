#!/usr/bin/env python3
"""Fails on Linux-only system names in code that a Mac compiles too.

    check-linux-names.py [project folder]

Looks through the C and C++ files under src/ and tests/ for names macOS
does not have (pipe2, accept4, SOCK_CLOEXEC, SOCK_NONBLOCK, /proc/, epoll,
sys/sendfile.h, SIOCOUTQ, TCP_KEEPIDLE, getrandom, <linux/...>), comments
included. Allowed only in the platform file (src/common/platform.cpp, whose
Linux half is such names), in the fault, load and confinement tests
(tests/reliability/, built on Linux only), and inside blocks that only Linux
compiles: `#if defined(__linux__)` (or `#ifdef __linux__`) up to its `#else`,
`#elif` or `#endif`, and the `#else` part of an `#if defined(__APPLE__)`.
"""
import re
import sys
from pathlib import Path

NAMES = re.compile(
    r"\bpipe2\b|\baccept4\b|\bSOCK_CLOEXEC\b|\bSOCK_NONBLOCK\b|/proc/|\bepoll|sys/sendfile\.h|"
    r"\bSIOCOUTQ\b|\bTCP_KEEPIDLE\b|\bgetrandom\b|<linux/")
ALLOWED_FILES = {"src/common/platform.cpp"}
ALLOWED_FOLDERS = ("tests/reliability/",)
SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".in"}

LINUX_IF = re.compile(r"#\s*if(?:def\s+__linux__\b|\s+defined\s*\(?\s*__linux__\b)")
APPLE_IF = re.compile(r"#\s*if(?:def\s+__APPLE__\b|\s+defined\s*\(?\s*__APPLE__\b)")
OTHER_IF = re.compile(r"#\s*if")
ELSE = re.compile(r"#\s*else\b")
ELIF = re.compile(r"#\s*elif\b")
ENDIF = re.compile(r"#\s*endif\b")


def findings(path: Path, shown: str):
    # A stack of conditional blocks: for each, whether its current branch is
    # compiled on Linux only, and what its #else branch is.
    stack = []
    out = []
    for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        stripped = line.strip()
        if LINUX_IF.match(stripped):
            stack.append({"linux_only": True, "else_linux_only": False})
        elif APPLE_IF.match(stripped):
            stack.append({"linux_only": False, "else_linux_only": True})
        elif OTHER_IF.match(stripped):
            stack.append({"linux_only": False, "else_linux_only": False})
        elif ELIF.match(stripped) and stack:
            stack[-1] = {"linux_only": bool(re.search(r"__linux__", stripped)), "else_linux_only": False}
        elif ELSE.match(stripped) and stack:
            stack[-1]["linux_only"] = stack[-1]["else_linux_only"]
        elif ENDIF.match(stripped) and stack:
            stack.pop()
        elif not any(block["linux_only"] for block in stack):
            for match in NAMES.finditer(line):
                out.append(f"{shown}:{number}: {match.group(0)}: {stripped}")
    return out


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    problems = []
    checked = 0
    for folder in ("src", "tests"):
        for path in sorted((root / folder).rglob("*")):
            shown = path.relative_to(root).as_posix()
            if not path.is_file() or path.suffix not in SUFFIXES:
                continue
            if shown in ALLOWED_FILES or shown.startswith(ALLOWED_FOLDERS):
                continue
            checked += 1
            problems += findings(path, shown)
    if problems:
        print("Linux-only names outside the platform file and Linux-only blocks "
              "(use src/common/platform.hpp, or a portable form):", file=sys.stderr)
        for p in problems:
            print(f"  {p}", file=sys.stderr)
        return 1
    print(f"check-linux-names: {checked} files under src/ and tests/ use no Linux-only name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
