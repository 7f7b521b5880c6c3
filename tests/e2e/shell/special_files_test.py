"""settings.json or .window-state.json that is not a regular file, as the shipped program meets
it at start: a FIFO (which blocks a reader that waits for a writer) or a link to /dev/zero
(which never ends). The program starts with its defaults, its window appears, its tray answers
and quits it with 0; the name is moved aside as it was, with a line on standard error, and the
program's own file takes its place.

Usage: special_files_test.py --program build/<preset>/src/main/veltar --default-server URL
(under dbus-run-session; the harness starts its own Xvfb; one fresh profile per case)
"""
import json
import os
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

QUIT = 6  # the tray menu's last entry
MENU = ["显示主窗口", "-", "在线", "忙碌", "离线", "-", "退出"]


def fifo(path):
    os.mkfifo(path, 0o600)


def link_to_dev_zero(path):
    os.symlink("/dev/zero", path)


def is_fifo(path):
    return stat.S_ISFIFO(os.lstat(path).st_mode)


def links_to_dev_zero(path):
    return os.path.islink(path) and os.readlink(path) == "/dev/zero"


def settings_file(sandbox):
    return sandbox.settings_file


def window_state_file(sandbox):
    return os.path.join(sandbox.env["XDG_CONFIG_HOME"], h.IDENTIFIER, ".window-state.json")


# (what, where the file is, how it is made, what the kept copy must be)
CASES = [
    ("settings.json as a FIFO", settings_file, fifo, is_fifo),
    ("settings.json as a link to /dev/zero", settings_file, link_to_dev_zero, links_to_dev_zero),
    (".window-state.json as a FIFO", window_state_file, fifo, is_fifo),
    (".window-state.json as a link to /dev/zero", window_state_file, link_to_dev_zero, links_to_dev_zero),
]


def parsed(path):
    """The file's JSON when it is a regular file that holds some, else None (never opens a FIFO)."""
    try:
        if not stat.S_ISREG(os.lstat(path).st_mode):
            return None
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def kept_copies(path):
    folder, name = os.path.split(path)
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.startswith(name + ".broken-"))


def tray_menu(item):
    """The menu's labels as the tray host reads them, or the error of a tray that does not answer."""
    from gi.repository import GLib
    try:
        return [label for label, _ in item.entries()]
    except GLib.Error as error:
        return error.message


def run_case(args, check, n, what, where, make, kept_as):
    sandbox = h.Sandbox(f"special-files-{n}")
    try:
        path = where(sandbox)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        make(path)
        program = h.start_program(sandbox, args.program)
        window = h.wait_window(timeout=60, pid=program.pid)
        if not check(window is not None, f"{what}: the window appears", program.stderr()[-500:]):
            return
        item = h.TrayItem.find(program.pid)
        if not check(item is not None, f"{what}: the tray item is on the bus"):
            return
        menu = tray_menu(item)
        if not check(menu == MENU, f"{what}: the tray answers with its menu", menu):
            return
        # The page's boot copy stores the built-in address in a store that started empty.
        default = args.default_server.rstrip("/")
        if where is settings_file:
            check(h.wait_until(lambda: parsed(path) == {"server_addr": default}, 30),
                  f"{what}: the store starts empty and the page's first save writes a file of its own",
                  parsed(path))
        item.click_entry(QUIT)
        code = program.wait(20)
        if not check(code == 0, f"{what}: quit from the tray ends the program with 0", (code, program.stderr()[-500:])):
            return

        kept = kept_copies(path)
        check(len(kept) == 1 and kept_as(kept[0]), f"{what}: the name is moved aside as it was", kept)
        if kept:
            line = f"{path} is not a regular file: kept as {kept[0]} before writing it anew"
            check(line in program.stderr().splitlines(), f"{what}: standard error says so", program.stderr()[-800:])
        saved = parsed(path)
        if where is settings_file:
            check(saved == {"server_addr": default}, f"{what}: settings.json is the program's own file", saved)
        else:
            check(isinstance(saved, dict) and "width" in saved.get("main", {}),
                  f"{what}: the exit writes the window state of main in its place", saved)
    finally:
        sandbox.close()


def test(args, sandbox, check):
    for n, case in enumerate(CASES):
        run_case(args, check, n, *case)


if __name__ == "__main__":
    sys.exit(h.main(test, "special-files"))
