#!/usr/bin/python3
"""Soak run of the program against simulated sensors; prints its figures at the end.

Search order decides the set-up: a search finds wired sensors or server sensors, never both
(with en_modbus_tcp false the server search runs only when no wired sensor is found; with it
true the wired search runs only when no server sensor is found). A station with both kinds
therefore needs two searches with the option switched in between. The soak runs the two
modes as two instances of the program side by side, the second in an IPC namespace of its
own so that the single-instance lock lets it start:
  station A: 3 converter sensors, 1 indicator head, 2 RS-485 lines; 6 indicators
  station B: a measurement server with 2 sensors; 2 indicators (the simulator names its
             sensors "Датчик 1", "Датчик 2", ... per server, so two servers would clash)
(Both stations are in IPC namespaces of their own.)
The head's button (A) and the first server sensor's pedal (B) take a measurement every
--press-s seconds in the indicators bound to that sensor (recording in all indicators is on,
but it follows the scene's data button only, not a sensor's button). Sensor names must differ:
indicators bind by name, so with equal names they take the first sensor of that name. Every indicator auto-saves its table every minute to a workbook of its own;
each recorded measurement is also posted to the spreadsheet port, where this script counts
the datagrams.

Counted: presses made; datagrams posted per press; rows in each auto-saved workbook at the
end (each auto-save holds the whole run; pressing stops 90 s before the end); readings
served by the simulators (RS-485 replies to the count registers, server datagrams); CPU,
resident memory and event-log size of each instance, sampled every 30 s.
"""
import argparse
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
import xml.etree.ElementTree as ET

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


class Sim:
    """A simulator with its stdout read line by line in a thread."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = []
        self.devices = []
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        if not self.ready.wait(20):
            raise RuntimeError("simulator did not start: " + " ".join(argv))

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("DEVICE"):
                self.devices.append(line.split(" ", 2)[2])
            elif line == "READY":
                self.ready.set()
            else:
                self.lines.append(line)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class Counter:
    """Counts the datagrams the spreadsheet poster sends to a UDP port."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self.running = True
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while self.running:
            r, _, _ = select.select([self.sock], [], [], 0.5)
            if r:
                self.sock.recv(65536)
                self.count += 1


def write_ini(path, pairs):
    with open(path, "w", encoding="utf-8") as f:
        f.write("[General]\n")
        for k, v in pairs:
            f.write(f"{k}={v}\n")


