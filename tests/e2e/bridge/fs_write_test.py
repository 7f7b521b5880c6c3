"""File writes from the page against hostile files, end to end: a link planted by another
user in a sticky folder that anyone may write to, a folder and a link out exchanged while the
page writes, a setuid mode, a full disk, and a path of a megabyte.

Usage: fs_write_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
                        [--without-openat2 build/<preset>/tests/e2e/bridge/without-openat2]
(under dbus-run-session, as root: other users' files are made with chown and the full disk is
a tmpfs of 1 MB mounted for the test). With --without-openat2 the probe runs where every
openat2 call fails with EPERM, so the program opens name by name.

$TEMP is the sandbox's own temporary folder (as /tmp would be); "outside" is a folder beside
the user's folders, in none of the five that the page may write to.
"""
import errno
import json
import os
import pwd
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

V = "window.__VESSEL__"
RACE_WRITES = 2000

OPENAT2_ERRNO = ("import ctypes; libc = ctypes.CDLL(None, use_errno=True); "
                 "libc.syscall(437, -100, b'/', None, 0); print(ctypes.get_errno())")


def nobody():
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def page_write(probe, path, data_js="new TextEncoder().encode('written by the page\\n')", options=None, timeout=20):
    """The page's writeFile: {} on success, {"error": text} when it was refused."""
    extra = f", {json.dumps(options)}" if options is not None else ""
    result = probe.report(f"{V}.fs.writeFile({json.dumps(path)}, {data_js}{extra}).then(() => 'ok')", timeout)
    return {} if result.get("value") == "ok" else result


# ---------------------------------------------------------------------------- a planted link

