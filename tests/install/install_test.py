#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix: the program, its desktop entry and its icons are
where a Linux desktop looks for them, and the entry passes desktop-file-validate."""
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e", "harness"))
from harness import Checks, IDENTIFIER  # noqa: E402


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def main(build_dir):
    checks = Checks()
    validator = shutil.which("desktop-file-validate")
    if not validator:
        print("desktop-file-validate is missing (Debian package desktop-file-utils)")
        return 1
    with tempfile.TemporaryDirectory(prefix="veltar-install-") as prefix:
        done = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                              capture_output=True, text=True, timeout=120)
        checks(done.returncode == 0, "cmake --install succeeds", done.stderr)
        program = os.path.join(prefix, "bin", "veltar")
        checks(os.access(program, os.X_OK), "the program is installed as bin/veltar")

        entry_path = os.path.join(prefix, "share", "applications", IDENTIFIER + ".desktop")
        checks(os.path.isfile(entry_path), "the desktop entry is named after the identifier", entry_path)
        if os.path.isfile(entry_path):
            valid = subprocess.run([validator, entry_path], capture_output=True, text=True, timeout=30)
            checks(valid.returncode == 0 and not valid.stdout.strip(), "desktop-file-validate accepts it",
                   valid.stdout + valid.stderr)
            parser = configparser.RawConfigParser(strict=True)
            parser.optionxform = str
            parser.read(entry_path, encoding="utf-8")
            entry = parser["Desktop Entry"]
            checks(entry.get("Name") == "veltar", "Name is the product name", entry.get("Name"))
            checks(entry.get("Exec") == "veltar", "Exec starts the program from PATH", entry.get("Exec"))
            checks(entry.get("Icon") == IDENTIFIER, "Icon is the identifier", entry.get("Icon"))
            checks(entry.get("StartupWMClass") == IDENTIFIER, "StartupWMClass is the identifier")

        for size in (32, 128, 256):
            icon = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", IDENTIFIER + ".png")
            checks(png_size(icon) == (size, size), f"hicolor {size}x{size} icon", png_size(icon) if os.path.exists(icon) else "missing")
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
