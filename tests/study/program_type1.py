#!/usr/bin/env python3
"""A type 1 study run at the real program with a simulated indicator head: 25 readings of a
reference of known value, set up on the menu's study page with shares and spreads other than
the usual ones, each reading taken with the head's button. Saved with Ctrl+S into the window's
workbook, whose "Тип 1" sheet must hold the figures numpy gives (mean, s, bias, Cg, Cgk with
those shares) in the readings' unit, and exported as the study CSV, on which telvo-report type1
gives the same figures. The auto-save workbook carries the sheet too.

With STUDY_SHOTS set to a folder, a screenshot of the setup page is left there.
Prints one line per check and closes with "N passed, M failed".
"""

import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "records"))
from programtest import Checks, Xvfb, wait_for, write_ini  # noqa: E402
import program_records as records  # noqa: E402
from program_study import open_window, query  # noqa: E402

READXLSX = os.path.join(HERE, "..", "saving", "readxlsx.py")
REFERENCE_FIGURES = os.path.join(HERE, "..", "stats", "gaugereference.py")
REPORT = os.path.join(records.BUILD, "telvo-report")

check = Checks()

REFERENCE, TOLERANCE = 25.0, 4.0
# Cg = 15 % of T over 4 s, Cgk = (7.5 % of T - |bias|) over 2 s.
CG_SHARE, CG_SPREAD, CGK_SHARE, CGK_SPREAD = 15, 4, 7.5, 2
# What the head shows, one decimal as displayed.
OFFSETS = [0.1, -0.1, 0.0, 0.2, -0.1, 0.0, 0.1, 0.1, -0.2, 0.0, 0.1, 0.0, -0.1,
           0.2, 0.0, 0.1, -0.1, 0.0, 0.1, 0.3, -0.1, 0.0, 0.1, 0.0, 0.2]
VALUES = [round(REFERENCE + o, 1) for o in OFFSETS]


def readings(wd):
    return [v for (v,) in query(wd, "SELECT value FROM study_cell ORDER BY id")]


def field(window, x, y, text):
    """A text field cleared and typed into."""
    window.click(x, y)
    window.display.xdotool("key", "ctrl+a")
    window.display.xdotool("type", "--delay", "30", text)
    window.display.xdotool("key", "Return")


def set_up(window):
    """Type 1 on the menu's study page at the default size: 25 readings of xm = 25, T = 4."""
    window.click(37, 458)                 # Меню
    time.sleep(1)
    window.click(window.w - 8, 456)       # the last tab: the study page
    time.sleep(1.5)
    window.click(200, 30)                 # Тип 1 (Cg, Cgk): 50 readings
    time.sleep(0.8)
    window.click(198, 80, times=25)       # 50 -> 25
    field(window, 250, 168, "25")         # Эталон xm
    field(window, 250, 211, "4")          # Допуск T
    field(window, 220, 270, "15")         # Cg: share of T, %
    field(window, 320, 270, "4")          # Cg: spread, s
    field(window, 220, 315, "7,5")        # Cgk: share of T, %
    field(window, 320, 315, "2")          # Cgk: spread, s
    time.sleep(0.8)
    window.shot("type1-setup.png")
    window.click(190, 320, times=8, button=5)  # down to the start button
    time.sleep(0.8)
    window.click(187, 400)


def measure(sim, wd, value, count):
    sim.command(f"value 0 {value}")
    time.sleep(0.6)  # the new reading reaches the window's result
    for _ in range(3):
        sim.command("press 0 300")
        if wait_for(lambda: len(readings(wd)) > count, 10):
            break
    return len(readings(wd))


def save(display, window, path):
    """Ctrl+S while the study runs: the file dialog takes the path."""
    display.xdotool("windowfocus", "--sync", window.wid)
    display.xdotool("key", "ctrl+s")
    time.sleep(2)
    display.xdotool("type", "--delay", "30", path)
    display.xdotool("key", "Return")
    return wait_for(lambda: os.path.exists(path), 30)


def sheets(book):
    read = subprocess.run(["/usr/bin/python3", READXLSX, book], capture_output=True, text=True)
    return json.loads(read.stdout)["sheets"] if read.returncode == 0 else []


def type1_rows(book):
    for s in sheets(book):
        if s["title"] == "Тип 1":
            return [[c[0] for c in r] for r in s["rows"]]
    return None


def figure(rows, label):
    for r in rows:
        if r and r[0] == label and len(r) > 1:
            return r[1]
    return None


