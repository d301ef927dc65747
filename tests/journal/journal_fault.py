#!/usr/bin/env python3
"""The real program measuring (a simulated indicator head presses every 200 ms) through a
journal fault, then killed with SIGKILL:

  lock    another program holds the journal exclusively (python's sqlite3, BEGIN EXCLUSIVE)
          across the first auto-save; after the lock every posted measurement is in the journal
          once, with its own time, the log says so before it says the journal works again, and
          after a kill and a restart the next auto-save holds each of them once;
  delete  the journal's files are deleted under the running program: it says so, starts a new
          journal, and after a kill every posted measurement is in it once.

Prints one line per check and closes with "N passed, M failed".
"""

import collections
import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from programtest import Checks, log_text, quit_sim, start_sim, wait_for, write_ini  # noqa: E402
from journal_kill import Posts  # noqa: E402

BUILD = os.environ.get("TELVO_BUILD_DIR") or os.path.join(HERE, "../../build")
TELVO = os.path.join(BUILD, "telvo")
DEVICESIM = os.path.join(BUILD, "sim", "devicesim")
NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"

check = Checks()


def journal_rows(path):
    """(taken_at, value) of indicator 0, in id order."""
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)
    try:
        return db.execute("SELECT taken_at, value FROM measurement WHERE indicator = 0 "
                          "AND NOT deleted ORDER BY id").fetchall()
    finally:
        db.close()


def first_sheet(path):
    """The rows of the workbook's first sheet as lists of texts."""
    with zipfile.ZipFile(path) as z:
        strings = []
        if "xl/sharedStrings.xml" in z.namelist():
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(NS + "si"):
                strings.append("".join(t.text or "" for t in si.iter(NS + "t")))
        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    rows = []
    for row in sheet.iter(NS + "row"):
        cells = []
        for c in row.iter(NS + "c"):
            v = c.find(NS + "v")
            text = "" if v is None else v.text
            if c.get("t") == "s":
                text = strings[int(text)]
            elif c.get("t") == "inlineStr":
                text = "".join(t.text or "" for t in c.iter(NS + "t"))
            cells.append(text)
        rows.append(cells)
    return rows


def book_times(path):
    """Times of the measurements in the auto-save workbook's table, in order."""
    times = []
    table = False
    for cells in first_sheet(path):
        if cells[:1] == ["Номер замера"]:
            table = True
        elif table and len(cells) >= 3 and cells[0].isdigit():
            times.append(cells[1])
    return times


def missing_posts(posted, rows):
    """Posted values (thousandths) that no journal row has; each row answers one post."""
    left = [int(v * 1000) for _, v in rows]
    missing = []
    for v in posted:
        near = [w for w in left if abs(w - v) <= 1]  # the poster truncates a float product
        if near:
            left.remove(near[0])
        else:
            missing.append(v)
    return missing


class Station:
    def __init__(self, wd, posts, pty):
        self.wd = wd
        self.posts = posts
        self.journal = os.path.join(wd, "measurements.sqlite")
        self.book = os.path.join(wd, "auto.xlsx")
        write_ini(os.path.join(wd, "telvo.ini"), [
            ("system_ports", "false"), ("extra_ports", pty), ("en_rs_485", "false"),
            ("en_modbus_tcp", "false"), ("post_udp_port", posts.port), ("indicators", "0")])
        write_ini(os.path.join(wd, "indicator0.ini"), [
            ("detect1", 21090), ("formula_name", "fault"), ("meas_mode", "false"),
            ("auto_save_enable", "true"), ("auto_save_period", 1), ("auto_save_file", self.book)])
        self.proc = None

    def start(self):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software")
        self.proc = subprocess.Popen([TELVO], cwd=self.wd, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        got = wait_for(lambda: self.posts.take() or self.proc.poll() is not None, 60)
        return got is True or bool(got) and self.proc.poll() is None

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(10)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)


def book_mtime(path):
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return 0


