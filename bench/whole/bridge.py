"""The bridge: round trips of a cheap granted command from the page to the shell and back
(`plugin:app|version`, through the page's invoke), against the floor of the same engine: the
same fetch to the custom scheme "ipc", answered at once on the main thread by bare-webview.
Then shell-to-page events: --events emits from the shell (veltar-probe's control channel),
all sent at once; the page checks that each arrives, in order, and the rate is events over
the time from the first emit to the page's report of the last. Runs alternate between veltar
and the floor.

  bench/whole/bridge.py --build build/dev [--runs 3] [--trips 2000] [--events 10000]
"""
import argparse
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common as c  # noqa: E402

h = c.h

# One page-side loop for both: `call` is the round trip. performance.now() is coarse in
# WebKit, so each sample is the mean of `batch` back-to-back trips when its tick is coarse.
TRIPS_JS = """(async () => {
  const call = %(call)s;
  let tick = Infinity;
  for (let i = 0, a = performance.now(); i < 20000 && tick === Infinity; i++) {
    const b = performance.now();
    if (b > a) tick = b - a;
  }
  const batch = tick > 0.02 ? 20 : 1;
  for (let i = 0; i < %(warmup)d; i++) await call();
  const samples = [];
  for (let i = 0; i < %(trips)d; i += batch) {
    const t0 = performance.now();
    for (let j = 0; j < batch; j++) await call();
    samples.push((performance.now() - t0) / batch);
  }
  samples.sort((x, y) => x - y);
  const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
  return { p50: at(0.5), p99: at(0.99), mean: samples.reduce((s, x) => s + x, 0) / samples.length,
           batch, tick, samples: samples.length };
})()"""

VELTAR_CALL = "() => window.__VESSEL__.core.invoke('plugin:app|version')"
FLOOR_CALL = """() => fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'),
  { method: 'POST', body: '{}' }).then((r) => r.text().then((t) => { if (!r.ok) throw t; return JSON.parse(t); }))"""

FLOOR_PAGE = """<!doctype html><meta charset="utf-8"><title>floor</title><script>
(%(trips)s).then((r) => fetch('/__bench/result', { method: 'POST', body: JSON.stringify(r) }),
  (e) => fetch('/__bench/result', { method: 'POST', body: JSON.stringify({ error: String(e) }) }));
</script>"""

LISTEN_JS = """(async () => {
  const s = window.__benchEvents = { next: 0, bad: 0, done: null };
  s.finished = new Promise((resolve) => { s.done = resolve; });
  await window.__VESSEL__.event.listen('bench:tick', (e) => {
    if (e.payload !== s.next) s.bad++;
    s.next++;
    if (s.next === %(count)d) s.done();
  });
  return true;
})()"""

RESULT_JS = """Promise.race([window.__benchEvents.finished,
  new Promise((resolve) => setTimeout(resolve, %(limit)d))]).then(() =>
  ({ received: window.__benchEvents.next, out_of_order: window.__benchEvents.bad }))"""


def veltar_run(config, args):
    launch = c.Launch("probe", start=lambda sandbox: h.Probe(sandbox, config["probe"]))
    probe = launch.program
    try:
        probe.connect()
        if not h.page_ready(probe):
            raise RuntimeError("veltar-probe: the page did not boot")
        time.sleep(args.settle)
        trips = probe.report(TRIPS_JS % {"call": VELTAR_CALL, "warmup": args.warmup, "trips": args.trips},
                             timeout=300)
        if "error" in trips:
            raise RuntimeError(f"veltar round trips: {trips['error']}")
        events = None
        if args.events:
            events = veltar_events(probe, args.events)
        return trips["value"], events
    finally:
        launch.stop()


