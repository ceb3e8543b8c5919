#!/usr/bin/env python3
"""Checks the application bundle's Info.plist that configure made.

    check-info-plist.py <build folder>

Reads <build>/macos/Info.plist as macOS would (plistlib), and compares it
with the facts of the bundle that configure wrote beside it
(bundle-facts.json) and with the deployment target in CMakeCache.txt: the
executable the bundle starts, its icon, the oldest macOS it claims, and the
usage texts macOS shows before the program may use the local network.
"""
import json
import plistlib
import sys
from pathlib import Path


def cache_value(cache: Path, name: str) -> str:
    for line in cache.read_text(encoding="utf-8").splitlines():
        key, sep, value = line.partition("=")
        if sep and key.split(":", 1)[0] == name:
            return value
    return ""


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    build = Path(sys.argv[1])
    plist_path = build / "macos" / "Info.plist"
    with plist_path.open("rb") as f:
        plist = plistlib.load(f)
    facts = json.loads((build / "macos" / "bundle-facts.json").read_text(encoding="utf-8"))
    deployment_target = cache_value(build / "CMakeCache.txt", "CMAKE_OSX_DEPLOYMENT_TARGET")

    problems = []

    def expect(key, wanted):
        got = plist.get(key)
        if got != wanted:
            problems.append(f"{key} is {got!r}, expected {wanted!r}")

    expect("CFBundleExecutable", facts["executable"])
    expect("CFBundlePackageType", "APPL")
    icon = plist.get("CFBundleIconFile", "")
    # macOS adds ".icns" to an icon name without an extension.
    if (icon if icon.endswith(".icns") else icon + ".icns") != facts["icon_file"]:
        problems.append(f"CFBundleIconFile is {icon!r}, the bundle's icon is {facts['icon_file']!r}")
    if not deployment_target:
        problems.append("CMAKE_OSX_DEPLOYMENT_TARGET is not set: the binary's minimum would be the SDK's")
    expect("LSMinimumSystemVersion", deployment_target)
    if facts["deployment_target"] != deployment_target:
        problems.append("bundle-facts.json is older than CMakeCache.txt: configure again")
    for key in ("CFBundleIdentifier", "CFBundleName", "CFBundleShortVersionString", "NSLocalNetworkUsageDescription"):
        value = plist.get(key)
        if not isinstance(value, str) or not value.strip() or "@" in value:
            problems.append(f"{key} is missing or unfilled: {value!r}")
    # The window's texts are Turkish, and so is every text macOS shows for it.
    usage = plist.get("NSLocalNetworkUsageDescription", "")
    if isinstance(usage, str) and not any(c in usage for c in "çğıöşüÇĞİÖŞÜ"):
        problems.append(f"NSLocalNetworkUsageDescription is not Turkish: {usage!r}")

    if problems:
        for p in problems:
            print(f"{plist_path}: {p}", file=sys.stderr)
        return 1
    print(f"{plist_path}: executable {facts['executable']!r}, icon {facts['icon_file']!r}, "
          f"macOS {deployment_target} or later, local-network usage text present")
    return 0


if __name__ == "__main__":
    sys.exit(main())
