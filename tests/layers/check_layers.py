#!/usr/bin/env python3
"""Fails when a part of src/ includes a header of a layer above it, or of a sibling.

The layers, bottom up: context; shared; tray, update and shortcut (siblings, none uses
another); main. Each may include only its own headers and those of the layers below.
A backend's factory header (platform/linux/, platform/headless/) belongs to the program's
entry: only main may include it, so every other layer runs on whichever backend it is given.
"""
import pathlib
import re
import sys

RANK = {"context": 0, "shared": 1, "tray": 2, "update": 2, "shortcut": 2, "main": 3}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
BACKEND = re.compile(r'^\s*#\s*include\s+"(platform/(?:linux|headless)/[^"]+)"', re.M)


def main(src):
    src = pathlib.Path(src)
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".in"):
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in RANK:
            faults.append(f"{path}: folder {layer!r} has no layer")
            continue
        text = path.read_text(encoding="utf-8")
        if layer != "main":
            faults.extend(f"{path}: {layer} includes the backend header {used}" for used in BACKEND.findall(text))
        for used in INCLUDE.findall(text):
            if used not in RANK or used == layer:
                continue  # platform/, generated headers, its own
            if RANK[used] >= RANK[layer]:
                faults.append(f"{path}: {layer} includes {used}/")
    for fault in faults:
        print(fault)
    print(f"{len(faults) == 0 and 1 or 0} passed, {len(faults) and 1 or 0} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
