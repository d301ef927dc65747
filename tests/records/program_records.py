#!/usr/bin/env python3
"""What the real program writes into its measurement journal against simulated indicator
heads: every row is a value that was on the sensors when it was taken.

- An indicator bound to no sensor records nothing on "Data" (Space) and says why; a bound one
  beside it records.
- Started again and again while a head presses from the first frame on, the program never
  records a value before the sensor has delivered one (no 0.0 rows).
- With one of two sensors of an indicator pulled out, the other sensor's pedal records nothing
  as soon as the driver knows; a sensor that falls silent is given up by its own watchdog
  (about a second), not later. Back again, the rows carry its new readings.
- While the program stands still (SIGSTOP, 1.5 s), the head's presses queue on the line: each
  becomes its own row with the value its own frame carried, in order, none lost, none merged.

Prints one line per check and closes with "N passed, M failed".
"""

import datetime
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programtest import Checks, Xvfb, log_text, quit_sim, wait_for, write_ini  # noqa: E402

BUILD = os.environ.get("TELVO_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "../../build")
TELVO = os.path.join(BUILD, "telvo")
DEVICESIM = os.path.join(BUILD, "sim", "devicesim")
OFFSCREEN = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software")

check = Checks()


class Sim:
    """devicesim with its stdout read on a thread: device paths, command replies, events."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([DEVICESIM, *args, "--stdin-quit"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.paths = []
        self.lines = []
        self.cond = threading.Condition()
        for line in self.proc.stdout:
            if line.startswith("DEVICE"):
                self.paths.append(line.split(" ", 2)[2].strip())
            if line.strip() == "READY":
                break
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append((time.time(), line.strip()))
                self.cond.notify_all()

    def command(self, text):
        """Sends a command; the wall time of its reply, or None when it failed."""
        with self.cond:
            seen = len(self.lines)
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        with self.cond:
            end = time.monotonic() + 10
            while time.monotonic() < end:
                for at, line in self.lines[seen:]:
                    if line == "OK":
                        return at
                    if line.startswith("ERROR"):
                        return None
                self.cond.wait(0.5)
        return None

    def event_time(self, text, timeout):
        """Wall time of the first event line containing text, waiting up to timeout."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for at, line in self.lines:
                    if line.startswith("EVENT") and text in line:
                        return at
                if time.monotonic() > end:
                    return None
                self.cond.wait(0.5)

    def quit(self):
        quit_sim(self.proc)


def rows(wd, indicator=0):
    """(id, taken_at as epoch seconds, value) of the indicator's rows, in id order."""
    path = os.path.join(wd, "measurements.sqlite")
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
    try:
        got = db.execute("SELECT id, taken_at, value FROM measurement WHERE indicator = ? "
                         "ORDER BY id", (indicator,)).fetchall()
    except sqlite3.OperationalError:  # the program is creating the file
        return []
    finally:
        db.close()
    return [(i, datetime.datetime.fromisoformat(t).timestamp(), v) for i, t, v in got]


def start(wd, env=OFFSCREEN):
    return subprocess.Popen([TELVO], cwd=wd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def station(wd, ports, indicators):
    """telvo.ini for the given ports and indicatorN.ini files: {number: {key: value}}."""
    os.makedirs(wd, exist_ok=True)
    write_ini(os.path.join(wd, "telvo.ini"), [
        ("system_ports", "false"), ("extra_ports", ", ".join(ports)), ("en_rs_485", "false"),
        ("en_modbus_tcp", "false"), ("post_udp_port", 9),
        ("indicators", ", ".join(str(n) for n in indicators))])
    for n, keys in indicators.items():
        write_ini(os.path.join(wd, f"indicator{n}.ini"),
                  [("formula_name", f"rec{n}"), ("meas_mode", "false"),
                   ("auto_save_enable", "false"), *keys.items()])


def near(a, b, tolerance=0.02):
    return a is not None and abs(a - b) <= tolerance


def unbound_indicator(base):
    """Space in an indicator without a sensor records nothing; in one with a sensor it does."""
    wd = os.path.join(base, "unbound")
    sim = Sim("--head", "serial=21101,motion=fixed:42")
    display = Xvfb()
    proc = None
    try:
        station(wd, sim.paths, {0: {"detect1": 21101}, 1: {}})
        proc = start(wd, display.env)
        bound = wait_for(lambda: display.window(proc.pid, lambda t: t == "rec0 : 1"), 60)
        unbound = wait_for(lambda: display.window(proc.pid, lambda t: t == "rec1 : 2"), 60)
        check(bound and unbound, "both indicator windows open")
        if not (bound and unbound):
            return

        def space(wid):
            display.xdotool("windowfocus", "--sync", wid)
            display.xdotool("key", "space")

        for _ in range(3):
            space(unbound)
            time.sleep(0.3)
        refused = "Индикатор 2: измерение не записано, индикатор не связан с датчиком"
        check(wait_for(lambda: refused in log_text(wd), 20),
              "the indicator without a sensor says why it recorded nothing", log_text(wd)[-800:])
        # The bound one records once its sensor's first reading is shown.
        for _ in range(20):
            space(bound)
            if wait_for(lambda: rows(wd, 0), 2):
                break
        got = rows(wd, 0)
        check(got and all(near(v, 42.0) for _, _, v in got),
              "Space in the bound indicator records its sensor's reading", str(got))
        space(unbound)
        time.sleep(1)
        check(rows(wd, 1) == [], "no row for the indicator without a sensor", str(rows(wd, 1)))
    finally:
        if proc:
            stop(proc)
        display.close()
        sim.quit()


def first_press_after_start(base, rounds=6):
    """A head pressing from the first frame on: no round starts with a value nobody measured."""
    wd = os.path.join(base, "first")
    sim = Sim("--head", "serial=21102,rate=50,press=150:60,motion=fixed:123.4")
    try:
        station(wd, sim.paths, {0: {"detect1": 21102}})
        firsts = []
        wrong = []
        for round_no in range(1, rounds + 1):
            before = len(rows(wd))
            proc = start(wd)
            try:
                wait_for(lambda: len(rows(wd)) >= before + 3 or proc.poll() is not None, 60)
            finally:
                stop(proc)
            new = rows(wd)[before:]
            if not new:
                wrong.append(f"round {round_no}: no row")
                continue
            firsts.append(new[0][2])
            wrong += [f"round {round_no}: {v}" for _, _, v in new if not near(v, 123.4)]
        check(len(firsts) == rounds, f"every one of {rounds} starts records", str(wrong))
        check(not wrong, f"every row of {rounds} starts holds the sensor's reading 123.4",
              ", ".join(wrong[:8]))
    finally:
        sim.quit()


def lost_sensor(base):
    """Sensor A's pedal, the formula A + B: nothing is recorded while B is gone."""
    wd = os.path.join(base, "lost")
    os.makedirs(wd, exist_ok=True)
    link = os.path.join(wd, "headB")
    sim = Sim("--head", "serial=21103,rate=50,press=200:80,motion=fixed:100",
              "--head", f"serial=21104,rate=20,motion=fixed:20,link={link}")
    proc = None
    try:
        station(wd, sim.paths, {0: {"detect1": 21103, "detect2": 21104}})
        proc = start(wd)
        check(wait_for(lambda: len(rows(wd)) >= 3, 60), "the pedal records while both answer")
        check(all(near(v, 120.0) for _, _, v in rows(wd)), "each row is A + B = 120",
              str([v for _, _, v in rows(wd)]))

        # Pulled out: the driver sees the read error at once.
        pulled = sim.command("fault 1 unplug:3000")
        back = sim.event_time("replugged", 20)
        check(pulled and back, "B is pulled out and plugged in again 3 s later")
        if pulled and back:
            late = [r for r in rows(wd) if pulled + 0.5 < r[1] < back]
            check(not late, "nothing is recorded from 0.5 s after the pull until B is back",
                  f"{len(late)} rows, {[round(r[1] - pulled, 2) for r in late]} s after")
        # Found again on its port: the rows carry its readings again.
        after = len(rows(wd))
        sim.command("value 1 30")
        check(wait_for(lambda: any(near(v, 130.0) for _, _, v in rows(wd)[after:]), 60),
              "once B is back, rows carry its new reading (A + B = 130)")
        fresh = rows(wd)[after:]
        check(all(near(v, 130.0) for _, _, v in fresh[1:]) and fresh and
              all(near(v, 130.0) or near(v, 120.0) for _, _, v in fresh[:1]),
              "no row after the reconnection holds anything but B's readings",
              str([v for _, _, v in fresh]))

        # Silent: its own watchdog (1 s) gives it up, the indicator adds no time of its own.
        silent = sim.command("fault 1 silence")
        time.sleep(4)
        spoke = sim.command("fault 1 none")
        check(silent and spoke, "B falls silent for 4 s")
        if silent and spoke:
            late = [r for r in rows(wd) if silent + 1.8 < r[1] < spoke]
            check(not late, "nothing is recorded later than 1.8 s into the silence",
                  f"{len(late)} rows, {[round(r[1] - silent, 2) for r in late]} s after")
        count = len(rows(wd))
        check(wait_for(lambda: len(rows(wd)) > count, 30), "B speaks again: the pedal records")
    finally:
        if proc:
            stop(proc)
        sim.quit()


def stalled_program(base):
    """Presses that queued while the program stood still: one row each, with its own value."""
    wd = os.path.join(base, "stall")
    steps = "/".join(f"{100 + i / 10:.1f}" for i in range(100))
    # The value steps every 400 ms, when the button goes down: each press has its own value.
    sim = Sim("--head", f"serial=21105,rate=50,press=400:200,motion=steps:{steps}:400")
    proc = None
    try:
        station(wd, sim.paths, {0: {"detect1": 21105}})
        proc = start(wd)
        check(wait_for(lambda: len(rows(wd)) >= 4, 60), "the head's presses record")
        proc.send_signal(signal.SIGSTOP)
        stopped = time.time()
        time.sleep(1.5)
        proc.send_signal(signal.SIGCONT)
        resumed = time.time()
        wait_for(lambda: any(r[1] > resumed + 1.5 for r in rows(wd)), 30)
        got = rows(wd)
        values = [v for _, _, v in got]
        steps_between = [round((b - a) * 10) % 100 for a, b in zip(values, values[1:])]
        check(all(s == 1 for s in steps_between),
              f"{len(values)} rows: each press once, with its frame's value, none lost",
              str(values))
        check(all(near(v * 10, round(v * 10), 0.02) and 100 <= v < 110 for v in values),
              "every value is one the head showed", str(values))
        times = [t for _, t, _ in got]
        check(all(a <= b for a, b in zip(times, times[1:])), "rows are in the order of presses")
        queued = [r for r in got if stopped < r[1] < resumed + 1.0]
        check(len(queued) >= 3,
              "the presses made while the program stood still are rows of their own",
              f"{len(queued)} rows between the stop and 1 s after it went on")
    finally:
        if proc:
            if proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
            stop(proc)
        sim.quit()


def main():
    if not os.path.exists(TELVO) or not os.path.exists(DEVICESIM):
        print("FAIL no program or simulator under " + BUILD)
        return 1
    base = tempfile.mkdtemp(prefix="records", dir=os.getcwd())
    only = sys.argv[1:]
    for case in (unbound_indicator, first_press_after_start, lost_sensor, stalled_program):
        if not only or case.__name__ in only:
            case(base)
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
