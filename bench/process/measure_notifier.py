#!/usr/bin/env python3
"""What the notifier costs while the app is closed, with many alarms.

Makes a store with --alarms alarms (as measure_process.py does: repeating
and one-time, none due in the next 30 minutes) and one more, "Due", at a
whole minute some --idle seconds ahead. The app runs on it offscreen and is
ended as a logout would (SIGTERM): it hands the alarms to its notifier.
Then, for the notifier alone:
  - CPU (user + system, all threads) and wake-ups over --idle seconds of
    waiting, scaled to one minute; resident memory before and after;
  - lateness: from the due minute to the notifier's log line of that
    delivery, polled every 5 ms (there is no notification service on the
    run's bus, so the line comes straight after the list is handled and the
    sound started);
  - CPU spent on that delivery.

Usage: bench/process/measure_notifier.py BUILD_DIR [--alarms 10000]
       [--idle 150] [--app PATH]
"""

import argparse
import datetime
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure_process import STORE, add_alarms, seed_store  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def die(msg):
    sys.exit("measure_notifier: " + msg)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run_count(where):
    with sqlite3.connect(os.path.join(where, STORE)) as db:
        row = db.execute("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'").fetchone()
    return row[0] if row else None


def add_due_alarm(where, ident, at):
    saved = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")
    with sqlite3.connect(os.path.join(where, STORE)) as db:
        db.execute(
            'INSERT INTO Alarm ("ID", "IsEnabled", "Name", "Time", "RepeatDays", "Sound", "Music", "SelectedSoundType",'
            ' "Volume", "ShouldVibrate", "ShuffleiPodMusic", "SoundFadeInMins", "SnoozeMins", "SnoozeCounter",'
            ' "LastSaveDateTime", "AutoSnoozeSecs", "AutoSnoozeTotalTimes", "AutoSnoozeExecutedTimes")'
            " VALUES (?, 1, 'Due', ?, '0000000', 'Classic', '', 1, 0.8, 0, 0, -1, 10, 0, ?, -1, 5, 0)",
            (ident, at.strftime("%H:%M:00"), saved))


def notifier_pid(where):
    """The notifier the closed app started for this data directory."""
    want = [b"--notifier", b"--data-dir", os.fsencode(where)]
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if args[1:4] == want:
            return int(name)
    return 0


def log_text(where):
    try:
        with open(os.path.join(where, "notifier.log"), "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--app")
    p.add_argument("--alarms", type=int, default=10000)
    p.add_argument("--idle", type=int, default=150)
    args = p.parse_args()
    app = args.app or os.path.join(args.build, "app", "alarmclock")
    if not os.access(app, os.X_OK):
        die(f"no app at {app}")

    root = tempfile.mkdtemp(prefix="notifier-bench-")
    where = os.path.join(root, "data")
    seed_store(app, where)
    add_alarms(where, args.alarms)
    # The due minute: after the app's run, its hand-over and the idle window.
    fire = (datetime.datetime.now() + datetime.timedelta(seconds=args.idle + 75)).replace(second=0, microsecond=0)
    add_due_alarm(where, args.alarms + 1, fire)

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(root, "no-bus")
    before = run_count(where)
    proc = subprocess.Popen([app, "--data-dir", where], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 120
    while run_count(where) == before:
        if time.time() > deadline or proc.poll() is not None:
            die("the app did not start")
        time.sleep(0.1)
    time.sleep(3)
    closing = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.wait(120)
    closed = time.monotonic() - closing

    pid = 0
    deadline = time.time() + 60
    while not pid or "to deliver" not in log_text(where):
        if time.time() > deadline:
            die("no notifier took over:\n" + log_text(where))
        pid = pid or notifier_pid(where)
        time.sleep(0.05)
    time.sleep(2)
    idle_end = fire.timestamp() - 5
    window = min(args.idle, idle_end - time.time())
    if window < 30:
        die("too little time left before the due minute")
    cpu0, sw0, rss0 = cpu_seconds(pid), switches(pid), rss_mb(pid)
    time.sleep(window)
    cpu1, sw1, rss1 = cpu_seconds(pid), switches(pid), rss_mb(pid)

    # The delivery.
    while time.time() < fire.timestamp() - 1:
        time.sleep(0.05)
    cpu2 = cpu_seconds(pid)
    mark = "could not be shown"
    seen = None
    while time.time() < fire.timestamp() + 60:
        if mark in log_text(where):
            seen = time.time()
            break
        time.sleep(0.005)
    time.sleep(1)
    cpu3 = cpu_seconds(pid) if os.path.exists(f"/proc/{pid}") else float("nan")
    rss3 = rss_mb(pid) if os.path.exists(f"/proc/{pid}") else float("nan")
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass

    scale = 60.0 / window
    print(f"| alarms | {args.alarms:,} |")
    print(f"| list file | {os.path.getsize(os.path.join(where, 'LocalNotifications.cbor')) / 1e6:.2f} MB |")
    print(f"| closing the app (SIGTERM to exit) | {closed:.2f} s |")
    print(f"| notifier CPU per idle minute ({window:.0f} s measured) | {(cpu1 - cpu0) * scale:.3f} s |")
    print(f"| notifier context switches per idle minute | {(sw1 - sw0) * scale:.0f} |")
    print(f"| notifier memory idle, start / end of window | {rss0:.0f} / {rss1:.0f} MB |")
    print(f"| delivery late by | {seen - fire.timestamp():.3f} s |" if seen else "| delivery | not seen |")
    print(f"| CPU for the delivery | {cpu3 - cpu2:.2f} s |")
    print(f"| notifier memory after the delivery | {rss3:.0f} MB |")


if __name__ == "__main__":
    main()
