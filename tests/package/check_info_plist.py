#!/usr/bin/python3
"""check_info_plist.py INFO_PLIST MANIFEST IDENTIFIER: the macOS bundle's Info.plist, as the
build writes it on every platform, against the manifest (the bundle itself needs a Mac).
"""
import json
import plistlib
import sys


def main() -> int:
    plist_path, manifest_path, identifier = sys.argv[1:4]
    with open(plist_path, "rb") as f:
        raw = f.read()
    problems = []
    for marker in (b"@", b"${"):
        if marker in raw:
            problems.append(f"a placeholder is left: {marker.decode()!r}")
    try:
        plist = plistlib.loads(raw, fmt=plistlib.FMT_XML)
    except Exception as error:  # any parse failure is the finding
        print(f"FAIL: {plist_path} is not an XML property list: {error}")
        return 1
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)

    icon = "icon.icns"
    expected = {
        "CFBundleIdentifier": identifier,
        "CFBundleName": manifest["product_name"],
        "CFBundleExecutable": manifest["product_name"],
        "CFBundleShortVersionString": manifest["version"],
        "CFBundleVersion": manifest["version"],
        "CFBundleIconFile": icon,
        "CFBundlePackageType": "APPL",
        "CFBundleInfoDictionaryVersion": "6.0",
        "LSMinimumSystemVersion": manifest["bundle"]["macos_minimum_system_version"],
    }
    for key, value in expected.items():
        got = plist.get(key)
        if got == value:
            print(f"ok: {key} = {value}")
        else:
            problems.append(f"{key}: got {got!r}, expected {value!r}")
    if f"icons/{icon}" not in manifest["bundle"]["icons"]:
        problems.append(f"the manifest's icons do not list icons/{icon}")

    for problem in problems:
        print(f"PROBLEM: {problem}")
    print("PASS" if not problems else f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
