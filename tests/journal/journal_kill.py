#!/usr/bin/env python3
"""The real program killed with SIGKILL at random moments while a simulated indicator head
presses its button every 200 ms, 20 rounds in one working directory: every measurement the
indicator posted before the kill is in the journal, and after the next start the window's
table holds every journaled measurement once (the window's restore line says how many).
Prints one line per check and closes with "N passed, M failed".
"""

import os
import random
import re
import select
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programtest import Checks, log_text, quit_sim, start_sim, write_ini  # noqa: E402

BUILD = os.environ.get("TELVO_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "../../build")
TELVO = os.path.join(BUILD, "telvo")
DEVICESIM = os.path.join(BUILD, "sim", "devicesim")
ROUNDS = 20
INDICATOR_POST = 0x8015  # an indicator's measurement, broadcast (no spreadsheet window)
RESTORED = re.compile("Индикатор 1: из журнала восстановлено несохранённых измерений: (\\d+)")

check = Checks()


class Posts:
    """The indicator's posts to the spreadsheet port: (time, value in thousandths)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.values = []
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            r, _, _ = select.select([self.sock], [], [], 0.5)
            if not r:
                continue
            f = self.sock.recv(256).decode().split()
            if len(f) == 3 and int(f[0]) == INDICATOR_POST and f[1] == "1":
                with self.lock:
                    self.values.append(int(f[2]))

    def take(self):
        with self.lock:
            v, self.values = self.values, []
        return v


def journal_values(path):
    """Values (thousandths, truncated as the poster does) of indicator 0, in id order."""
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        rows = db.execute("SELECT value FROM measurement WHERE indicator = 0 AND NOT saved "
                          "AND NOT deleted ORDER BY id").fetchall()
    finally:
        db.close()
    return [int(r[0] * 1000) for r in rows]


def main():
    if not os.path.exists(TELVO) or not os.path.exists(DEVICESIM):
        print("FAIL no program or simulator under " + BUILD)
        return 1
    wd = tempfile.mkdtemp(prefix="kill", dir=os.getcwd())
    # Frames every 20 ms, the button down 80 ms of every 200, the value moving so that
    # presses give different values.
    sim, paths = start_sim(DEVICESIM, "--head", "serial=21090,rate=50,press=200:80,"
                           "motion=ramp:-400:400:37")
    pty = paths[-1] if paths else None
    posts = Posts()
    write_ini(os.path.join(wd, "telvo.ini"), [
        ("system_ports", "false"), ("extra_ports", pty), ("en_rs_485", "false"),
        ("en_modbus_tcp", "false"), ("post_udp_port", posts.port), ("indicators", "0")])
    write_ini(os.path.join(wd, "indicator0.ini"), [
        ("detect1", 21090), ("formula_name", "kill"), ("meas_mode", "false"),
        ("auto_save_enable", "false")])
    journal = os.path.join(wd, "measurements.sqlite")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software")
    rng = random.Random(int(os.environ.get("KILL_SEED", "15")))
    expected_restore = 0
    try:
        for round_no in range(1, ROUNDS + 2):
            last = round_no == ROUNDS + 1
            before = journal_values(journal)
            posts.take()
            proc = subprocess.Popen([TELVO], cwd=wd, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            # Measuring has begun once the window posts.
            got = []
            end = time.monotonic() + 60  # a cold start on a loaded 2-core machine
            while not got and time.monotonic() < end and proc.poll() is None:
                time.sleep(0.05)
                got = posts.take()
            check(bool(got), f"round {round_no}: the indicator measures after the start")
            if round_no > 1:
                m = RESTORED.search(log_text(wd))
                n = int(m.group(1)) if m else 0
                check(n == expected_restore,
                      f"round {round_no}: the table got back every journaled measurement once",
                      f"{n} restored, {expected_restore} in the journal")
            if last:
                proc.terminate()
                proc.wait(20)
                break
            time.sleep(rng.uniform(0.2, 2.5))
            proc.kill()
            proc.wait(10)
            got += posts.take()
            time.sleep(0.3)
            got += posts.take()  # datagrams still on their way
            after = journal_values(journal)
            new = after[len(before):]
            # The poster truncates a single-precision product: a unit either way.
            left = list(new)
            missing = []
            for v in got:
                near = [w for w in left if abs(w - v) <= 1]
                if near:
                    left.remove(near[0])
                else:
                    missing.append(v)
            check(after[:len(before)] == before,
                  f"round {round_no}: what was journaled before stays")
            check(not missing and len(got) <= len(new),
                  f"round {round_no}: all {len(got)} posted measurements are in the journal",
                  f"{len(new)} journaled, missing {missing[:5]}")
            expected_restore = len(after)
        total = len(journal_values(journal))
        check(total > ROUNDS, f"{total} measurements journaled over {ROUNDS} kills")
    finally:
        quit_sim(sim)
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
