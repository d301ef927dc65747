#!/usr/bin/env python3
"""The real program started on hand-damaged settings files, each case in a fresh working
directory under an X server of its own: it comes up, is still running after its first
search, every window it shows fits the screen, it stays small, and it closes cleanly on
SIGTERM. Prints one line per check and closes with "N passed, M failed".
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programtest import Xvfb, settled, wait_for  # noqa: E402

BUILD = os.environ.get("TELVO_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "../../build")
TELVO = os.path.join(BUILD, "telvo")
SCREEN = (1280, 1024)
SEARCH_LINE = "Поиск проводных датчиков".encode("cp1251")
START_TIMEOUT = 60  # a cold start of the GUI on a loaded 2-core machine
SEARCH_S = 8        # the first search: its server wait is 5 s, then the indicators reopen
EXIT_TIMEOUT = 60   # closing 32 indicator windows and saving 13 MB of settings, loaded

JUNK = bytes((i * 73 + 41) % 256 for i in range(3000))

# name, telvo.ini bytes, indicator0.ini bytes (None: no such file)
CASES = [
    ("telvo.ini binary junk", JUNK, None),
    ("telvo.ini huge values",
     b"[General]\nwidth=99999999\nheight=99999999\nx=-99999999\ny=99999999\n"
     b"indicators=0, 99999999999, -1, abc\nsystem_ports=false\npost_udp_port=99999999\n", None),
    ("telvo.ini zero and negative size", b"[General]\nwidth=0\nheight=-480\nx=0\ny=0\n"
     b"system_ports=false\n", None),
    ("telvo.ini truncated mid-line", b"[General]\nsystem_ports=false\nwidth=3", None),
    ("telvo.ini keys missing, indicator0.ini empty", b"[General]\nindicators=0\n", b""),
    ("indicator0.ini binary junk", b"[General]\nindicators=0\nsystem_ports=false\n", JUNK),
    ("indicator0.ini huge values", b"[General]\nindicators=0\nsystem_ports=false\n",
     b"[General]\nwidth=99999999\nheight=99999999\nx=99999999\ny=-99999999\n"
     b"period=99999999999\ndivider=0\naccuracy=-5\naccur_division=99999\ntransGauge=77\n"
     b"highlimit=1e400\nlowlimit=nan\nunitpoint=0\nauto_save_period=-1\ngroupsf=99999999\n"
     b"detect1=-1\nscale1=1e39\n"),
    # A million server addresses (13 MB) and every indicator number: a capped read, one line each.
    ("telvo.ini 13 MB server list, 256 indicators",
     b"[General]\nsystem_ports=false\nen_modbus_tcp=true\nlist_mb_addr="
     + ", ".join("10.%d.%d.%d" % (i >> 16, i >> 8 & 255, i & 255) for i in range(1000000)).encode()
     + b"\nindicators=" + ", ".join(str(i) for i in range(256)).encode() + b"\n", None),
    ("indicator0.ini truncated mid-line", b"[General]\nindicators=0\nsystem_ports=false\n",
     b"[General]\nformula_name=\xd0\x92\xd0\xb0\nwidth=4"),
]

lock = threading.Lock()
results = []


class Display(Xvfb):
    def __init__(self):
        super().__init__("%dx%d" % SCREEN)
        self.env["QT_QUICK_BACKEND"] = "software"

    def window_list(self, pid):
        """(name, x, y, width, height) of the visible windows of the process."""
        return [(self.window_name(w),) + self.geometry(w) for w in self.windows(pid)]


def resident_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def run_case(name, telvo_ini, indicator_ini, base):
    checks = []

    def check(ok, what, detail=""):
        checks.append((ok, "%s: %s" % (name, what), detail))

    wd = tempfile.mkdtemp(prefix="ini", dir=base)
    with open(os.path.join(wd, "telvo.ini"), "wb") as f:
        f.write(telvo_ini)
    if indicator_ini is not None:
        with open(os.path.join(wd, "indicator0.ini"), "wb") as f:
            f.write(indicator_ini)
    display = Display()
    # The cases run side by side: network and IPC namespaces of their own keep the
    # machine-wide single-instance lock (a name in the abstract socket namespace) apart.
    argv = ([TELVO] if os.geteuid() != 0 else
            ["unshare", "--ipc", "--net", "sh", "-c", 'ip link set lo up && exec "$0"', TELVO])
    proc = subprocess.Popen(argv, cwd=wd, env=display.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        log = os.path.join(wd, "telvo.log")
        wait_for(lambda: proc.poll() is not None
                 or (os.path.exists(log) and SEARCH_LINE in open(log, "rb").read()),
                 START_TIMEOUT, 0.2)
        searching = time.monotonic()
        check(proc.poll() is None, "running when the first search begins")
        pid = proc.pid
        if os.geteuid() == 0:
            kids = open("/proc/%d/task/%d/children" % (pid, pid)).read().split()
            pid = int(kids[0]) if kids else pid
        # The search of a few ports and an empty server list, then the indicators reopen:
        # the windows are looked at once the main window is up, the search's time has passed
        # and the window list has not changed for 3 s.
        wait_for(lambda: proc.poll() is not None
                 or any(w[0].startswith("ТЕЛВО") for w in display.window_list(pid)),
                 START_TIMEOUT, 0.5)
        time.sleep(max(0.0, SEARCH_S - (time.monotonic() - searching)))  # it lives through it
        wins = settled(lambda: display.window_list(pid), 3, START_TIMEOUT, 0.5)
        check(proc.poll() is None, "still running after the first search")
        check(any(w[0].startswith("ТЕЛВО") for w in wins), "main window shown", str(wins))
        for w in wins:
            fits = 0 < w[3] <= SCREEN[0] and 0 < w[4] <= SCREEN[1]
            visible = w[1] < SCREEN[0] - 20 and w[2] < SCREEN[1] - 20 and w[1] + w[3] > 20 \
                and w[2] + w[4] > 20
            check(fits and visible, "window %r fits the screen" % w[0], str(w))
        rss = resident_kb(pid)
        check(0 < rss < 1000000, "resident memory below 1 GB", "%d kB" % rss)
        indicators = [w for w in wins if " : " in w[0]]
        check(len(indicators) <= 32, "at most 32 indicator windows reopened", str(len(indicators)))
        cpu = cpu_seconds(pid)
        check(cpu < 10, "CPU time below 10 s", "%.1f s" % cpu)
        size = os.path.getsize(log) if os.path.exists(log) else 0
        check(size < 1000000, "log below 1 MB", "%d bytes" % size)
        os.kill(pid, signal.SIGTERM)
        try:
            code = proc.wait(EXIT_TIMEOUT)
            check(code == 0, "ends with status 0 on SIGTERM", str(code))
        except subprocess.TimeoutExpired:
            check(False, "ends within %d s of SIGTERM" % EXIT_TIMEOUT)
        # What a capped read dropped is not lost from the file at close.
        if name.endswith("256 indicators"):
            lines = open(os.path.join(wd, "telvo.ini"), "rb").read().split(b"\n")
            for key, count in ((b"indicators=", 256), (b"list_mb_addr=", 1000000)):
                kept = [l for l in lines if l.startswith(key)]
                got = len(kept[0].split(b",")) if kept else 0
                check(got == count, "all %d entries of %s kept at close" % (count, key.decode()),
                      str(got))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        display.close()
    with lock:
        results.extend(checks)


def main():
    if not os.path.exists(TELVO):
        print("FAIL no program at " + TELVO)
        return 1
    base = tempfile.mkdtemp(prefix="faults_ini", dir=os.getcwd())
    threads = []
    # Three at a time: each waits mostly on its search.
    for i in range(0, len(CASES), 3):
        batch = [threading.Thread(target=run_case, args=(*c, base)) for c in CASES[i:i + 3]]
        for t in batch:
            t.start()
        for t in batch:
            t.join()
    passed = failed = 0
    for ok, what, detail in results:
        print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else ": " + detail))
        passed += ok
        failed += not ok
    print("%d passed, %d failed" % (passed, failed))
    shutil.rmtree(base, ignore_errors=True)
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
