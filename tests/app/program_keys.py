#!/usr/bin/env python3
"""The keys of an indicator window in the real program, after the operator clicked into its
scene (the keyboard focus then lies in the scene's own window inside it): Space and Enter
record, a scanner's fast keys ending in Enter set the part number and record nothing, F1 hands
the help page to the desktop, Ctrl+S opens the save dialog. Prints one line per check and
closes with "N passed, M failed".
"""

import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programtest import Checks, Xvfb, quit_sim, stand_in_opener, start_sim, wait_for, write_ini  # noqa: E402

BUILD = os.path.abspath(os.environ.get("TELVO_BUILD_DIR")
                        or os.path.join(os.path.dirname(__file__), "../../build"))
TELVO = os.path.join(BUILD, "telvo")
DEVICESIM = os.path.join(BUILD, "sim", "devicesim")
START_TIMEOUT = 60  # a cold start of the GUI on a loaded 2-core machine

check = Checks()


def journal(path):
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
    try:
        return db.execute("SELECT id, part FROM measurement ORDER BY id").fetchall()
    except sqlite3.OperationalError:
        return []
    finally:
        db.close()


def main():
    base = tempfile.mkdtemp(prefix="telvo-keys-", dir=os.getcwd())
    sim, paths = start_sim(DEVICESIM, "--head", "serial=21301,rate=50,motion=fixed:7")
    display = Xvfb()
    proc = None
    try:
        bindir, record = stand_in_opener(base)
        wd = os.path.join(base, "station")
        os.mkdir(wd)
        write_ini(os.path.join(wd, "telvo.ini"), [
            ("system_ports", "false"), ("extra_ports", paths[-1] if paths else ""),
            ("en_rs_485", "false"), ("en_modbus_tcp", "false"), ("post_udp_port", 9),
            ("indicators", "0")])
        write_ini(os.path.join(wd, "indicator0.ini"),
                  [("detect1", 21301), ("formula_name", "keys"), ("meas_mode", "false")])
        env = dict(display.env, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        env.pop("BROWSER", None)
        proc = subprocess.Popen([TELVO], cwd=wd, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        db = os.path.join(wd, "measurements.sqlite")
        wid = wait_for(lambda: display.window(proc.pid, lambda t: t == "keys : 1"),
                       START_TIMEOUT)
        if not check(wid is not None, "the indicator window opens"):
            return 1
        _, _, width, height = display.geometry(wid)
        # The dial's face, above the buttons: a click there only gives the scene the focus.
        display.xdotool("mousemove", "--window", wid, str(width // 2), str(height // 6),
                        "click", "1")
        # The first Space that records (the sensor's first reading must be shown first).
        for _ in range(30):
            display.xdotool("key", "space")
            if wait_for(lambda: len(journal(db)) >= 1, 2):
                break
        rows = journal(db)
        check(len(rows) == 1, "Space records", str(rows))

        display.xdotool("type", "--delay", "5", "P-9")
        display.xdotool("key", "Return")
        time.sleep(1)  # nothing is to come: a short look that it does not
        check(len(journal(db)) == 1, "the scan's Enter records nothing", str(journal(db)))
        display.xdotool("key", "Return")
        rows = wait_for(lambda: journal(db) if len(journal(db)) >= 2 else None, 20) or []
        check(len(rows) == 2 and rows[1][1] == "P-9",
              "Enter records, with the scanned part number", str(journal(db)))

        display.xdotool("key", "F1")
        opened = wait_for(lambda: os.path.exists(record) and open(record).read().strip(), 30)
        check(opened and opened.endswith("html/index.html"),
              "F1 hands the help page to the desktop", repr(opened))

        display.xdotool("key", "ctrl+s")
        dialog = wait_for(lambda: display.window(proc.pid, lambda t: t == "Сохранить как"), 30)
        check(dialog is not None, "Ctrl+S opens the save dialog",
              str([display.window_name(w) for w in display.windows(proc.pid)]))
        if dialog:
            display.xdotool("key", "Escape")
        check(proc.poll() is None, "the program runs on")
    finally:
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        quit_sim(sim)
        display.close()
        shutil.rmtree(base, ignore_errors=True)
    print(check.summary())
    return 0 if check.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
