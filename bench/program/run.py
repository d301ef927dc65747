#!/usr/bin/python3
"""The whole program under Xvfb with 8 simulated sensors and 0, 1 or 8 indicator windows
reopened from its settings: CPU of the process, resident memory and the wake-ups of its GUI
thread, each case in a fresh process. The sensors are converters (100 frames/s each, the
default), RS-485 slaves (one per line, address 17, read every 500 ms) or the sensors of one
simulated measurement server (10 readings/s each); a server run takes a network namespace of
its own, so that port 502 is the simulator's.

CPU and wake-ups are medians over several windows of --seconds each, read from /proc:
utime+stime of the process; voluntary context switches of the GUI thread (each one is a
return from the event loop's wait, i.e. a wake-up). The first row (no indicator) is the
sensors' own floor that the rows below are compared with.

  run.py --build DIR [--kind converter|rs485|server] [--windows 0,1,8] [--seconds 60]
         [--repeats 3] [--launches 3] [--warmup S] [--sims DIR] [--menu]
         [--view dial|digits|dial,digits] [--no-canvas] [--latency STEPS]

--sims: the build whose simulators are used (default: --build), so that two builds are
measured against the same peers. --menu: each window's menu is toured with mouse clicks (every
page opened once, then back to the measurement screen) after the warm-up. --view digits: each
window is switched to the digits view by mouse clicks after that. Each case runs in
--launches fresh processes. Beside them the naive baseline is measured in the same run: a
whole-dial Canvas scene (canvasdial.qml shown by bench_canvasdial, same Xvfb and backend) repainted on
every result at 20 Hz.

--latency STEPS: no CPU figures; the program runs with its probe on (TELVO_PROBE: it logs each
swapped frame that shows new digits, with its window's title, and each turn of its event loop that came late, on the
monotonic clock). The first converter is held still, then its value is stepped STEPS times, about
once a second; the latency of a step is the time to the first frame whose digits differ from
those shown before it. The GUI thread's longest block is given for the first search, for the
reopening of the windows (and 3 s after) and for the time after.
"""
import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def write_ini(path, pairs):
    with open(path, "w", encoding="utf-8") as f:
        f.write("[General]\n")
        for k, v in pairs:
            f.write(f"{k}={v}\n")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def gui_wakeups(pid):
    """Voluntary switches of the main thread (the GUI thread is the process's first)."""
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def all_switches(pid):
    n = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if "ctxt_switches:" in line:
                        n += int(line.split()[1])
        except OSError:
            pass
    return n


def program_pid(wrapper_pid, binary):
    for _ in range(200):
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
                        return int(k)
                except OSError:
                    pass
        time.sleep(0.1)
    raise RuntimeError("program did not start")


