"""Self-update in the program as shipped (built with the tests' update key), observed from
outside: the first scheduled check reaches the stand-in service about 30 s after the start,
the installer it names is downloaded and verified, the page asks the user, and its OK starts
the installer with --passive --restart --update --args and the program's own arguments; the
program then ends with 0 after saving the settings store and the window state, and its tray
item leaves the bus.

This test waits for the scheduled check, so it runs for about a minute.

Usage: update_install_test.py --program build/<preset>/tests/e2e/veltar-test-key
       --update-key build/<preset>/tests/e2e/update-key
(under dbus-run-session; the harness starts its own Xvfb)
"""
import json
import os
import stat
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

LATEST = "/api/desktop/latest"
ARGS = ["--from-test", "two words"]
OK_BLUE = (0x25, 0x63, 0xEB)  # the primary button; everything behind the question is dimmed


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (FileNotFoundError, ValueError):
        return None


def test(args, sandbox, check):
    key = h.UpdateKey(args.update_key)
    t = h.catalogue()
    service = h.StandInService(sandbox, https=True)
    record = sandbox.path("installer-ran")
    installer = h.recording_installer(record)
    url = service.put_installer("installer.run", installer)
    service.set_release({"answer": h.release_answer("1.0.4", url, key.sign(installer))})
    if not check(h.WindowManager(sandbox).ready, "openbox runs on the test's display"):
        return

    sandbox.write_settings({"server_addr": service.url})
    window_state = os.path.join(sandbox.env["XDG_CONFIG_HOME"], h.IDENTIFIER, ".window-state.json")

    started = time.time()
    program = h.start_program(sandbox, args.program, extra_env=service.client_env, args=ARGS)
    window = h.wait_window(timeout=60, pid=program.pid)
    if not check(window is not None, "the window main appears", program.stderr()[-500:]):
        return
    item = h.TrayItem.find(program.pid)
    check(item, "the tray item is on the session bus", h.bus_names(h.session_bus()))
    # Somewhere of the user's own, for the window state written at the exit.
    h.run(["xdotool", "windowmove", str(window), "140", "90"], timeout=10)

    # The scheduled check: one request about 30 s after the start, then the download.
    asked = h.wait_until(lambda: service.log(LATEST), 75, 0.5)
    if not check(asked, "the first scheduled check reaches the service", program.stderr()[-500:]):
        return
    after = asked[0]["time"] - started
    check(30 <= after <= 45, "it comes between 30 and 45 s after the start", round(after, 1))
    check(asked[0]["query"] == {"platform": "linux", "arch": "x86_64", "version": "1.0.3"}
          and asked[0]["headers"].get("Accept") == "application/json",
          "it asks for linux, x86_64 and the running version, accepting JSON", asked[0])
    fetched = h.wait_until(lambda: service.log("/releases/installer.run"), 30)
    check(fetched and fetched[0]["status"] == 200 and fetched[0]["headers"].get("Accept") == "application/octet-stream",
          "the installer is downloaded", fetched)

    # The page's question, as the user sees it.
    wanted = t["dsk.updateReady"].replace("{v}", "1.0.4")
    shown, text = h.wait_page_text(wanted, 30)
    check(shown and "notes of 1.0.4" in text and t["dsk.restartNow"] in text and t["dsk.later"] in text,
          "the page asks to restart for 1.0.4 with the notes, restart and later", text)
    check(len(service.log(LATEST)) == 1, "the scheduled check ran once", len(service.log(LATEST)))

    # What the exit must write: the store again (a new file) and the window's placement.
    before = os.stat(sandbox.settings_file)
    check(not os.path.exists(window_state), "no window state is written before the exit")
    # The button where two looks in a row find it, on a page dimmed behind the question: a
    # window being repainted can show the page without the question for a moment.
    seen = [None]

    def button():
        image = h.WindowImage(window)
        corners = (image.pixel(4, 4), image.pixel(image.width - 5, image.height - 5))
        dimmed = all(max(pixel) < 160 for pixel in corners)
        box, seen[0] = seen[0], image.colour_box(OK_BLUE) if dimmed else None
        return box if box and box == seen[0] else None
    box = h.wait_until(button, 30, 0.2)
    if not check(box, "the restart button is on the screen"):
        return
    x0, y0, x1, y1 = box
    h.click_at(window, (x0 + x1) // 2, (y0 + y1) // 2)

    code = program.wait(30)
    check(code == 0, "after OK the program ends with exit code 0", (code, program.stderr()[-800:]))
    ran = h.wait_until(lambda: h.read_record(record), 30)
    check(ran and ran[1:] == ["--passive", "--restart", "--update", "--args", *ARGS],
          "the installer gets --passive --restart --update --args and the program's arguments", ran)
    folders = h.update_folders(sandbox)
    check(ran and len(folders) == 1 and ran[0] == os.path.join(folders[0], "installer.run")
          and stat.S_IMODE(os.stat(folders[0]).st_mode) == 0o700,
          "it ran from a fresh private folder under TMPDIR", (ran, folders))

    after_exit = os.stat(sandbox.settings_file)
    check(after_exit.st_ino != before.st_ino and read_json(sandbox.settings_file) == {"server_addr": service.url},
          "the settings store was saved at the exit, with its members", read_json(sandbox.settings_file))
    placement = (read_json(window_state) or {}).get("main")
    check(placement and (placement.get("x"), placement.get("y"), placement.get("width"), placement.get("height"))
          == (140, 90, 1440, 900), "the window state of main was saved at the exit, where the user left it",
          read_json(window_state))
    check(not h.TrayItem.names(program.pid), "the tray item is gone from the bus", h.bus_names(h.session_bus()))


if __name__ == "__main__":
    sys.exit(h.main(test, "update-install"))
