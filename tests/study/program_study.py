#!/usr/bin/env python3
"""A gauge study run at the real program with a simulated indicator head: 3 parts, 2
appraisers, 2 trials, set up on the menu's study page, each cell taken with the head's button.
The program is killed (SIGKILL) in the middle and started again: the study goes on at the next
cell with what was measured. At the end the study is saved into the window's workbook, whose
"R&R" sheet holds the figures of an independent computation (numpy) and the readings.

With STUDY_SHOTS set to a folder, screenshots of the prompt and the results are left there.
Prints one line per check and closes with "N passed, M failed".
"""

import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "records"))
from programtest import Checks, Xvfb, wait_for  # noqa: E402
import program_records as records  # noqa: E402

REFERENCE = os.path.join(HERE, "..", "stats", "gaugereference.py")
READXLSX = os.path.join(HERE, "..", "saving", "readxlsx.py")
SHOTS = os.environ.get("STUDY_SHOTS")

check = Checks()

# By appraiser, trial, part: the head shows these (micrometres, one decimal as displayed).
VALUES = {(0, 0): [10.4, -51.2, 123.0], (0, 1): [10.1, -50.7, 124.1],
          (1, 0): [13.1, -47.0, 126.2], (1, 1): [12.5, -48.1, 127.0]}
ORDER = [(a, t, p) for a in range(2) for t in range(2) for p in range(3)]


def query(wd, sql, args=()):
    path = os.path.join(wd, "measurements.sqlite")
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
    try:
        return db.execute(sql, args).fetchall()
    except sqlite3.OperationalError:  # the program is creating the file
        return []
    finally:
        db.close()


def cells(wd):
    """{(appraiser, trial, part): value}, the last reading of each cell."""
    got = {}
    for a, t, p, v in query(wd, "SELECT appraiser, trial, part, value FROM study_cell ORDER BY id"):
        got[(a, t, p)] = v
    return got


class Window:
    def __init__(self, display, wid):
        self.display, self.wid = display, wid
        self.x, self.y, self.w, self.h = display.geometry(wid)

    def click(self, x, y, times=1, button=1):
        self.display.xdotool("mousemove", "--sync", str(self.x + x), str(self.y + y))
        self.display.xdotool("click", "--repeat", str(times), "--delay", "150", str(button))
        time.sleep(0.3)

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            subprocess.run(["import", "-window", self.wid, os.path.join(SHOTS, name)],
                           env=self.display.env, timeout=30)


def open_window(display, proc):
    wid = wait_for(lambda: display.window(proc.pid, lambda t: t == "rec0 : 1"), 60)
    return Window(display, wid) if wid else None


def measure(sim, wd, window, cell, how="head"):
    """The cell measured with the head's button, Space or the Data button."""
    a, t, p = cell
    value = VALUES[(a, t)][p]
    sim.command(f"value 0 {value}")
    time.sleep(0.6)  # the new reading reaches the window's result
    for _ in range(3):
        if how == "head":
            sim.command("press 0 300")
        elif how == "space":
            window.display.xdotool("windowfocus", "--sync", window.wid)
            window.display.xdotool("key", "space")
        else:
            window.click(336, 458)
        if wait_for(lambda: cells(wd).get(cell) is not None, 10):
            break
    return cells(wd).get(cell)


def set_up(window):
    """The menu's study page at the default size: 3 parts, 2 appraisers, 2 trials, T = 500."""
    window.click(37, 458)                 # Меню
    time.sleep(1)
    window.click(window.w - 8, 456)       # the last tab: the study page
    time.sleep(1.5)
    window.click(198, 80, times=7)        # parts 10 -> 3
    window.click(198, 129)                # appraisers 3 -> 2
    window.click(198, 178)                # trials 3 -> 2
    window.click(250, 266)                # the tolerance
    window.display.xdotool("type", "500")
    window.click(190, 320, times=8, button=5)  # down to the start button
    time.sleep(0.8)
    window.shot("study-setup.png")
    window.click(187, 400)