def main():
    if not all(os.path.exists(p) for p in (records.TELVO, records.DEVICESIM, REPORT)):
        print("FAIL no program or simulator under " + records.BUILD)
        return 1
    wd = tempfile.mkdtemp(prefix="type1", dir=os.getcwd())
    autobook = os.path.join(wd, "auto.xlsx")
    sim = records.Sim("--head", "serial=21302,motion=fixed:0")
    display = Xvfb()
    proc = None
    try:
        records.station(wd, sim.paths, {0: {"detect1": 21302}})
        # Auto-save every minute into the working directory.
        write_ini(os.path.join(wd, "indicator0.ini"), [
            ("detect1", 21302), ("formula_name", "rec0"), ("meas_mode", "false"),
            ("auto_save_enable", "true"), ("auto_save_period", 1), ("auto_save_file", autobook)])
        proc = records.start(wd, display.env)
        window = open_window(display, proc)
        if not check(window, "the indicator window opens"):
            return 1
        time.sleep(2)
        set_up(window)
        study = wait_for(lambda: query(wd, "SELECT kind, trials, reference, tolerance, cg_share, "
                                           "cg_spread, cgk_share, cgk_spread, unit FROM study"), 20)
        want = ("type1", 25, REFERENCE, TOLERANCE, CG_SHARE / 100, CG_SPREAD, CGK_SHARE / 100,
                CGK_SPREAD)
        if not check(study and study[0][:8] == want,
                     "the study page starts a type 1 study of 25 with its shares kept",
                     str(study)):
            window.shot("type1-setup-failed.png")
            return 1
        unit = study[0][8]

        for i, v in enumerate(VALUES):
            measure(sim, wd, v, i)
        got = readings(wd)
        check(got == VALUES, "the head's button takes the 25 readings in order", str(got))

        # numpy's figures (the reference script runs where numpy is).
        req = {"type1": [{"values": VALUES, "reference": REFERENCE, "tolerance": TOLERANCE,
                          "cgShare": CG_SHARE / 100, "cgSpread": CG_SPREAD,
                          "cgkShare": CGK_SHARE / 100, "cgkSpread": CGK_SPREAD}]}
        ref = json.loads(subprocess.run(["/usr/bin/python3", REFERENCE_FIGURES],
                                        input=json.dumps(req), capture_output=True, text=True,
                                        timeout=60).stdout)["type1"][0]
        cgk = ref["cgk"]
        theirs = {"Среднее": ref["mean"], "s": ref["s"], "Смещение": ref["bias"],
                  "Cg": ref["cg"], "Cgk": cgk}

        def near(a, b):
            return isinstance(a, (int, float)) and abs(a - b) <= 1e-9 * max(1, abs(b))

        book = os.path.join(wd, "type1.xlsx")
        if not check(save(display, window, book), "the study is saved into a workbook"):
            return 1
        time.sleep(1)
        titles = [s["title"] for s in sheets(book)]
        check("Тип 1" in titles and len(titles) > 1,
              "the sheet Тип 1 is in the window's workbook beside its table", str(titles))
        rows = type1_rows(book) or []
        for label, value in theirs.items():
            check(near(figure(rows, label), value), f"Тип 1: {label} as numpy gives it",
                  f"{figure(rows, label)} != {value}")
        check(figure(rows, "Единица измерения") == unit and unit
              and any(r[:1] == ["s"] and r[2:3] == [unit] for r in rows),
              "Тип 1: the figures' unit", f"{unit!r}")
        data = []
        inside = False
        for r in rows:
            if r and r[0] == "Деталь":
                inside = True
                check(r[3:4] == [f"Значение, {unit}"], "Тип 1: the unit in the data's header",
                      str(r))
            elif inside and len(r) == 4:
                data.append(r[3])
        check(data == VALUES, "Тип 1: the readings under Данные", str(data))

        csv = os.path.join(wd, "type1.csv")
        if check(save(display, window, csv), "the study is exported as CSV"):
            with open(csv, encoding="utf-8") as f:
                lines = f.read().splitlines()
            check(lines[0] == "part;appraiser;trial;value" and len(lines) == 26,
                  "the CSV has the study's header and its 25 readings", str(lines[:2]))
            run = subprocess.run([REPORT, "type1", csv, "--reference", str(REFERENCE),
                                  "--tolerance", str(TOLERANCE), "--cg-share",
                                  str(CG_SHARE / 100), "--cg-spread", str(CG_SPREAD),
                                  "--cgk-share", str(CGK_SHARE / 100), "--cgk-spread",
                                  str(CGK_SPREAD), "--json"],
                                 capture_output=True, text=True, timeout=60)
            report = json.loads(run.stdout) if run.returncode == 0 else {}
            check(report.get("n") == 25, "telvo-report type1 reads the 25 readings", run.stderr)
            for key, label in (("mean", "Среднее"), ("s", "s"), ("bias", "Смещение"),
                               ("cg", "Cg"), ("cgk", "Cgk")):
                check(near(report.get(key), figure(rows, label)),
                      f"telvo-report type1: {key} as the sheet has it",
                      f"{report.get(key)} != {figure(rows, label)}")

        # The auto-save workbook carries the running study's sheet as well.
        def auto_figures():
            rows = os.path.exists(autobook) and type1_rows(autobook)
            return rows if rows and figure(rows, "Cgk") is not None else None

        auto = wait_for(auto_figures, 150, step=1)
        check(auto and near(figure(auto, "Cgk"), cgk),
              "the auto-save workbook has the sheet Тип 1 with the study's figures",
              str(auto and figure(auto, "Cgk")))
    finally:
        if proc:
            records.stop(proc)
        display.close()
        sim.quit()
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