class Sim:
    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.devices = []
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(20):
            raise RuntimeError("simulator did not start")

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("DEVICE"):
                self.devices.append(line.split(" ", 2)[2].strip())
            elif line.startswith("READY"):
                self.ready.set()

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def program_display(pid):
    """The program's X display and the authority file xvfb-run made for it."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = dict(kv.decode().split("=", 1) for kv in f.read().split(b"\0") if b"=" in kv)
    return {k: pairs[k] for k in ("DISPLAY", "XAUTHORITY") if k in pairs}


# Centres of the menu's tabs as fractions of the window's width: each tab is as wide as its
# word needs ("ВЫХОД", "ИЗМЕРЕНИЕ", "ДОПУСК", "ДИСПЛЕЙ", "СОРТИРОВКА", "СТАТИСТИКА").
TAB_CENTRES = [0.053, 0.20, 0.36, 0.50, 0.68, 0.89]


def each_window(pid, windows):
    """For each indicator window in turn, raised above the others (they overlap, and the
    clicks must be its own): a click(fx, fy) at fractions of its width and height."""
    env = dict(os.environ, **program_display(pid))

    def xdo(*args):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True,
                              text=True).stdout
    for i in range(windows):
        ids = []
        for _ in range(100):
            ids = xdo("search", "--name", f"^bench{i} : {i + 1}$").split()
            if ids:
                break
            time.sleep(0.2)
        if not ids:
            raise RuntimeError(f"indicator window {i + 1} not found")
        w = ids[0]
        xdo("windowraise", w)
        time.sleep(0.3)
        geo = dict(kv.split("=", 1) for kv in xdo("getwindowgeometry", "--shell", w).split())
        width, height = int(geo["WIDTH"]), int(geo["HEIGHT"])

        def click(fx, fy):
            xdo("mousemove", "--window", w, str(int(fx * width)), str(int(fy * height)),
                "click", "1")
            time.sleep(0.4)
        yield click, width, height
    # the pointer off the windows: no hover, no tool tip
    xdo("mousemove", "1590", "1190")


def tour_menus(pid, windows):
    """Every menu page of each indicator window opened once by mouse clicks, as the operator
    would, then back to the measurement screen."""
    for click, _, _ in each_window(pid, windows):
        click(0.10, 0.95)  # "Меню": the formula page
        for tab in [2, 3, 4, 5, 0]:
            click(TAB_CENTRES[tab], 0.965)


def show_digits(pid, windows):
    """Every indicator window switched to the digits view by mouse clicks, as the operator
    does it: "Меню", the display page, its digits check box, the exit tab (the view is not kept
    in the settings, so the program cannot be started in it)."""
    for click, width, height in each_window(pid, windows):
        click(0.10, 0.95)  # "Меню"
        click(TAB_CENTRES[3], 0.965)  # "ДИСПЛЕЙ"
        click(25 / width, 65 / height)  # "Цифровое отображение показаний", the page's second box
        click(TAB_CENTRES[0], 0.965)  # "ВЫХОД"


def measure(a, pid):
    """CPU %, GUI wake-ups/s and all switches/s of the process: medians of --repeats windows."""
    cpu, wake, sw = [], [], []
    for _ in range(a.repeats):
        c0, w0, s0, t0 = cpu_seconds(pid), gui_wakeups(pid), all_switches(pid), time.time()
        time.sleep(a.seconds)
        c1, w1, s1, t1 = cpu_seconds(pid), gui_wakeups(pid), all_switches(pid), time.time()
        cpu.append(100 * (c1 - c0) / (t1 - t0))
        wake.append((w1 - w0) / (t1 - t0))
        sw.append((s1 - s0) / (t1 - t0))
    return statistics.median(cpu), statistics.median(wake), statistics.median(sw), rss_mib(pid)


def launched(argv, cwd, binary, body, extra_env=None):
    """body(pid) with the program started under its own Xvfb; stopped afterwards."""
    env = dict(os.environ, QT_QUICK_BACKEND="software", **(extra_env or {}))
    argv = ["unshare", "--ipc", "xvfb-run", "-a", "-s", "-screen 0 1600x1200x24"] + argv
    wrapper = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    pid = None
    try:
        pid = program_pid(wrapper.pid, binary)
        return body(pid)
    finally:
        if pid is not None:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            wrapper.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(wrapper.pid, signal.SIGKILL)


def run_case(a, binary, ports, windows, view):
    work = tempfile.mkdtemp(prefix="telvo-bench-program-")
    serials = [7001 + i for i in range(a.sensors)]
    write_ini(os.path.join(work, "telvo.ini"), [
        ("system_ports", "false"),
        ("extra_ports", ", ".join(ports)),
        ("en_rs_485", "true" if a.kind == "rs485" else "false"),
        ("en_modbus_tcp", "true" if a.kind == "server" else "false"),
        ("list_mb_addr", "127.0.0.1"),
        ("indicators", ", ".join(str(i) for i in range(windows))),
    ])
    for i in range(windows):
        write_ini(os.path.join(work, f"indicator{i}.ini"), [
            ("detect1", serials[i % len(serials)]), ("formula_name", f"bench{i}"),
            ("x", 20 + 30 * i), ("y", 20 + 20 * i),
        ])

    def body(pid):
        time.sleep(a.warmup)
        if a.menu and windows:
            # Once the search has bound the sensors; then the released pages go and the
            # needles settle before measuring.
            tour_menus(pid, windows)
            time.sleep(10)
        if view == "digits" and windows:
            show_digits(pid, windows)
            time.sleep(5)
        return measure(a, pid)
    try:
        return launched([binary], work, binary, body)
    finally:
        if os.environ.get("TELVO_BENCH_KEEP"):
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def probe_lines(path):
    """(kind, ms, text) of the program's probe file (TELVO_PROBE)."""
    rows = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 2)
                if len(parts) >= 2:
                    rows.append((parts[0], float(parts[1]), parts[2] if len(parts) > 2 else ""))
    except OSError:
        pass
    return rows


