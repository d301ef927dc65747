#!/usr/bin/env python3
"""The real program records nothing from a sensor that is listed but gives no readings, and
records its real reading once it does:

- a converter that answers its initialisation and then sends no frame;
- a measurement-server sensor whose server has its Modbus side off while its datagrams go on.

Space in an indicator bound to either is refused, press after press over several seconds (a
sensor taken as ready on its identification alone, or on datagrams alone, would give rows of
0.0 or of a reading the list calls inactive). Once the fault is over a press records the
sensor's own reading.

Prints one line per check and closes with "N passed, M failed".
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from programtest import Checks, Xvfb, log_text, quit_sim, wait_for, write_ini  # noqa: E402
from program_records import BUILD, DEVICESIM, TELVO, Sim, near, rows, start, stop  # noqa: E402

MEASSERVERSIM = os.path.join(BUILD, "sim", "measserversim")
SERVER = "127.0.9.1"
CONVERTER = 6363
SERVER_SENSOR = 12345
SERVER_LABEL = "Датчик 1 (12345)"  # its name on the server, then its number

check = Checks()


class ServerSim:
    """measserversim; its commands are answered with "OK <command>" or "ERR <command>"."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([MEASSERVERSIM, *args, "--stdin-quit"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1)
        self.ready = False
        for line in self.proc.stdout:
            if line.strip() == "READY":
                self.ready = True
                break

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            line = line.strip()
            if line in ("OK " + text, "ERR " + text):
                return line.startswith("OK")
        return False

    def quit(self):
        quit_sim(self.proc)


class Station:
    """The program under an X server of its own, with indicator 0 bound to one sensor."""

    def __init__(self, wd, serial, ports=(), servers=()):
        os.makedirs(wd, exist_ok=True)
        self.wd = wd
        write_ini(os.path.join(wd, "telvo.ini"), [
            ("system_ports", "false"), ("extra_ports", ", ".join(ports)),
            ("en_rs_485", "false"), ("en_modbus_tcp", "false"),
            ("list_mb_addr", ", ".join(servers) or "127.0.88.1"), ("post_udp_port", 9),
            ("indicators", "0")])
        write_ini(os.path.join(wd, "indicator0.ini"),
                  [("formula_name", "rec0"), ("meas_mode", "false"),
                   ("auto_save_enable", "false"), ("detect1", serial)])
        self.display = Xvfb()
        self.proc = start(wd, self.display.env)
        self.window = wait_for(
            lambda: self.display.window(self.proc.pid, lambda t: t == "rec0 : 1"), 60)

    def log(self, since=0):
        return log_text(self.wd)[since:]

    def rows(self):
        return rows(self.wd, 0)

    def space(self):
        self.display.xdotool("windowfocus", "--sync", self.window)
        self.display.xdotool("key", "space")

    def press_until_row(self, after, timeout):
        """The rows past the first after ones once a press has made one (none at the timeout)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.space()
            if wait_for(lambda: len(self.rows()) > after, 1.5):
                break
        return self.rows()[after:]

    def presses_refused(self, label, what):
        """Presses every 0.5 s for 4.5 s: whatever readiness window of a second or so came
        meanwhile would let one through."""
        before = len(self.rows())
        began = time.monotonic()
        presses = 0
        while time.monotonic() - began < 4.5:
            self.space()
            presses += 1
            time.sleep(0.5)
        # A press's row is written at once; the last ones have time to land.
        wait_for(lambda: len(self.rows()) > before, 2)
        check(presses >= 8 and len(self.rows()) == before,
              f"{presses} presses for {what}: no row", str(self.rows()[before:]))
        refused = f"Индикатор 1: измерение не записано, нет связи с датчиком {label}"
        check(refused in self.log(), "the refusal says the sensor is not connected",
              self.log()[-600:])

    def close(self):
        if self.proc:
            stop(self.proc)
        self.display.close()


LOST = "Индикатор 1: нет связи с датчиком %s"
BACK = "Индикатор 1: связь с датчиками есть"


def converter_without_frames(base):
    """Identified, listed, and no frame: not ready, nothing recorded, until its frames come."""
    sim = Sim("--converter", f"serial={CONVERTER},motion=fixed:3", "--fault", "no-frames")
    st = None
    try:
        st = Station(os.path.join(base, "converter"), CONVERTER, ports=sim.paths)
        check(st.window, "the indicator window opens")
        if not st.window:
            return
        check(wait_for(lambda: "Ready Датчик %d - не принимает данные" % CONVERTER in st.log() and
                       LOST % CONVERTER in st.log(), 30),
              "the converter is found and shown not active", st.log()[-600:])
        st.presses_refused(CONVERTER, "the converter without frames")
        mark = len(st.log())
        check(sim.command("fault 0 none"), "the converter sends frames")
        check(wait_for(lambda: BACK in st.log(mark), 15), "the converter is ready within 15 s",
              st.log(mark))
        got = st.press_until_row(0, 15)
        check(got and all(near(v, 3.0) for _, _, v in got),
              "a press records the converter's reading 3.0", str(got))
    finally:
        if st:
            st.close()
        sim.quit()


def server_without_modbus(base):
    """The server's datagrams go on while its Modbus side is off: nothing is recorded."""
    server = ServerSim("--address", SERVER, "--sensors", "1", "--rate", "20")
    st = None
    try:
        check(server.ready and server.command("value 0 12300"), "the server simulator runs")
        st = Station(os.path.join(base, "server"), SERVER_SENSOR, servers=[SERVER])
        check(st.window, "the indicator window opens")
        if not st.window:
            return
        got = st.press_until_row(0, 60)
        check(got and all(near(v, 12.3) for _, _, v in got),
              "the server's sensor records its reading 12.3 while Modbus is on", str(got))
        check(server.command("modbus off"), "the server's Modbus side goes off")
        check(wait_for(lambda: LOST % SERVER_LABEL in st.log(), 15),
              "with datagrams still coming, the sensor is shown not active", st.log()[-600:])
        st.presses_refused(SERVER_LABEL, "the server's sensor while Modbus is off")
        mark = len(st.log())
        before = len(st.rows())
        check(server.command("modbus on"), "the server's Modbus side is back")
        check(wait_for(lambda: BACK in st.log(mark), 15),
              "the server's sensor is ready again within 15 s", st.log(mark))
        got = st.press_until_row(before, 15)
        check(got and all(near(v, 12.3) for _, _, v in got),
              "a press records the server sensor's reading 12.3", str(got))
    finally:
        if st:
            st.close()
        server.quit()


def main():
    if not all(os.path.exists(p) for p in (TELVO, DEVICESIM, MEASSERVERSIM)):
        print("FAIL no program or simulators under " + BUILD)
        return 1
    base = tempfile.mkdtemp(prefix="unready", dir=os.getcwd())
    only = sys.argv[1:]
    for case in (converter_without_frames, server_without_modbus):
        if not only or case.__name__ in only:
            case(base)
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
