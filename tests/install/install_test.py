#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix: the program, its desktop entry and its icons are
where a Linux desktop looks for them, and the entry passes desktop-file-validate. The entry's
comment is English with a translation for each language of the web client; the icons come in
the sizes desktops ask for, the mark clear outside its rounded corners."""
import configparser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e", "harness"))
from harness import Checks, IDENTIFIER, decode_png  # noqa: E402

WEB_LANGUAGES = os.path.join(os.path.dirname(__file__), "..", "..", "web", "src", "i18n", "index.js")
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
MARK_BLUE = (0x25, 0x63, 0xEB)


def web_languages():
    """The web client's languages as its picker lists them, e.g. ["zh-CN", ..., "de"]."""
    with open(WEB_LANGUAGES, encoding="utf-8") as f:
        found = re.search(r"export const LANGS = \[([^\]]*)\]", f.read())
    return re.findall(r"'([^']+)'", found.group(1)) if found else []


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
            comment = entry.get("Comment", "")
            checks(comment.isascii() and comment and comment != entry.get("Name"), "Comment is an English line",
                   comment)
            languages = web_languages()
            checks(len(languages) == 10, "(the web client's ten languages are read)", languages)
            for code in languages:
                text = entry.get(f"Comment[{code.replace('-', '_')}]", "")
                translated = text == comment if code == "en" else text and text != comment
                checks(translated, f"Comment has its {code} translation", text)

        for size in ICON_SIZES:
            icon = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", IDENTIFIER + ".png")
            if not checks(png_size(icon) == (size, size), f"hicolor {size}x{size} icon",
                          png_size(icon) if os.path.exists(icon) else "missing"):
                continue
            _, _, rgba = decode_png(icon)

            def at(x, y):
                return tuple(rgba[(y * size + x) * 4:(y * size + x) * 4 + 4])
            last = size - 1
            corners = [at(x, y)[3] for x, y in [(0, 0), (last, 0), (0, last), (last, last)]]
            checks(corners == [0, 0, 0, 0], f"the {size}x{size} icon is clear outside its rounded corners", corners)
            edges = [at(x, y) for x, y in [(size // 2, 0), (0, size // 2), (last, size // 2), (size // 2, last)]]
            checks(all(p == MARK_BLUE + (255,) for p in edges), "and its blue tile reaches every edge", edges)
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