def latencies(rows, changes):
    """For each moment the sensor's value changed: ms until the first swapped frame of the
    first window (the one bound to that sensor) whose digits differ from those shown before."""
    frames = [(t, text.split(" ", 1)[0]) for kind, t, text in rows
              if kind == "frame" and text.split(" ", 1)[-1].startswith("bench0 :")]
    out = []
    for t0 in changes:
        before = [text for t, text in frames if t <= t0]
        after = [t for t, text in frames if t > t0 and (not before or text != before[-1])]
        if before and after:
            out.append(after[0] - t0)
    return out


def start_blocks(rows):
    """Longest GUI blocks (ms): during the first search (before the windows are reopened),
    while they are reopened and shown (to 3 s after the last), and after that."""
    marks = {text: t for kind, t, text in rows if kind == "mark"}
    begin, end = marks.get("reopen"), marks.get("reopened")
    search, reopen, later = [0.0], [0.0], [0.0]
    for kind, t, text in rows:
        if kind != "block":
            continue
        gap = float(text)
        if begin is None or t - gap < begin:
            search.append(gap)
        elif end is None or t - gap <= end + 3000:
            reopen.append(gap)
        else:
            later.append(gap)
    return max(search), max(reopen), max(later)


def run_latency(a, binary, ports, windows, sim):
    """One launch with the probe on: the first sensor's value stepped --latency times, and
    the GUI thread's blocks from the start on."""
    work = tempfile.mkdtemp(prefix="telvo-bench-latency-")
    probe = os.path.join(work, "probe.txt")
    serials = [7001 + i for i in range(a.sensors)]
    write_ini(os.path.join(work, "telvo.ini"), [
        ("system_ports", "false"),
        ("extra_ports", ", ".join(ports)),
        ("en_rs_485", "false"), ("en_modbus_tcp", "false"),
        ("indicators", ", ".join(str(i) for i in range(windows))),
    ])
    for i in range(windows):
        write_ini(os.path.join(work, f"indicator{i}.ini"), [
            ("detect1", serials[i % len(serials)]), ("formula_name", f"bench{i}"),
            ("x", 20 + 30 * i), ("y", 20 + 20 * i),
        ])
    sim.command("motion 0 fixed:0")
    changes = []

    def body(pid):
        time.sleep(a.warmup)
        rnd = random.Random(pid)
        # a first change, not counted: from here on a frame shows what was there before
        sim.command("value 0 -5")
        for k in range(a.latency):
            # off the program's ticks: a change lands anywhere between two of them
            time.sleep(0.8 + rnd.random() * 0.2)
            changes.append(time.monotonic() * 1000)
            sim.command(f"value 0 {5 if k % 2 == 0 else -5}")
        time.sleep(1)
        return probe_lines(probe)
    try:
        rows = launched([binary], work, binary, body, {"TELVO_PROBE": probe})
        return latencies(rows, changes), start_blocks(rows)
    finally:
        if os.environ.get("TELVO_BENCH_KEEP"):
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def latency_table(a, binary, ports, sim, counts):
    print(f"reading latency: the first sensor's value stepped {a.latency} times per launch "
          f"(converter, 100 frames/s), ms to the first swapped frame with other digits; "
          f"GUI blocks: longest turn of the event loop late, ms; {a.launches} launches; "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'windows':>7} {'latency med':>11} {'(min-max)':>13} {'n':>4} "
          f"{'block search':>12} {'block reopen':>12} {'block later':>11}")
    for n in counts:
        if not n:
            continue
        lat, blocks = [], []
        for _ in range(a.launches):
            lt, bl = run_latency(a, binary, ports, n, sim)
            lat += lt
            blocks.append(bl)
        med = statistics.median(lat) if lat else float("nan")
        lo, hi = (min(lat), max(lat)) if lat else (float("nan"), float("nan"))
        worst = [max(b[i] for b in blocks) for i in range(3)]
        print(f"{n:>7} {med:>11.1f} {f'({lo:.0f}-{hi:.0f})':>13} {len(lat):>4} "
              f"{worst[0]:>12.1f} {worst[1]:>12.1f} {worst[2]:>11.1f}")
        sys.stdout.flush()
    print("block columns: the worst launch; search: from the start to the windows' reopening; "
          "reopen: while they are made and to 3 s after; later: in use")
    print(f"load average at the end {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


def run_canvas(a, build):
    """The naive baseline: a whole-dial Canvas repainted per result, alone in its process."""
    binary = os.path.realpath(os.path.join(build, "bench", "bench_canvasdial"))
    scene = os.path.join(os.path.dirname(os.path.realpath(__file__)), "canvasdial.qml")

    def body(pid):
        time.sleep(5)
        return measure(a, pid)
    return launched([binary, scene], tempfile.gettempdir(), binary, body)


def launches(a, run):
    """run() in --launches fresh processes: medians over the launches, and their spread."""
    rows = [run() for _ in range(a.launches)]
    cpu = [r[0] for r in rows]
    return (statistics.median(cpu), min(cpu), max(cpu),
            statistics.median(r[1] for r in rows), statistics.median(r[2] for r in rows),
            statistics.median(r[3] for r in rows))


class ServerSim:
    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.devices = []
        for _ in range(100):
            with open("/proc/net/tcp") as f:
                if any(":01F6 " in line.split()[1] + " " for line in list(f)[1:]):
                    return
            time.sleep(0.1)
        raise RuntimeError("server simulator did not start")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def start_sims(a, sims):
    """The simulators of --kind and the port list the program is given."""
    if a.kind == "converter":
        specs = []
        for i in range(a.sensors):
            specs += ["--converter", f"serial={7001 + i},name=bench{i + 1},"
                      f"motion=sine:40:{0.2 + 0.05 * i}"]
        sim = Sim([os.path.join(sims, "sim", "devicesim")] + specs + ["--stdin-quit"])
        return [sim], sim.devices, "converter sensors at 100 frames/s"
    if a.kind == "rs485":
        # Discovery asks address 17 only: one line per slave.
        lines = [Sim([os.path.join(sims, "sim", "rs485sim"), "--slave",
                      f"address=17,serial={7001 + i},name=bench{i + 1},count={100000 + 500 * i}",
                      "--stdin-quit"]) for i in range(a.sensors)]
        return lines, [d for s in lines for d in s.devices], \
            "RS-485 sensors, one per line, read every 500 ms"
    sim = ServerSim([os.path.join(sims, "sim", "measserversim"), "--address", "127.0.0.1",
                     "--sensors", str(a.sensors), "--first-id", "7001", "--rate", "10",
                     "--stdin-quit"])
    return [sim], [], "sensors of one measurement server, 10 readings/s each"


def in_own_network():
    """A server run re-executes itself in a network namespace of its own (port 502)."""
    if os.environ.get("TELVO_BENCH_NETNS") == "1":
        return
    env = dict(os.environ, TELVO_BENCH_NETNS="1")
    os.execvpe("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                           sys.executable] + sys.argv, env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--kind", choices=["converter", "rs485", "server"], default="converter")
    ap.add_argument("--sims")
    ap.add_argument("--windows", default="0,1,8")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--warmup", type=float)
    ap.add_argument("--sensors", type=int, default=8)
    ap.add_argument("--view", default="dial",
                    help="dial, digits or both (dial,digits): digits switches each window to "
                         "the digits view (xdotool)")
    ap.add_argument("--launches", type=int, default=3,
                    help="fresh processes per case; the table shows their median and spread")
    ap.add_argument("--no-canvas", action="store_true",
                    help="leave out the naive whole-dial Canvas baseline")
    ap.add_argument("--latency", type=int, default=0, metavar="STEPS",
                    help="instead of CPU: the reading latency (STEPS value changes per launch) "
                         "and the GUI thread's longest blocks, for each window count (converter)")
    ap.add_argument("--menu", action="store_true",
                    help="visit every menu page of each window (xdotool) before measuring")
    a = ap.parse_args()
    if a.kind == "server":
        in_own_network()
    if a.warmup is None:
        # The search must be over: an RS-485 line is probed by all three drivers in turn.
        a.warmup = {"converter": 25, "rs485": 25 + 5 * a.sensors, "server": 25}[a.kind]
    binary = os.path.realpath(os.path.join(a.build, "telvo"))
    sims, ports, what = start_sims(a, os.path.realpath(a.sims or a.build))
    if a.latency:
        if a.kind != "converter":
            ap.error("--latency: converter sensors only")
        try:
            latency_table(a, binary, ports, sims[0], [int(x) for x in a.windows.split(",")])
        finally:
            for sim in sims:
                sim.stop()
        return 0
    views = a.view.split(",")
    if any(v not in ("dial", "digits") for v in views):
        ap.error("--view: dial, digits or dial,digits")
    print(f"whole program, software Quick backend under Xvfb, {a.sensors} {what}"
          f"{', every menu page visited' if a.menu else ''}; each case in {a.launches} fresh "
          f"processes, each measured as the median of {a.repeats} x {a.seconds:g} s; "
          f"cpu% is the median of the launches, (min-max) their spread")
    print(f"{'view':>6} {'windows':>7} {'cpu%':>7} {'(min-max)':>13} {'-floor':>7} {'/wnd':>6} "
          f"{'RSS MiB':>8} {'MiB/wnd':>8} {'GUI wake/s':>10} {'all sw/s':>9}")
    sys.stdout.flush()
    counts = [int(x) for x in a.windows.split(",")]
    cases = [("-", 0)] if 0 in counts else []
    cases += [(v, n) for v in views for n in counts if n]
    floor = None
    rss = {}
    one = {}
    try:
        for view, n in cases:
            cpu, lo, hi, wake, sw, r = launches(
                a, lambda: run_case(a, binary, ports, n, view if n else "dial"))
            rss[(view, n)] = r
            if n == 0:
                floor = cpu
            above = cpu - floor if floor is not None else float("nan")
            per = above / n if n else float("nan")
            if n == 1:
                one[view] = above
            base0, base1 = rss.get(("-", 0)), rss.get((view, 1))
            if n == 1 and base0 is not None:
                extra = f"{r - base0:.1f}"
            elif n > 1 and base1 is not None:
                extra = f"{(r - base1) / (n - 1):.2f}"
            else:
                extra = "-"
            print(f"{view:>6} {n:>7} {cpu:>7.2f} {f'({lo:.2f}-{hi:.2f})':>13} {above:>7.2f} "
                  f"{per:>6.2f} {r:>8.1f} {extra:>8} {wake:>10.1f} {sw:>9.1f}")
            sys.stdout.flush()
        if not a.no_canvas:
            cpu, lo, hi, wake, sw, r = launches(a, lambda: run_canvas(a, a.sims or a.build))
            print(f"{'canvas':>6} {1:>7} {cpu:>7.2f} {f'({lo:.2f}-{hi:.2f})':>13} {'':>7} "
                  f"{'':>6} {r:>8.1f} {'-':>8} {wake:>10.1f} {sw:>9.1f}")
            for view, above in one.items():
                print(f"one {view} window above the floor / the Canvas dial's whole process: "
                      f"{above / cpu:.2f}x")
    finally:
        for sim in sims:
            sim.stop()
    print("-floor: CPU of the whole process above the row with no window (the sensors' own); "
          "canvas: bench_canvasdial (--sims build, else --build) with one whole-dial Canvas repainted at 20 Hz, its whole process")
    print("MiB/wnd: first window over none; further windows over the first, each")


if __name__ == "__main__":
    sys.exit(main())