def proc_stats(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return ticks / os.sysconf("SC_CLK_TCK"), rss


def program_pid(wrapper_pid, binary):
    """The program's own pid below xvfb-run / unshare."""
    for _ in range(100):
        found = []
        todo = [wrapper_pid]
        while todo:
            p = todo.pop()
            try:
                kids = open(f"/proc/{p}/task/{p}/children").read().split()
            except OSError:
                kids = []
            for k in kids:
                todo.append(int(k))
                try:
                    if os.readlink(f"/proc/{k}/exe") == binary:
                        found.append(int(k))
                except OSError:
                    pass
        if found:
            return found[0]
        time.sleep(0.1)
    raise RuntimeError("program did not start")


def workbook_rows(path):
    """Measurement rows per sheet (rows below the "Номер замера" header), None if unreadable."""
    import openpyxl
    try:
        with zipfile.ZipFile(path) as z:
            if z.testzip() is not None:
                return None
        wb = openpyxl.load_workbook(path, read_only=True)
    except Exception:  # a missing or broken workbook is what this reports
        return None
    counts = []
    for ws in wb.worksheets:
        rows = [r for r in ws.iter_rows(values_only=True)]
        firsts = [(r[0] if r else None) for r in rows]
        n = 0
        if "Номер замера" in firsts:
            below = firsts[firsts.index("Номер замера") + 1:]
            n = sum(1 for v in below if v not in (None, ""))
        counts.append(n)
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--press-s", type=float, default=20)
    ap.add_argument("--keep", action="store_true", help="keep the working directory")
    a = ap.parse_args()
    binary = os.path.realpath(os.path.join(a.build, "telvo"))
    simdir = os.path.join(a.build, "sim")
    work = tempfile.mkdtemp(prefix="telvo-soak-")
    dirs = {s: os.path.join(work, s) for s in "AB"}
    for d in dirs.values():
        os.makedirs(d)
    sims = []
    programs = []
    try:
        conv = Sim([os.path.join(simdir, "devicesim"),
                    "--converter", "serial=7001,name=soak1,motion=sine:40:0.2",
                    "--converter", "serial=7002,name=soak2,motion=sine:20:0.5:10",
                    "--converter", "serial=7003,name=soak3,precision=2,motion=ramp:-50:50:30",
                    "--head", "serial=21090,motion=sine:100:0.1",
                    "--stdin-quit"])
        sims.append(conv)
        rs = [Sim([os.path.join(simdir, "rs485sim"), "--slave",
                   f"address=17,serial={8000 + i},name=rs{i},count={101000 + i * 1000}",
                   "--stdin-quit"]) for i in range(2)]
        sims += rs
        servers = [Sim([os.path.join(simdir, "measserversim"), "--address", "127.0.0.2",
                        "--sensors", "2", "--first-id", "9001", "--rate", "10",
                        "--stdin-quit"])]
        sims += servers

        posted = {s: Counter() for s in "AB"}
        serialsA = [7001, 7002, 7003, 21090, 8000, 8001]
        serialsB = [9001, 9002]
        for station, serials, extra in (("A", serialsA, conv.devices + [r.devices[0] for r in rs]),
                                        ("B", serialsB, [])):
            write_ini(os.path.join(dirs[station], "telvo.ini"), [
                ("system_ports", "false"),
                ("extra_ports", ", ".join(extra) if len(extra) > 1 else (extra[0] if extra else "")),
                ("en_rs_485", "true"),
                ("en_modbus_tcp", "true" if station == "B" else "false"),
                ("list_mb_addr", "127.0.0.2"),
                ("recording_in_all_indicators", "true"),
                ("post_udp_port", posted[station].port),
                ("indicators", ", ".join(str(i) for i in range(len(serials)))),
            ])
            for i, serial in enumerate(serials):
                write_ini(os.path.join(dirs[station], f"indicator{i}.ini"), [
                    ("detect1", serial), ("formula_name", f"soak{station}{i}"),
                    ("meas_mode", "false"),  # single measurements: one row per press
                    ("auto_save_enable", "true"), ("auto_save_period", 1),
                    ("auto_save_file", os.path.join(dirs[station], f"auto{i}.xlsx")),
                ])

        env = dict(os.environ, QT_QUICK_BACKEND="software")
        for station in "AB":
            # Each in an IPC namespace of its own: the single-instance lock then sees neither
            # the other station nor a program started elsewhere on this machine.
            argv = ["unshare", "--ipc", "xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", binary]
            wrapper = subprocess.Popen(argv, cwd=dirs[station], env=env,
                                       stdout=open(os.path.join(work, station + ".out"), "w"),
                                       stderr=subprocess.STDOUT, start_new_session=True)
            programs.append((station, wrapper, program_pid(wrapper.pid, binary)))

        start = time.time()
        end = start + a.minutes * 60
        press_until = end - 90
        # The searches and the reopening of the indicators come first.
        time.sleep(40)
        first = {}
        samples = {s: [] for s in "AB"}
        presses = {"A": 0, "B": 0}
        next_press = time.time()
        next_sample = time.time()
        reqs0 = [len(r.lines) for r in rs]
        # Each auto-save writes the whole run again: the latest version holds every row, and
        # every version is read once, when its time stamp changes.
        n = {"A": 6, "B": 2}
        seen = {}
        saved = {(st, i): 0 for st in "AB" for i in range(n[st])}
        versions = {(st, i): 0 for st in "AB" for i in range(n[st])}
        broken = 0
        next_scan = time.time()
        while time.time() < end:
            now = time.time()
            for station, wrapper, pid in programs:
                if wrapper.poll() is not None:
                    raise RuntimeError(f"station {station} ended early: {wrapper.returncode}")
            if now >= next_sample:
                for station, _, pid in programs:
                    cpu, rss = proc_stats(pid)
                    logfile = os.path.join(dirs[station], "telvo.log")
                    log = os.path.getsize(logfile) if os.path.exists(logfile) else 0
                    samples[station].append((now, cpu, rss, log))
                next_sample += 30
            if now >= next_scan:
                for (st, i) in saved:
                    path = os.path.join(dirs[st], f"auto{i}.xlsx")
                    try:
                        stamp = os.stat(path).st_mtime_ns
                    except OSError:
                        continue
                    if seen.get((st, i)) != stamp:
                        seen[(st, i)] = stamp
                        rows = workbook_rows(path)
                        if rows is None:
                            broken += 1
                        else:
                            saved[(st, i)] = sum(rows)
                            versions[(st, i)] += 1
                next_scan += 5
            if now >= next_press and now < press_until:
                conv.send("press 3 300")
                servers[0].send("pedal 0")
                servers[0].send("pedal 1")
                presses["A"] += 1
                presses["B"] += 1
                next_press += a.press_s
            time.sleep(0.2)
        for s in servers:
            s.send("stats")
        time.sleep(1)

        wall = time.time() - start
        print(f"soak: {wall / 60:.1f} min wall, press every {a.press_s:g} s, work dir {work}")
        for station, _, pid in programs:
            sm = samples[station]
            t0, c0, r0, l0 = sm[0]
            t1, c1, r1, l1 = sm[-1]
            rss = [s[2] for s in sm]
            hours = (t1 - t0) / 3600
            print(f"station {station}: CPU {100 * (c1 - c0) / (t1 - t0):.1f} % of a core; "
                  f"resident {r0} kB at start, {r1} kB at end (min {min(rss)}, max {max(rss)}); "
                  f"event log {l0} -> {l1} bytes, {(l1 - l0) / hours / 1e6:.2f} MB per hour")
        for station in "AB":
            print(f"station {station}: {presses[station]} presses, {posted[station].count} "
                  f"datagrams posted")
            for i in range(n[station]):
                print(f"  indicator {i}: {saved[(station, i)]} measurement rows in "
                      f"{versions[(station, i)]} auto-saved workbooks (presses {presses[station]})")
        print(f"unreadable workbook versions: {broken}")
        for i, r in enumerate(rs):
            served = [l for l in r.lines[reqs0[i]:] if l.startswith("REQ") and l.split()[3] == "37"]
            replies = sum(1 for l in served if l.split()[-1] == "reply")
            print(f"RS-485 line {i}: {len(served)} count reads after the start-up, {replies} answered")
        for i, s in enumerate(servers):
            stats = [l for l in s.lines if l.startswith("STATS") or l.startswith("OK stats")]
            print(f"server {i}: {' | '.join(stats[-2:])}")
    finally:
        for station, wrapper, pid in programs:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for station, wrapper, pid in programs:
            try:
                wrapper.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(wrapper.pid, signal.SIGKILL)
        for s in sims:
            s.stop()
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