def planted_link(probe, sandbox, check):
    home, temp = sandbox.env["HOME"], sandbox.env["TMPDIR"]
    shared = os.path.join(temp, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    # Links of another user there: to the user's own shell start-up file (inside the user's
    # folders, so only the link rule refuses it) and to a file outside them.
    bashrc, elsewhere = os.path.join(home, ".bashrc"), sandbox.path("elsewhere", "notes.txt")
    os.makedirs(os.path.dirname(elsewhere))
    for target, name in ((bashrc, "export.csv"), (elsewhere, "report.csv")):
        write_bytes(target, b"# the user's own\n")
        planted = os.path.join(shared, name)
        os.symlink(target, planted)
        os.lchown(planted, *nobody())
        result = page_write(probe, planted)
        what = f"a page write to a link that another user planted in a sticky folder anyone may write to ({name} -> {target})"
        check(result.get("error") == f"forbidden path: {planted}", f"{what} is refused", result)
        check(read_bytes(target) == b"# the user's own\n", f"{what}: the file it points to is untouched")
        check(os.path.islink(planted) and os.readlink(planted) == target, f"{what}: the link stays as it was")

    # The same folder with a link of the user's own: followed, as the kernel's rule has it.
    documents = os.path.join(home, "Documents")
    os.makedirs(documents, exist_ok=True)
    mine, target = os.path.join(shared, "mine.csv"), os.path.join(documents, "mine.csv")
    os.symlink(target, mine)
    result = page_write(probe, mine)
    check(result == {} and os.path.exists(target) and read_bytes(target) == b"written by the page\n",
          "a link of the user's own in that folder is followed to its file", result)


# ---------------------------------------------------------------------------- the rename race

SWAPPER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b, stop = (os.fsencode(x) for x in sys.argv[1:4])
RENAME_EXCHANGE = 2
swaps = 0
while not os.path.exists(stop):
    for _ in range(200):
        if libc.renameat2(-100, a, -100, b, RENAME_EXCHANGE) == 0:
            swaps += 1
print(swaps, flush=True)
"""


class Swapper:
    """Another process that exchanges two names (renameat2 with RENAME_EXCHANGE) in a loop."""

    def __init__(self, sandbox, a, b):
        self.stop_path = sandbox.path("swapper.stop")
        self.proc = subprocess.Popen([sys.executable, "-c", SWAPPER, a, b, self.stop_path],
                                     stdout=subprocess.PIPE, text=True)
        self.swaps = None
        sandbox.own(self)

    def stop(self):
        """How many exchanges it made."""
        if self.swaps is None:
            open(self.stop_path, "w").close()
            try:
                out, _ = self.proc.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                out, _ = self.proc.communicate()
            self.swaps = int(out.strip() or 0)
        return self.swaps


RACE = """(async () => {
  const folder = %s, writes = %d, lanes = 4;
  let written = 0, refused = 0;
  const samples = new Set();
  const lane = async (first) => {
    for (let i = first; i < writes; i += lanes) {
      try {
        await %s.fs.writeFile(folder + '/f' + i, new Uint8Array([120]));
        written++;
      } catch (e) {
        refused++;
        samples.add(String(e && e.message !== undefined ? e.message : e).replace(/f[0-9]+$/, 'f<n>'));
      }
    }
  };
  await Promise.all(Array.from({length: lanes}, (_, k) => lane(k)));
  return {written, refused, samples: [...samples].slice(0, 5)};
})()"""


def rename_race(probe, sandbox, check):
    home = sandbox.env["HOME"]
    folder, other, outside = os.path.join(home, "race"), os.path.join(home, "race-other"), sandbox.path("outside")
    os.mkdir(folder)
    os.mkdir(outside)
    os.symlink(outside, other)
    swapper = Swapper(sandbox, folder, other)
    if not check(h.wait_until(lambda: os.path.islink(folder), 10), "the folder and the link out are being exchanged"):
        return
    started = time.monotonic()
    result = probe.report(RACE % (json.dumps(folder), RACE_WRITES, V), 150)
    seconds = time.monotonic() - started
    swaps = swapper.stop()
    value = result.get("value") or {}
    written, refused = value.get("written", 0), value.get("refused", 0)
    print(f"     ({written} written, {refused} refused in {seconds:.1f} s; {swaps} exchanges; "
          f"refusals such as {value.get('samples')})")
    check(written + refused == RACE_WRITES, f"all {RACE_WRITES} page writes were answered", result)
    check(os.listdir(outside) == [], f"none of the {RACE_WRITES} writes landed outside the user's folders",
          len(os.listdir(outside)))
    real = other if os.path.islink(folder) else folder
    check(len(os.listdir(real)) == written, "every write that succeeded is in the real folder",
          (len(os.listdir(real)), written))
    check(swaps > 0 and written > 0 and refused > 0,
          "the race was live: some writes landed, some met the link and were refused", (swaps, written, refused))


# ---------------------------------------------------------------------------- modes

def setuid_mode(probe, sandbox, check):
    home = sandbox.env["HOME"]
    written, opened = os.path.join(home, "tool.sh"), os.path.join(home, "opened.sh")
    result = page_write(probe, written, "new TextEncoder().encode('#!/bin/sh\\n')", {"mode": 0o4755})
    mode = os.stat(written).st_mode if os.path.exists(written) else 0
    check(result == {} and mode & 0o7777 == 0o755 & ~current_umask(),
          "a file the page writes with a setuid mode has its permissions without the setuid bit", (result, oct(mode)))
    result = probe.report(f"{V}.fs.open({json.dumps(opened)}, {{write: true, create: true, mode: 0o6777}})"
                          f".then((f) => f.write(new Uint8Array([35])))")
    mode = os.stat(opened).st_mode if os.path.exists(opened) else 0
    check("error" not in result and mode and not mode & 0o7000,
          "a file the page opens with setuid and setgid asked has neither", (result, oct(mode)))


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# ---------------------------------------------------------------------------- a full disk

class Mount:
    def __init__(self, sandbox, folder):
        self.folder = folder
        sandbox.own(self)

    def stop(self):
        subprocess.run(["umount", "-l", self.folder], capture_output=True, timeout=20)


def full_disk(probe, sandbox, check):
    full = os.path.join(sandbox.env["HOME"], "full")
    os.mkdir(full)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", full],
                             capture_output=True, text=True, timeout=20)
    if not check(mounted.returncode == 0, "a tmpfs of 1 MB is mounted for the full disk (this needs root)",
                 mounted.stderr.strip()):
        return
    Mount(sandbox, full)
    path = os.path.join(full, "report.bin")
    old = os.urandom(300 * 1024)
    write_bytes(path, old)
    result = page_write(probe, path, f"new Uint8Array({1536 * 1024}).fill(7)", timeout=60)
    check(result.get("error") == f"cannot write {path}: {os.strerror(errno.ENOSPC)}",
          "a write of 1.5 MB there fails with the full disk", result)
    check(read_bytes(path) == old, "the old file keeps its whole content")
    check(os.listdir(full) == ["report.bin"], "nothing is left beside it", os.listdir(full))


# ---------------------------------------------------------------------------- a path of 1 MB

HUGE = """(async () => {
  const path = %s + '/a'.repeat(512 * 1024);
  const timed = async (write) => {
    const start = performance.now();
    try { await write(); return {ms: performance.now() - start, error: null}; }
    catch (e) { return {ms: performance.now() - start, error: String(e && e.message !== undefined ? e.message : e)}; }
  };
  const huge = () => timed(() => %s.fs.writeFile(path, new Uint8Array([1])));
  const first = await huge();
  const eight = Array.from({length: 8}, huge);
  const small = await timed(() => %s.fs.writeFile(%s, new Uint8Array([1])));
  const all = await Promise.all(eight);
  const refused = (r) => r.error === 'forbidden path: ' + path;
  return {length: path.length, first: {ms: first.ms, refused: refused(first)},
          eight: {ms: Math.max(...all.map((r) => r.ms)), refused: all.every(refused)},
          small: {ms: small.ms, ok: small.error === null}};
})()"""


def huge_path(probe, sandbox, check):
    home = sandbox.env["HOME"]
    small = os.path.join(home, "small.txt")
    result = probe.report(HUGE % (json.dumps(home), V, V, json.dumps(small)), 60)
    value = result.get("value") or {}
    first, eight, other = value.get("first", {}), value.get("eight", {}), value.get("small", {})
    print(f"     (a path of {value.get('length')} bytes: refused in {first.get('ms', 0):.0f} ms; "
          f"eight at once in {eight.get('ms', 0):.0f} ms; a small write beside them in {other.get('ms', 0):.0f} ms)")
    # Generous bounds, about hanging: the check alone took 14 s, and eight of them held every
    # other call as long. What remains is carrying a megabyte each way through the engine
    # (a few hundred milliseconds a call here, one call after the other).
    check(first.get("refused") and first["ms"] < 5000, "a path of 1 MB is refused within 5 s", result)
    check(eight.get("refused") and eight["ms"] < 10000 and other.get("ok") and other["ms"] < 10000,
          "eight of them at once are all refused, and a small write beside them is answered, within 10 s", result)


def test(args, sandbox, check):
    launcher = ()
    if args.without_openat2:
        launcher = (args.without_openat2, "EPERM")
        seen = h.run([*launcher, "/usr/bin/python3", "-c", OPENAT2_ERRNO], 20).strip()
        if not check(seen == str(errno.EPERM), "under without-openat2 every openat2 call fails with EPERM", seen):
            return
    probe = h.Probe(sandbox, args.program, launcher=launcher).connect()
    if not check(h.page_ready(probe), "the web client boots in the probe's window"):
        return
    planted_link(probe, sandbox, check)
    rename_race(probe, sandbox, check)
    setuid_mode(probe, sandbox, check)
    full_disk(probe, sandbox, check)
    huge_path(probe, sandbox, check)
    check(probe.exit(0) == 0, "the program quits with status 0 after all of them", probe.stderr()[-500:])


if __name__ == "__main__":
    sys.exit(h.main(test, "fs-write", extra=[("--without-openat2", "")]))
