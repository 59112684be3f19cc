#!/usr/bin/env python3
"""Whole-process cost of the running clock, side by side with xclock.

Starts one Xvfb, then
  1. start-up: for xclock and for the app on a store with no alarms, 1,000 and
     10,000 alarms, the time from exec to the window being mapped and to its
     first paint (x11_startup, the median of --runs runs taking turns, each
     on a fresh copy of the store, written to disk first, with nothing of
     the runs before it still running);
  2. steady state: xclock -digital -update 1 and the app's faces (LCD, LCD
     under the first-run alert, flip, LCD with 10,000 alarms) all running at
     once for --seconds; CPU from the threads' schedstat, context switches
     and wake-ups per second, resident memory and threads at the end, and the
     ratio to xclock.

--pin-server keeps Xvfb on CPU 0 and everything else on the other CPUs. On
a virtual machine whose CPUs share no cache, the scheduler wakes the X server
on the CPU of the client that just wrote to it; where a switch between
processes also empties the TLB (no PCID), every client's next tick then runs
cold, which weighs on a large process far more than on xclock. Pinned, the
figures are what a machine with a shared cache shows.

--pairs measures the steady state as a user runs the clock: each face alone
beside an xclock of its own, --runs pairs of each taking turns. All at once,
four faces and xclock wake in the same millisecond and queue at the one X
server, which no single clock on a desktop does.

Usage: bench/process/measure_process.py BUILD_DIR [--seconds 60] [--runs 5]
       [--copies 1] [--threads] [--syscalls] [--pin-server] [--pairs]
Needs Xvfb and xclock (Debian: xvfb x11-apps; scripts/deps.sh measure), and
strace for --syscalls.
"""

import argparse
import datetime
import os
import random
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

STORE = "AlarmClockApp.sqlite"


def die(msg):
    sys.exit("measure_process: " + msg)


# ---------------------------------------------------------------- /proc