def main():
    if not os.path.exists(records.TELVO) or not os.path.exists(records.DEVICESIM):
        print("FAIL no program or simulator under " + records.BUILD)
        return 1
    wd = tempfile.mkdtemp(prefix="study", dir=os.getcwd())
    sim = records.Sim("--head", "serial=21301,motion=fixed:0")
    display = Xvfb()
    proc = None
    try:
        records.station(wd, sim.paths, {0: {"detect1": 21301}})
        proc = records.start(wd, display.env)
        window = open_window(display, proc)
        if not check(window, "the indicator window opens"):
            return 1
        time.sleep(2)
        set_up(window)
        study = wait_for(lambda: query(wd, "SELECT parts, trials, appraisers, cell_order, "
                                           "tolerance, closed FROM study"), 20)
        if not check(study and study[0][:3] == (3, 2, '["A","B"]') and study[0][4] == 500,
                     "the study page starts a 3 x 2 x 2 study", str(study)):
            window.shot("setup-failed.png")
            return 1

        for i, cell in enumerate(ORDER[:7]):
            if i == 3:
                window.shot("study-prompt.png")
            measure(sim, wd, window, cell, {2: "space", 5: "data"}.get(i, "head"))
        before = cells(wd)
        check(len(before) == 7, "the head's button, Space and Data fill the cells in order",
              str(before))

        proc.kill()  # a crash in the middle of the study
        proc.wait(30)
        proc = records.start(wd, display.env)
        window = open_window(display, proc)
        if not check(window, "the window opens again after the crash"):
            return 1
        time.sleep(2)
        check(cells(wd) == before, "the readings survive the crash")
        for cell in ORDER[7:]:
            measure(sim, wd, window, cell)
        got = cells(wd)
        want = {c: VALUES[(c[0], c[1])][c[2]] for c in ORDER}
        check(got == want, "the study goes on at the next cell and every cell holds its value",
              f"{got} != {want}")
        time.sleep(1)
        window.shot("study-results.png")

        # Saved with Ctrl+S: the file dialog takes the path.
        book = os.path.join(wd, "study.xlsx")
        display.xdotool("windowfocus", "--sync", window.wid)
        display.xdotool("key", "ctrl+s")
        time.sleep(2)
        display.xdotool("type", "--delay", "30", book)
        display.xdotool("key", "Return")
        if not check(wait_for(lambda: os.path.exists(book), 30), "the study is saved as a workbook"):
            return 1
        time.sleep(1)
        read = subprocess.run(["/usr/bin/python3", READXLSX, book], capture_output=True, text=True)
        sheets = json.loads(read.stdout)["sheets"] if read.returncode == 0 else []
        titles = [s["title"] for s in sheets]
        check("R&R" in titles and len(titles) > 1,
              "the window's workbook has the sheet R&R beside its table", str(titles))
        if "R&R" not in titles:
            return 1
        rows = [[c[0] for c in r] for r in sheets[titles.index("R&R")]["rows"]]

        values = [want[(a, t, p)] for a in range(2) for p in range(3) for t in range(2)]
        req = {"grr": [{"parts": 3, "appraisers": 2, "trials": 2, "values": values,
                        "tolerance": 500}]}
        ref = json.loads(subprocess.run(["/usr/bin/python3", REFERENCE], input=json.dumps(req),
                                        capture_output=True, text=True).stdout)["grr"][0]

        def figure(heading, label):
            inside = False
            for r in rows:
                if r and r[0] == heading:
                    inside = True
                elif inside and r and r[0] == label and len(r) > 1:
                    return r[1]
            return None

        for heading, key, method in (("Метод средних и размахов", "GRR", "average_range"),
                                     ("Метод средних и размахов", "ndc", "average_range"),
                                     ("Дисперсионный анализ", "%GRR", "anova"),
                                     ("Дисперсионный анализ", "%GRR от допуска", "anova")):
            name = {"GRR": "grr", "ndc": "ndc", "%GRR": "percent_grr_tv",
                    "%GRR от допуска": "percent_grr_tol"}[key]
            mine, theirs = figure(heading, key), ref[method][name]
            check(isinstance(mine, (int, float)) and abs(mine - theirs) < 1e-9 * max(1, abs(theirs)),
                  f"R&R: {heading}, {key} as computed independently", f"{mine} != {theirs}")
        data = []
        inside = False
        for r in rows:
            if r and r[0] == "Деталь":
                inside = True
            elif inside and len(r) == 4:
                data.append((r[1], int(r[2]), int(r[0]), r[3]))
        check(sorted(data) == sorted((("A", "B")[a], t + 1, p + 1, v)
                                     for (a, t, p), v in want.items()),
              "R&R: the readings under Данные", str(data))
    finally:
        if proc:
            records.stop(proc)
        display.close()
        sim.quit()
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
