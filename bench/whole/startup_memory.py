"""Start-up time and memory of veltar against two anchors on the same web client: a bare GTK 3
+ WebKitGTK window (bare-webview) and Debian's Chromium in app mode, both served the page over
loopback http. Each launch gets fresh HOME/XDG folders and profile and an Xvfb of its own; the
three are started in turn, round after round, so that load on the machine falls on all alike.

Ready is the first drawn screen: the benchmark build of the page reports it to the loopback
server (see make_bench_page.py); start-up is the time from the launch to that report. Memory
is PSS summed over the program's process tree after --idle seconds from ready (and, since PSS
falls when other programs on the machine map the same libraries, the tree's memory "alone":
private pages plus each shared object once); with
--anon-after 60 also the proportional anonymous memory a minute after ready.

  bench/whole/startup_memory.py --build build/dev [--runs 7] [--idle 4] [--anon-after 60]
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common as c  # noqa: E402

SUBJECTS = ("veltar", "bare", "chromium")


def argv_for(subject, config, url):
    if subject == "veltar":
        return lambda sandbox: [config["veltar"]]
    if subject == "bare":
        return lambda sandbox: [config["bare"], url]
    return lambda sandbox: c.chromium_argv(url, sandbox)


def measure(subject, config, server, args):
    server.reset()
    env = dict(args.veltar_env) if subject == "veltar" else {}
    launch = c.Launch(subject, argv_for(subject, config, server.origin + "/"), env=env)
    try:
        ready = server.wait("ready", args.timeout)
        if ready is None:
            tail = launch.program.stderr()[-1500:]
            raise RuntimeError(f"{subject}: no ready report in {args.timeout} s\n{tail}")
        result = {"startup_ms": (ready - launch.started) * 1000}
        time.sleep(max(0.0, ready + args.idle - time.monotonic()))
        result.update(c.tree_memory(launch.program.pid))
        if args.anon_after:
            time.sleep(max(0.0, ready + args.anon_after - time.monotonic()))
            result["anon_later_mb"] = c.tree_memory(launch.program.pid)["anon_mb"]
        return result
    finally:
        launch.stop()


def env_pair(text):
    name, sep, value = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"{text!r} is not NAME=VALUE")
    return name, value


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=1, help="untimed rounds first (disk cache)")
    parser.add_argument("--idle", type=float, default=4.0)
    parser.add_argument("--anon-after", type=float, default=0.0)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--subjects", default=",".join(SUBJECTS))
    parser.add_argument("--json", help="also write every launch's numbers to this file")
    parser.add_argument("--verbose", action="store_true", help="PSS of each process of every launch")
    parser.add_argument("--veltar-env", action="append", default=[], type=env_pair, metavar="NAME=VALUE",
                        help="set in veltar's environment only, to try an engine setting against the anchors")
    args = parser.parse_args()
    c.under_session_bus()
    config = c.load_config(args.build)
    subjects = [s for s in args.subjects.split(",") if s]
    print(f"machine: {c.machine()}", flush=True)
    if args.veltar_env:
        print("veltar's environment adds " + " ".join(f"{k}={v}" for k, v in args.veltar_env), flush=True)
    server = c.LoopbackServer(config["page"], config["port"])
    rounds = []
    try:
        for r in range(args.warmup + args.runs):
            order = subjects[r % len(subjects):] + subjects[:r % len(subjects)]
            row = {}
            for subject in order:
                row[subject] = measure(subject, config, server, args)
            label = "warm-up" if r < args.warmup else f"round {r - args.warmup + 1}"
            print(label + ": " + "  ".join(
                f"{s} {row[s]['startup_ms']:.0f} ms {row[s]['pss_mb']:.1f} MB PSS {row[s]['alone_mb']:.1f} MB alone "
                f"({row[s]['processes']} proc)"
                for s in subjects), flush=True)
            if args.verbose:
                for s in subjects:
                    print(f"    {s}: " + ", ".join(f"{k} {v} MB" for k, v in row[s]["by_process"].items()), flush=True)
            if r >= args.warmup:
                rounds.append(row)
    finally:
        server.stop()

    def column(subject, key):
        return [row[subject].get(key) for row in rounds]

    print()
    print(f"{'':10} {'start-up ms min/median':>24} {'PSS MB min/median':>20} {'alone MB min/median':>20} "
          f"{'anon MB later':>14} {'processes':>9}")
    for s in subjects:
        t, p, a = c.summary(column(s, "startup_ms")), c.summary(column(s, "pss_mb")), c.summary(column(s, "anon_later_mb"))
        u = c.summary(column(s, "alone_mb"))
        later = f"{a['median']:.1f}" if a["median"] is not None else "-"
        print(f"{s:10} {t['min']:11.0f} /{t['median']:9.0f}  {p['min']:9.1f} /{p['median']:8.1f}  {u['min']:9.1f} /"
              f"{u['median']:8.1f} {later:>14} {rounds[-1][s]['processes']:>9}")
    if "veltar" in subjects:
        print("\nratios of veltar to each anchor, taken within each round (min / median over rounds):")
        for anchor in (s for s in subjects if s != "veltar"):
            for key, name in (("startup_ms", "start-up"), ("pss_mb", "PSS"), ("alone_mb", "alone"),
                              ("anon_later_mb", "anon later")):
                values = [ratio(row["veltar"].get(key), row[anchor].get(key)) for row in rounds]
                sm = c.summary(values)
                if sm["n"]:
                    print(f"  {name:10} veltar / {anchor:8} {sm['min']:.3f} / {sm['median']:.3f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": c.machine(), "rounds": rounds}, f, indent=1)


if __name__ == "__main__":
    main()
