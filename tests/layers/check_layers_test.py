#!/usr/bin/env python3
"""check_layers.py on small trees: what it must refuse and what it must let through."""
import contextlib
import io
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# (file under src/, the line it holds, whether the check must refuse it)
CASES = [
    ("shared/a.cpp", '#include "context/app_context.hpp"', False),
    ("context/a.cpp", '#include "shared/window.hpp"', True),
    ("tray/a.cpp", '#include "update/updater.hpp"', True),
    ("tray/a.cpp", '#include "main/shell.hpp"', True),
    ("main/main.cpp", '#include "platform/linux/backend.hpp"', False),
    ("main/shell.cpp", '#include "platform/headless/headless_backend.hpp"', False),
    ("shared/a.cpp", '#include "platform/linux/backend.hpp"', True),
    ("tray/a.cpp", '#include "platform/headless/headless_backend.hpp"', True),
    ("update/a.hpp", '  #  include "platform/linux/backend.hpp"', True),
    ("shared/a.cpp", '#include "platform/builder.hpp"', False),
    ("extra/a.cpp", '#include "platform/app.hpp"', True),
]


def refused(path, line):
    with tempfile.TemporaryDirectory() as src:
        os.makedirs(os.path.join(src, os.path.dirname(path)))
        with open(os.path.join(src, path), "w") as f:
            f.write(line + "\n")
        with contextlib.redirect_stdout(io.StringIO()):
            return check_layers.main(src) != 0


def main():
    failed = 0
    for path, line, expected in CASES:
        got = refused(path, line)
        ok = got == expected
        failed += not ok
        print(("ok   " if ok else "FAIL ") + f"{path}: {line.strip()} -> {'refused' if got else 'allowed'}")
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
