#!/usr/bin/env python3
"""The real program with auto-save on, a simulated indicator head pressed value by value: the
auto-save workbook's "Статистика" sheet and `telvo-report capability` read from the program's
journal agree on the same run, also after an auto-save emptied the window's table.

- The sheet counts the whole run (both halves around the first auto-save), not what came since.
- telvo-report --json gives the sheet's figures on the same measurements, by run and by time.
- telvo-report --xlsx writes the same "Статистика" rows as the program.
- telvo-report --pdf writes one page; the journal is not changed by any of it.

Prints one line per check and closes with "N passed, M failed".
"""

import datetime
import hashlib
import json
import math
import os
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from programtest import Checks, quit_sim, start_sim, wait_for, write_ini  # noqa: E402

BUILD = os.environ.get("TELVO_BUILD_DIR") or os.path.join(HERE, "../../build")
TELVO = os.path.join(BUILD, "telvo")
REPORT = os.path.join(BUILD, "telvo-report")
DEVICESIM = os.path.join(BUILD, "sim", "devicesim")
READXLSX = os.path.join(HERE, "..", "saving", "readxlsx.py")
OFFSCREEN = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software")

check = Checks()

# Tenths, as the head shows them: a process a little off centre with a shift near the end.
VALUES = [10.0, 10.2, 9.9, 10.1, 10.3, 9.8, 10.0, 10.1, 10.2, 9.9, 10.0, 10.4, 9.7, 10.1, 10.0,
          10.2, 10.1, 9.9, 10.3, 10.0, 10.5, 10.6, 10.4, 10.7, 10.5, 10.6, 10.8, 10.5, 10.6, 10.7]


class Head:
    """devicesim with one head; commands answered on its stdout."""

    def __init__(self):
        self.proc, paths = start_sim(DEVICESIM, "--head", "serial=21281,rate=50,motion=fixed:10")
        self.path = paths[-1] if paths else None
        self.replies = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.replies.append(line.strip())
                self.cond.notify_all()

    def command(self, text):
        with self.cond:
            seen = len(self.replies)
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        end = time.monotonic() + 20
        with self.cond:
            while time.monotonic() < end:
                for line in self.replies[seen:]:
                    if line == "OK":
                        return True
                    if line.startswith("ERROR"):
                        return False
                self.cond.wait(0.5)
        return False

    def quit(self):
        quit_sim(self.proc)


def journal_values(path):
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
    try:
        return [v for (v,) in db.execute(
            "SELECT value FROM measurement WHERE indicator = 0 AND deleted = 0 ORDER BY id")]
    except sqlite3.OperationalError:
        return []
    finally:
        db.close()


def mtime(path):
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return 0


def read_book(path):
    # openpyxl is a Debian package: the system interpreter has it.
    r = subprocess.run(["/usr/bin/python3", READXLSX, path], capture_output=True, text=True,
                       timeout=120)
    return json.loads(r.stdout) if r.returncode == 0 else None


def sheet(book, title):
    for s in book["sheets"]:
        if s["title"] == title:
            return s["rows"]
    return []


def figures_of(rows):
    """{label: value} of the statistics sheet's label/number rows."""
    out = {}
    for cells in rows:
        if len(cells) >= 2 and cells[0] and cells[1] and isinstance(cells[0][0], str):
            out[cells[0][0]] = cells[1][0]
    return out


def report(*args):
    r = subprocess.run([REPORT, "capability", *args], capture_output=True, text=True,
                       timeout=120, env=OFFSCREEN)
    return r.returncode, r.stdout, r.stderr


def same(a, b):
    if a is None or b is None or isinstance(a, str) or isinstance(b, str):
        return a == b or (a in (None, "—") and b in (None, "—"))
    return math.isclose(float(a), float(b), rel_tol=1e-12, abs_tol=1e-12)


def press_all(head, journal, values):
    done = len(journal_values(journal))
    for v in values:
        if not head.command(f"value 0 {v}"):
            return f"value {v} refused"
        # A press is recorded with the reading on the line when it comes.
        time.sleep(0.15)
        if not head.command("press 0 120"):
            return f"press at {v} refused"
        if not wait_for(lambda: len(journal_values(journal)) > done, 30):
            return f"press at {v} not recorded"
        done += 1
    return ""