def locked(st):
    posted = []

    def collect():
        posted.extend(st.posts.take())
        return posted

    check(st.start(), "the indicator measures after the start")
    started = time.monotonic()
    holder = sqlite3.connect(st.journal, isolation_level=None, timeout=10)
    holder.execute("BEGIN EXCLUSIVE")
    # What was posted before the lock is journaled already; posts of it still on their way
    # are matched against the whole journal below.
    st.posts.take()
    before = len(journal_rows(st.journal))
    # Held across the first auto-save (a minute after the window opened) and a little more.
    wait_for(lambda: (collect(), book_mtime(st.book))[1], 150, 0.2)
    saved_during = book_mtime(st.book) != 0
    check(saved_during, "an auto-save came while the journal was locked")
    end = time.monotonic() + 3
    while time.monotonic() < end:
        collect()
        time.sleep(0.1)
    held_for = time.monotonic() - started
    holder.execute("COMMIT")
    holder.close()
    during = list(posted)
    check(len(during) > 50, f"{len(during)} measurements posted during {held_for:.0f} s of lock")
    log = log_text(st.wd)
    check("Журнал измерений не ведётся" in log and "занят" in log,
          "the log says the journal is held by another program")

    # Every one of them reaches the file, taken on by the program's own retries.
    def caught_up():
        collect()
        return not missing_posts(posted, journal_rows(st.journal))
    check(wait_for(caught_up, 30, 0.2), "after the lock every posted measurement is journaled",
          f"missing {missing_posts(posted, journal_rows(st.journal))[:5]}")
    log = log_text(st.wd)
    m = re.search("записаны измерения, хранившиеся в памяти: (\\d+)", log)
    check(m and int(m.group(1)) >= len(during) - 5,
          "the log says how many held measurements were written",
          m.group(0) if m else "no such line")
    if m:
        back = log.find("Журнал измерений ведётся", m.start())
        check(back > m.start(), "the journal is said to work again only after that")
    st.kill()
    collect()
    rows = journal_rows(st.journal)
    check(not missing_posts(posted, rows), f"all {len(posted)} posted measurements are journaled",
          f"missing {missing_posts(posted, rows)[:5]}")
    # A press is its time and its value: presses read in one go after a stall of the window
    # share a time, but the value moves, so a row written twice is the only repeat of both.
    check(len(set(rows)) == len(rows), "each once", f"{len(rows) - len(set(rows))} twice")
    times = [t for t, _ in rows]
    stamps = sorted(times)
    check(stamps == times, "in the order taken")

    # The next auto-save after a restart holds every one of them once.
    mtime = book_mtime(st.book)
    check(st.start(), "the indicator measures after the restart")
    wait_for(lambda: book_mtime(st.book) != mtime, 150, 0.5)
    time.sleep(0.5)  # the workbook is replaced as a whole; let it be written
    book = wait_for(lambda: _try(book_times, st.book), 20, 0.5) or []
    st.stop()
    want = collections.Counter(t[11:23] for t in times)
    have = collections.Counter(book)
    twice = [t for t, n in want.items() if have[t] > n]
    absent = [t for t, n in want.items() if have[t] < n]
    check(not absent, f"the next auto-save holds all {len(times)} of them",
          f"{len(absent)} absent, e.g. {absent[:3]}")
    check(not twice, "each once", f"{len(twice)} twice, e.g. {twice[:3]}")


def _try(f, *args):
    try:
        return f(*args)
    except (OSError, KeyError, zipfile.BadZipFile, ET.ParseError):
        return None


def deleted(st):
    posted = []

    def collect():
        posted.extend(st.posts.take())
        return len(posted)

    check(st.start(), "the indicator measures after the start")
    st.posts.take()
    wait_for(lambda: collect() >= 20, 60, 0.1)
    for suffix in ("", "-wal", "-shm"):
        try:
            os.remove(st.journal + suffix)
        except FileNotFoundError:
            pass
    removed = time.monotonic()
    noticed = wait_for(lambda: (collect(), "удалён, начат новый" in log_text(st.wd))[1], 30, 0.1)
    check(noticed, "the log says the journal file went and a new one was started")
    check(noticed and time.monotonic() - removed < 15, "noticed within seconds")
    check(os.path.exists(st.journal), "a new journal file is there")
    count = len(posted)
    wait_for(lambda: collect() >= count + 20, 60, 0.1)
    st.kill()
    collect()
    rows = journal_rows(st.journal)
    check(not missing_posts(posted, rows),
          f"all {len(posted)} measurements posted are in the new journal",
          f"missing {len(missing_posts(posted, rows))}, journaled {len(rows)}")
    check(len(set(rows)) == len(rows), "each once", f"{len(rows) - len(set(rows))} twice")


def main():
    scenario = sys.argv[1] if len(sys.argv) > 1 else "lock"
    if not os.path.exists(TELVO) or not os.path.exists(DEVICESIM):
        print("FAIL no program or simulator under " + BUILD)
        return 1
    wd = tempfile.mkdtemp(prefix=scenario, dir=os.getcwd())
    sim, paths = start_sim(DEVICESIM, "--head", "serial=21090,rate=50,press=200:80,"
                           "motion=sine:400:0.013")
    pty = paths[-1] if paths else None
    st = Station(wd, Posts(), pty)
    try:
        {"lock": locked, "delete": deleted}[scenario](st)
    finally:
        st.stop()
        quit_sim(sim)
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