def tasks(pid):
    """tid -> (name, cpu ns, run count, context switches)"""
    out = {}
    base = f"/proc/{pid}/task"
    try:
        tids = os.listdir(base)
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"{base}/{tid}/schedstat") as f:
                ns, _wait, runs = (int(x) for x in f.read().split())
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            ctx = 0
            with open(f"{base}/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        ctx += int(line.split()[1])
        except (OSError, ValueError):
            continue
        out[int(tid)] = (name, ns, runs, ctx)
    return out


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def delta(before, after):
    """Per thread alive at the end: (name, cpu s, runs, ctx) since before."""
    rows = []
    for tid, (name, ns, runs, ctx) in after.items():
        _, ns0, runs0, ctx0 = before.get(tid, (name, 0, 0, 0))
        rows.append((name, (ns - ns0) / 1e9, runs - runs0, ctx - ctx0))
    return rows


# ---------------------------------------------------------------- stores

def seed_store(app, where):
    """A store after its first launch, with the rating prompt out of the way."""
    os.makedirs(where)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subprocess.run([app, "--data-dir", where, "--screenshot", os.path.join(where, "seed.png")],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)
    os.remove(os.path.join(where, "seed.png"))
    with sqlite3.connect(os.path.join(where, STORE)) as db:
        db.execute("UPDATE Settings SET Value = '100' WHERE Key = 'SETTING_APP_RUN_COUNT'")


def set_setting(where, key, value):
    with sqlite3.connect(os.path.join(where, STORE)) as db:
        db.execute("UPDATE Settings SET Value = ? WHERE Key = ?", (value, key))


def add_alarms(where, n):
    """n enabled alarms, repeating and one-time, none due in the next 30
    minutes, saved now (so none counts as rung while the app was away)."""
    rnd = random.Random(16)
    now = datetime.datetime.now()
    saved = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")
    repeats = ["0000000", "1111100", "1111111", "0000011", "1010100"]
    rows = []
    for i in range(n):
        t = now + datetime.timedelta(minutes=30 + rnd.randrange(22 * 60))
        rows.append((i + 1, 1, f"Alarm {i + 1}", t.strftime("%H:%M:00"), rnd.choice(repeats), "Classic", "", 1, 0.8, 0,
                     0, -1, 10, 0, None, None, saved, -1, 5, 0))
    with sqlite3.connect(os.path.join(where, STORE)) as db:
        db.executemany(
            'INSERT INTO Alarm ("ID", "IsEnabled", "Name", "Time", "RepeatDays", "Sound", "Music", "SelectedSoundType",'
            ' "Volume", "ShouldVibrate", "ShuffleiPodMusic", "SoundFadeInMins", "SnoozeMins", "SnoozeCounter",'
            ' "LastSnoozeDateTime", "LastRungDateTime", "LastSaveDateTime", "AutoSnoozeSecs", "AutoSnoozeTotalTimes",'
            ' "AutoSnoozeExecutedTimes") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', rows)


class Stores:
    def __init__(self, app, root):
        self.root = root
        self.count = 0
        self.templates = {"first run": os.path.join(root, "t-first")}
        os.makedirs(self.templates["first run"])
        seeded = os.path.join(root, "t-seeded")
        seed_store(app, seeded)
        self.templates["no alarms"] = seeded
        flip = os.path.join(root, "t-flip")
        shutil.copytree(seeded, flip)
        set_setting(flip, "SETTING_CLOCK_CURRENT_CLOCK_TYPE", "CLOCK_TYPE_FLIP")
        self.templates["flip"] = flip
        for n in (1000, 10000):
            d = os.path.join(root, f"t-{n}")
            shutil.copytree(seeded, d)
            add_alarms(d, n)
            self.templates[f"{n:,} alarms"] = d

    def fresh(self, name):
        self.count += 1
        d = os.path.join(self.root, f"run-{self.count}")
        shutil.copytree(self.templates[name], d)
        # A store just copied is still in the page cache, unwritten: the
        # app's first save would pay for writing all of it to disk, more the
        # larger the store, which no real launch does.
        os.sync()
        return d


def become_subreaper():
    """Notifiers start detached, so they outlive the app that started them:
    as a subreaper this script inherits them, and can end exactly those it
    caused, by process ID, and never a person's own clock beside it."""
    import ctypes
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        die("cannot become a child subreaper: " + os.strerror(ctypes.get_errno()))


def own_notifiers(data_dir=None):
    """Process IDs of the notifiers among this script's children (those that
    started detached end up here), of data_dir or of any."""
    pids = []
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for pid in children:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if b"--notifier" not in argv:
                continue
            if data_dir is None or os.fsencode(data_dir) in argv:
                pids.append(pid)
    return pids


def stop_notifiers(data_dir=None):
    """An app closed with alarms hands them to a notifier of its own, which
    then loads them all: the next start must not run beside it."""
    pids = own_notifiers(data_dir)
    for pid in pids:
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 5
    for pid in pids:
        while True:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                break
            time.sleep(0.01)


# ---------------------------------------------------------------- runs

def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-br", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            die("Xvfb did not start")
        number += chunk
    os.close(r)
    return xvfb, ":" + number.decode().strip()


def pin_server(xvfb):
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        die("--pin-server needs two CPUs or more")
    for tid in os.listdir(f"/proc/{xvfb.pid}/task"):
        os.sched_setaffinity(int(tid), {cpus[0]})
    # Every client started from here on inherits the rest.
    os.sched_setaffinity(0, set(cpus[1:]))
    return f"Xvfb on CPU {cpus[0]}, the rest on CPUs {','.join(map(str, cpus[1:]))}"


def startup_times(helper, starts, env, runs):
    """starts: name -> (command, make_dir or None). The starts take turns,
    run after run, so that a machine getting slower or faster meanwhile
    weighs on each of them alike. Medians of (mapped, painted) by name."""
    times = {name: ([], []) for name in starts}
    for _ in range(runs):
        for name, (cmd, make_dir) in starts.items():
            data_dir = make_dir() if make_dir else None
            full = cmd + (["--data-dir", data_dir] if data_dir else [])
            out = subprocess.run([helper, "-t", "30000", "--"] + full, env=env, capture_output=True, text=True, timeout=60)
            if data_dir:
                stop_notifiers(data_dir)
            if out.returncode != 0:
                die(f"start-up run failed: {' '.join(full)}\n{out.stderr[-2000:]}")
            fields = dict(kv.split("=") for kv in out.stdout.split())
            times[name][0].append(float(fields["mapped_ms"]))
            times[name][1].append(float(fields["paint_ms"]))
    return {name: (statistics.median(m), statistics.median(p)) for name, (m, p) in times.items()}


STAT_CALLS = "%stat,%fstat,%lstat"
SPAWN_CALLS = ("clone", "clone3", "fork", "vfork")


def syscall_counts(app, data_dir, env, seconds=4.0):
    """stat-family calls and writes of the app's own threads, from exec until
    it has exited after a SIGTERM at `seconds`. The notifier it starts as it
    closes is traced too (strace -f follows forks and threads alike): its
    calls are left out, and strace is detached once the app is gone."""
    out = os.path.join(data_dir, "strace.txt")
    p = subprocess.Popen(["strace", "-f", "-o", out, "-e", f"trace={STAT_CALLS},write,{','.join(SPAWN_CALLS)}",
                          app, "--data-dir", data_dir], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    try:
        with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
            app_pid = int(f.read().split()[0])
    except (OSError, IndexError, ValueError):
        p.kill()
        p.wait()
        die("strace did not start the app")
    os.kill(app_pid, signal.SIGTERM)
    # Traced, closing with 10,000 alarms takes many times its usual time.
    deadline = time.monotonic() + 300
    while not app_exited(out, app_pid):
        if time.monotonic() > deadline:
            p.kill()
            p.wait()
            die("the traced app did not exit within 300 s of SIGTERM")
        time.sleep(0.2)
    # strace detaches from what it still follows (the notifier) on SIGINT.
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    with open(out) as f:
        return count_app_calls(f, app_pid)


def app_exited(trace_path, app_pid):
    # strace pads the process number to five characters ("1234  +++ ").
    with open(trace_path) as f:
        for line in f:
            pid_text, _, rest = line.partition(" ")
            if pid_text == str(app_pid) and rest.lstrip().startswith("+++ "):
                return True
    return False


def count_app_calls(lines, app_pid):
    """(stat calls, writes) of app_pid and the threads it and they made; a
    forked child (a process, not a thread) and its threads are not counted."""
    threads = {app_pid}
    pending = {}  # pid -> an unfinished spawn call's first half
    counts = {"stat": 0, "write": 0}
    for line in lines:
        pid_text, _, rest = line.partition(" ")
        if not pid_text.isdigit() or int(pid_text) not in threads:
            continue
        pid, rest = int(pid_text), rest.strip()
        resumed = rest.startswith("<... ")
        if resumed:
            name = rest[5:].split(" ", 1)[0]
        elif rest[:1].isalpha():
            name = rest.split("(", 1)[0]
        else:
            continue  # signals, exits
        if name in SPAWN_CALLS:
            if rest.endswith("<unfinished ...>"):
                pending[pid] = rest
                continue
            call = pending.pop(pid, "") + rest if resumed else rest
            result = call.rsplit("=", 1)[-1].split()[0] if "=" in call else ""
            if result.isdigit() and "CLONE_THREAD" in call:
                threads.add(int(result))
        elif not resumed:  # a call split in two counts once
            counts["write" if name == "write" else "stat"] += 1
    return counts["stat"], counts["write"]


def sample(procs, settle, seconds):
    """(label, figures) of each running process over seconds, after settle."""
    time.sleep(settle)
    for label, p in procs:
        if p.poll() is not None:
            die(f"{label} ended early (status {p.returncode})")
    before = [tasks(p.pid) for _, p in procs]
    t0 = time.monotonic()
    time.sleep(seconds)
    after = [tasks(p.pid) for _, p in procs]
    secs = time.monotonic() - t0
    out = []
    for (label, p), b, a in zip(procs, before, after):
        rows = delta(b, a)
        out.append((label, {
            "cpu_min": sum(r[1] for r in rows) * 60 / secs,
            "ctx_s": sum(r[3] for r in rows) / secs,
            "wake_s": sum(r[2] for r in rows) / secs,
            "rss_mb": rss_kb(p.pid) / 1024,
            "threads": len(a),
            "rows": rows,
        }))
    return out


def stop_all(procs):
    for _, p in procs:
        p.terminate()
    for _, p in procs:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()


def fmt_cpu(s):
    return f"{s:.4f} s" if s < 0.1 else f"{s:.3f} s"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build_dir")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--copies", type=int, default=1, help="instances of each program in the steady state (median)")
    ap.add_argument("--settle", type=float, default=10, help="seconds after the starts before measuring")
    ap.add_argument("--threads", action="store_true", help="per-thread CPU and wake-ups")
    ap.add_argument("--syscalls", action="store_true", help="stat calls and writes of a 10,000-alarm start, 4 s and close (strace)")
    ap.add_argument("--pin-server", action="store_true", help="Xvfb on a CPU of its own (see above)")
    ap.add_argument("--pairs", action="store_true", help="each face alone beside an xclock of its own (see above)")
    args = ap.parse_args()

    app = os.path.join(args.build_dir, "app", "alarmclock")
    helper = os.path.join(args.build_dir, "bench", "process", "x11_startup")
    for path in (app, helper):
        if not os.access(path, os.X_OK):
            die(f"{path} is missing: build the alarmclock and x11_startup targets")
    for tool in ["Xvfb", "xclock"] + (["strace"] if args.syscalls else []):
        if not shutil.which(tool):
            die(f"{tool} is missing (Debian: xvfb x11-apps strace; scripts/deps.sh measure)")

    become_subreaper()
    root = tempfile.mkdtemp(prefix="measure-process-")
    procs = []
    xvfb = None
    try:
        stores = Stores(app, root)
        xvfb, display = start_xvfb()
        placement = f", {pin_server(xvfb)}" if args.pin_server else ""
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        xclock = ["xclock", "-digital", "-update", "1"]

        print(f"# start-up (median of {args.runs}), {display}{placement}")
        starts = {"xclock": (xclock, None)}
        for name in ("no alarms", "1,000 alarms", "10,000 alarms"):
            starts[name] = ([app], lambda n=name: stores.fresh(n))
        start = startup_times(helper, starts, env, args.runs)
        calls = syscall_counts(app, stores.fresh("10,000 alarms"), env) if args.syscalls else None

        faces = [("LCD face", "no alarms"), ("LCD face under the first-run alert", "first run"),
                 ("flip face", "flip"), ("LCD face, 10,000 alarms", "10,000 alarms")]
        log = open(os.path.join(root, "apps.log"), "w")

        def start_app(label, store):
            procs.append((label, subprocess.Popen([app, "--data-dir", stores.fresh(store)], env=env, stdout=log,
                                                  stderr=log)))

        # label -> figures of each copy or pair; beside -> xclock's figures next to them
        copies, beside = {}, {}
        if args.pairs:
            for r in range(args.runs):
                for label, store in (faces if r % 2 == 0 else faces[::-1]):
                    procs.append(("xclock", subprocess.Popen(xclock, env=env, stdout=log, stderr=log)))
                    start_app(label, store)
                    (xl, xf), (al, af) = sample(procs, args.settle, args.seconds)
                    copies.setdefault(al, []).append(af)
                    beside.setdefault(al, []).append(xf)
                    stop_all(procs)
                    stop_notifiers()
                    procs.clear()
        else:
            for _ in range(args.copies):
                procs.append(("xclock", subprocess.Popen(xclock, env=env, stdout=log, stderr=log)))
                for label, store in faces:
                    start_app(label, store)
            for label, figures in sample(procs, args.settle, args.seconds):
                copies.setdefault(label, []).append(figures)
            for label, _ in faces:
                beside[label] = copies["xclock"]

        def median_of(runs):
            # Threads as the first copy has them.
            m = dict(runs[0])
            for key in ("cpu_min", "ctx_s", "wake_s", "rss_mb"):
                m[key] = statistics.median(r[key] for r in runs)
            return m

        results = {label: median_of(runs) for label, runs in copies.items()}
        xclock_by = {label: median_of(runs) for label, runs in beside.items()}
        secs = args.seconds

        def ratio(a, b):
            return f"{a / b:.1f}x" if b > 0 else "-"

        def cpu_ratio(label):
            # In pairs each face has its own xclock: the median of the pairs' ratios.
            if args.pairs:
                return f"{statistics.median(a['cpu_min'] / b['cpu_min'] for a, b in zip(copies[label], beside[label])):.1f}x"
            return ratio(results[label]["cpu_min"], xclock_by[label]["cpu_min"])

        if args.pairs:
            how = f"each face alone beside an xclock of its own, median of {args.runs} pairs taking turns"
        else:
            how = "all side by side" + (f", median of {args.copies} of each" if args.copies > 1 else "")
        print(f"\n# steady state over {secs:.0f} s, {how}, under one Xvfb{placement}")
        print("| figure | app | xclock -digital -update 1 | ratio |")
        print("|---|---|---|---|")
        for label, _ in faces:
            r, x = results[label], xclock_by[label]
            print(f"| {label}, CPU per minute | {fmt_cpu(r['cpu_min'])} | {fmt_cpu(x['cpu_min'])} | {cpu_ratio(label)} |")
        lcd, x = results["LCD face"], xclock_by["LCD face"]
        print(f"| LCD face, context switches per second | {lcd['ctx_s']:.1f} | {x['ctx_s']:.1f} | "
              f"{ratio(lcd['ctx_s'], x['ctx_s'])} |")
        print(f"| LCD face, wake-ups per second | {lcd['wake_s']:.1f} | {x['wake_s']:.1f} | "
              f"{ratio(lcd['wake_s'], x['wake_s'])} |")
        for label, _ in faces:
            r, x = results[label], xclock_by[label]
            print(f"| {label}, resident memory | {r['rss_mb']:.1f} MB, {r['threads']} threads | "
                  f"{x['rss_mb']:.1f} MB, {x['threads']} thread{'s' if x['threads'] != 1 else ''} | "
                  f"{ratio(r['rss_mb'], x['rss_mb'])} |")
        xm, xp = start["xclock"]
        for name in ("no alarms", "1,000 alarms", "10,000 alarms"):
            m, p = start[name]
            print(f"| window mapped / first paint, {name} | {m:.0f} / {p:.0f} ms | {xm:.0f} / {xp:.0f} ms | "
                  f"{ratio(p, xp)} |")
        e = start["no alarms"][1]
        print(f"| first paint, 10,000 alarms / no alarms | {start['10,000 alarms'][1] / e:.2f}x | | |")
        if calls:
            print(f"| 10,000 alarms: start, 4 s, close: stat calls / writes | {calls[0]:,} / {calls[1]:,} | | |")

        if args.threads:
            for label in results:
                print(f"\n# threads of {label}: CPU ms over {secs:.0f} s, wake-ups per second")
                idle = {}
                for name, cpu, runs, _ctx in sorted(results[label]["rows"], key=lambda r: -r[1]):
                    if runs == 0:
                        idle[name] = idle.get(name, 0) + 1
                    else:
                        print(f"  {name:<24} {cpu * 1000:9.1f} ms {runs / secs:7.2f}/s")
                if idle:
                    print("  never woke: " + ", ".join(f"{n} x{c}" if c > 1 else n for n, c in sorted(idle.items())))
    finally:
        stop_all(procs)
        # Each app closed with alarms handed them to a notifier of its own.
        stop_notifiers()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