def main():
    for p in (TELVO, REPORT, DEVICESIM):
        if not os.path.exists(p):
            print("FAIL missing " + p)
            return 1
    wd = tempfile.mkdtemp(prefix="report", dir=os.getcwd())
    book = os.path.join(wd, "auto.xlsx")
    journal = os.path.join(wd, "measurements.sqlite")
    head = Head()
    proc = None
    try:
        write_ini(os.path.join(wd, "telvo.ini"), [
            ("system_ports", "false"), ("extra_ports", head.path), ("en_rs_485", "false"),
            ("en_modbus_tcp", "false"), ("post_udp_port", 9), ("indicators", "0")])
        write_ini(os.path.join(wd, "indicator0.ini"), [
            ("detect1", 21281), ("formula_name", "cap"), ("meas_mode", "false"),
            ("dopusk", "true"), ("lowlimit", 9), ("highlimit", 11.5), ("accuracy", 1),
            ("auto_save_enable", "true"), ("auto_save_period", 1), ("auto_save_file", book)])
        proc = subprocess.Popen([TELVO], cwd=wd, env=OFFSCREEN, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        # The window shows the head's reading before a press can be recorded.
        ready = wait_for(lambda: (head.command("press 0 120"), journal_values(journal))[1], 60,
                         1.0)
        check(ready, "the indicator records a press of the head")
        if not ready:
            return 1
        first = VALUES[:15]
        problem = press_all(head, journal, first)
        check(not problem, f"{len(first)} more presses recorded", problem)
        # The first auto-save empties the window's table; the run goes on.
        check(wait_for(lambda: mtime(book), 150, 0.5), "an auto-save writes the workbook")
        saved = mtime(book)
        problem = press_all(head, journal, VALUES[15:])
        check(not problem, f"{len(VALUES) - 15} presses after the auto-save recorded", problem)
        taken = len(journal_values(journal))
        check(wait_for(lambda: mtime(book) != saved, 150, 0.5), "a second auto-save comes")
        time.sleep(1)  # the workbook is replaced whole; let the writer finish
        got = wait_for(lambda: read_book(book), 30, 1.0)
        check(got, "the auto-save workbook reads")
        if not got:
            return 1
        stat = figures_of(sheet(got, "Статистика"))
        data = [r for r in sheet(got, "Данные")[1:] if r and isinstance(r[0][0], (int, float))]
        check(stat.get("n") == taken == len(data),
              f"the sheet counts the whole run ({taken}), not what came since the auto-save",
              f"sheet n {stat.get('n')}, data rows {len(data)}, journal {taken}")
        values = [r[2][0] for r in data]
        check(all(abs(a - b) < 1e-4 for a, b in zip(values, journal_values(journal))),
              "the data sheet holds the journal's values in order")

        before = hashlib.sha256(open(journal, "rb").read()).hexdigest()
        code, out, err = report("--journal", journal, "--indicator", "0", "--json")
        check(code == 0, "telvo-report capability --json of the newest run", err)
        rep = json.loads(out) if code == 0 else {}
        pairs = [("n", "n"), ("Среднее", "mean"), ("σ общее", "sigma_overall"),
                 ("σ внутри", "sigma_within"), ("Cp", "cp"), ("Cpk", "cpk"), ("Pp", "pp"),
                 ("Ppk", "ppk"), ("Минимум", "min"), ("Максимум", "max"),
                 ("Средний скользящий размах MR̄", "mr_bar"),
                 ("Ожидается вне допуска, ppm", "ppm")]
        wrong = [f"{k}: sheet {stat.get(s)} report {rep.get(k)}" for s, k in pairs
                 if not same(stat.get(s), rep.get(k))]
        check(rep and not wrong, "the report's figures are the sheet's", "; ".join(wrong))
        check(rep.get("n") == taken and rep.get("cp") is not None,
              f"the report counts the run's {taken} measurements", str(rep.get("n")))
        numbers = [c[0][0] for c in sheet(got, "Статистика")
                   if c and isinstance(c[0][0], (int, float)) and len(c) >= 3]
        listed = sorted({b["index"] for b in rep.get("rule_breaks", [])})
        check(listed == numbers and listed, "the rule breaks are the sheet's measurement numbers",
              f"report {listed}, sheet {numbers}")

        # The same measurements by time: from the first to the last time of the data sheet.
        t0 = datetime.datetime.fromisoformat(str(data[0][1][0])) - datetime.timedelta(seconds=0.05)
        t1 = datetime.datetime.fromisoformat(str(data[-1][1][0])) + datetime.timedelta(seconds=0.05)
        code, out, err = report("--journal", journal, "--indicator", "0",
                                "--from", t0.isoformat(timespec="milliseconds"),
                                "--to", t1.isoformat(timespec="milliseconds"), "--json")
        by_time = json.loads(out) if code == 0 else {}
        check(code == 0 and all(same(by_time.get(k), rep.get(k)) for _, k in pairs),
              "--from/--to over the run's times give the same figures", err or str(by_time)[:300])

        mine = os.path.join(wd, "report.xlsx")
        code, _, err = report("--journal", journal, "--indicator", "0", "--decimals", "1",
                              "--xlsx", mine)
        ours = read_book(mine) if code == 0 else None
        check(ours and sheet(ours, "Статистика") == sheet(got, "Статистика"),
              "telvo-report --xlsx writes the program's \"Статистика\" sheet", err)
        check(ours and sheet(ours, "Данные")[1:] and
              [r[2:] for r in sheet(ours, "Данные")] == [r[2:] for r in sheet(got, "Данные")],
              "and its \"Данные\" rows")

        pdf = os.path.join(wd, "report.pdf")
        code, _, err = report("--journal", journal, "--indicator", "0", "--pdf", pdf)
        body = open(pdf, "rb").read() if code == 0 and os.path.exists(pdf) else b""
        check(body.startswith(b"%PDF") and body.count(b"/Type /Page\n") +
              body.count(b"/Type /Page ") + body.count(b"/Type /Page>") == 1,
              "telvo-report --pdf writes a one-page PDF", err)
        check(hashlib.sha256(open(journal, "rb").read()).hexdigest() == before,
              "the reports leave the journal file as it was")
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait(10)
        head.quit()
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
