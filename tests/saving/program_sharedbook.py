#!/usr/bin/env python3
"""The real program with two indicator windows (both named "Вал", each on a simulated head that
presses every 400 ms) auto-saving once a minute into one workbook. Once the workbook holds both
windows' sheets the program is killed with SIGKILL and started again with window 1 only: its
next auto-save still holds window 2's sheet, named as before, with every row window 2 ever
took, and window 1's with every row it took before the save; the journal counts all of them
saved, so none comes back into a table.

Prints one line per check and closes with "N passed, M failed".
"""

import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from programtest import Checks, log_text, quit_sim, start_sim, wait_for, write_ini  # noqa: E402

BUILD = os.environ.get("TELVO_BUILD_DIR") or os.path.join(HERE, "../../build")
TELVO = os.path.join(BUILD, "telvo")
DEVICESIM = os.path.join(BUILD, "sim", "devicesim")
READXLSX = os.path.join(HERE, "readxlsx.py")
OFFSCREEN = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software")
SHEETS = ["Вал 1", "Вал 2", "Статистика", "Данные", "Статистика 2", "Данные 2"]

check = Checks()


def read_book(path):
    """{title: rows of texts}, in sheet order (a list of pairs), or None while unreadable."""
    try:
        r = subprocess.run(["/usr/bin/python3", READXLSX, path], capture_output=True, text=True,
                           timeout=120)
        book = json.loads(r.stdout) if r.returncode == 0 else None
    except (subprocess.TimeoutExpired, ValueError):
        return None
    if not book:
        return None
    def text(cell):
        return "" if cell is None or cell[0] is None else str(cell[0])

    return [(s["title"], [[text(c) for c in row] for row in s["rows"]]) for s in book["sheets"]]


def measurement_times(rows):
    """The time column of a measurement table's rows, in order."""
    times, table = [], False
    for cells in rows:
        if cells[:1] == ["Номер замера"]:
            table = True
        elif table and len(cells) >= 3 and cells[0].isdigit():
            times.append(cells[1])
    return times


def journal(path, indicator):
    """(time of day as the table shows it, saved) of the indicator's rows, in id order."""
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)
    try:
        got = db.execute("SELECT taken_at, saved FROM measurement WHERE indicator = ? AND NOT "
                         "deleted ORDER BY id", (indicator,)).fetchall()
    finally:
        db.close()
    return [(t[11:23], bool(s)) for t, s in got]


def mtime(path):
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return 0


def start(wd):
    return subprocess.Popen([TELVO], cwd=wd, env=OFFSCREEN, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def main():
    if not os.path.exists(TELVO) or not os.path.exists(DEVICESIM):
        print("FAIL no program or simulator under " + BUILD)
        return 1
    wd = tempfile.mkdtemp(prefix="sharedbook", dir=os.getcwd())
    sim, ptys = start_sim(DEVICESIM, "--head", "serial=21301,rate=25,press=400:100,"
                          "motion=ramp:-300:300:29", "--head", "serial=21302,rate=25,"
                          "press=400:100,motion=ramp:100:700:31")
    book = os.path.join(wd, "indicator.xlsx")
    measurements = os.path.join(wd, "measurements.sqlite")

    def station(indicators):
        write_ini(os.path.join(wd, "telvo.ini"), [
            ("system_ports", "false"), ("extra_ports", ", ".join(ptys)), ("en_rs_485", "false"),
            ("en_modbus_tcp", "false"), ("post_udp_port", 9), ("indicators", indicators)])

    for n, serial in ((0, 21301), (1, 21302)):
        write_ini(os.path.join(wd, f"indicator{n}.ini"), [
            ("detect1", serial), ("formula_name", "Вал"), ("meas_mode", "false"),
            ("auto_save_enable", "true"), ("auto_save_period", 1), ("auto_save_file", book)])
    proc = None
    try:
        station("0, 1")
        proc = start(wd)
        # Both windows' first auto-saves: a minute each after they open.
        first = wait_for(lambda: (b := read_book(book)) and [t for t, _ in b] == SHEETS and b,
                         240, step=2)
        check(first, "both windows auto-save into one workbook, each with its sheet",
              str(first and [t for t, _ in first]))
        if not first:
            return 1
        proc.send_signal(signal.SIGKILL)
        proc.wait(10)
        second = journal(measurements, 1)
        check(second and not all(s for _, s in second),
              "window 2 took rows after its last auto-save", f"{len(second)} rows")

        station("0")
        before = mtime(book)
        proc = start(wd)
        check(wait_for(lambda: mtime(book) != before, 240, step=1),
              "window 1 auto-saves after the restart")
        after = wait_for(lambda: read_book(book), 60, step=1)
        titles = [t for t, _ in after or []]
        check(titles == SHEETS, "the workbook keeps window 2's sheet and both sheets' names",
              str(titles))
        sheets = dict(after or [])
        shown = measurement_times(sheets.get("Вал 2", []))
        check(shown == [t for t, _ in second],
              "window 2's sheet holds every row it took, once, in order",
              f"{len(shown)} in the sheet, {len(second)} in the journal")
        check(len(sheets.get("Данные 2", [])) == 1 + len(second),
              "window 2's data sheet has all its rows too")
        first_rows = journal(measurements, 0)
        shown = measurement_times(sheets.get("Вал 1", []))
        check(shown and shown == [t for t, _ in first_rows[:len(shown)]] and
              all(s for _, s in first_rows[:len(shown)]),
              "window 1's sheet holds its rows from before and after the restart",
              f"{len(shown)} in the sheet, {len(first_rows)} in the journal")
        check(all(s for _, s in journal(measurements, 1)),
              "the journal counts window 2's rows saved: none comes back into its table")
        proc.terminate()
        proc.wait(30)
        check("Автосохранение" not in log_text(wd), "no auto-save was put off",
              log_text(wd)[-600:])
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait(10)
        quit_sim(sim)
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