def veltar_events(probe, count):
    if probe.value(LISTEN_JS % {"count": count}) is not True:
        raise RuntimeError("the page did not listen to bench:tick")
    answers = []

    def read_answers():
        for _ in range(count):
            answers.append(probe.reader.readline().rstrip("\n"))
    reader = threading.Thread(target=read_answers, daemon=True)
    reader.start()
    lines = "".join(f"emit main bench:tick {i}\n" for i in range(count)).encode()
    started = time.monotonic()
    probe.sock.sendall(lines)
    reader.join(120)
    if reader.is_alive() or any(a != "ok" for a in answers):
        raise RuntimeError(f"emits not all answered ok ({len(answers)} answers)")
    seq = probe.start_report(RESULT_JS % {"limit": 60000})
    result = probe.result(seq, timeout=90)
    ended = time.monotonic()
    if "error" in result:
        raise RuntimeError(f"event report: {result['error']}")
    value = result["value"]
    value["per_second"] = value["received"] / (ended - started)
    value["sent"] = count
    return value


def floor_run(config, server, args):
    server.reset()
    launch = c.Launch("floor", lambda sandbox: [config["bare"], "--ipc-floor", server.origin + "/__bench/floor.html"])
    try:
        body = server.wait("result", 300)
        if body is None:
            raise RuntimeError("bare-webview: no floor result\n" + launch.program.stderr()[-1500:])
        result = json.loads(body)
        if "error" in result:
            raise RuntimeError(f"floor: {result['error']}")
        return result
    finally:
        launch.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--trips", type=int, default=2000)
    parser.add_argument("--warmup", type=int, default=200)
    parser.add_argument("--events", type=int, default=10000)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds of idle after the page boots")
    args = parser.parse_args()
    c.under_session_bus()
    config = c.load_config(args.build)
    if not config.get("probe") or not os.path.exists(config["probe"]):
        sys.exit("veltar-probe is missing: build with VELTAR_E2E=ON (target veltar-probe)")
    print(f"machine: {c.machine()}", flush=True)
    floor_page = FLOOR_PAGE % {"trips": TRIPS_JS % {"call": FLOOR_CALL, "warmup": args.warmup, "trips": args.trips}}
    server = c.LoopbackServer(config["page"], config["port"], {"/__bench/floor.html": floor_page})
    rows = []
    try:
        for r in range(args.runs):
            row = {}
            for subject in (("veltar", "floor") if r % 2 == 0 else ("floor", "veltar")):
                if subject == "veltar":
                    row["veltar"], row["events"] = veltar_run(config, args)
                else:
                    row["floor"] = floor_run(config, server, args)
            v, f, e = row["veltar"], row["floor"], row["events"]
            print(f"run {r + 1}: veltar p50 {v['p50']:.3f} ms p99 {v['p99']:.3f} ms | floor p50 {f['p50']:.3f} ms "
                  f"p99 {f['p99']:.3f} ms | samples of {v['batch']} trip(s), tick {v['tick']:.3f} ms"
                  + (f" | events {e['received']}/{e['sent']} in order: {e['out_of_order'] == 0}, "
                     f"{e['per_second']:.0f}/s" if e else ""), flush=True)
            rows.append(row)
    finally:
        server.stop()
    print()
    for key in ("p50", "p99"):
        v = c.summary([row["veltar"][key] for row in rows])
        f = c.summary([row["floor"][key] for row in rows])
        ratios = c.summary([row["veltar"][key] / row["floor"][key] for row in rows if row["floor"][key] > 0])
        ratio_text = f"{ratios['min']:.2f} / {ratios['median']:.2f}" if ratios["n"] else "-"
        print(f"round trip {key}: veltar {v['min']:.3f} / {v['median']:.3f} ms, floor {f['min']:.3f} / "
              f"{f['median']:.3f} ms (min / median over runs); veltar / floor {ratio_text}")
    if args.events:
        rates = c.summary([row["events"]["per_second"] for row in rows])
        lost = sum(row["events"]["sent"] - row["events"]["received"] for row in rows)
        disorder = sum(row["events"]["out_of_order"] for row in rows)
        print(f"shell-to-page events: {rates['min']:.0f} / {rates['median']:.0f} per second (min / median), "
              f"{lost} lost, {disorder} out of order")


if __name__ == "__main__":
    main()
