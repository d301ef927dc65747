#!/usr/bin/python3
"""The real program publishing to a real broker: a simulated indicator head presses its button
every 500 ms, the broker is stopped for 20 s mid-stream and started again. Every measurement
of the journal reaches a subscriber (duplicates only as QoS 1 allows), the link's changes are
one log line each. Prints one line per check and closes with "N passed, M failed".
"""

import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "collector"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programtest import Checks, log_text, quit_sim, start_sim, wait_for, write_ini  # noqa: E402
import plant  # noqa: E402

import paho.mqtt.client as mqtt  # noqa: E402

BUILD = plant.BUILD
TELVO = os.path.join(BUILD, "telvo")
DEVICESIM = os.path.join(BUILD, "sim", "devicesim")
STATION = "e2e-st"

check = Checks()


class Subscriber:
    """A persistent session on the broker's measurement topic: ids in the order received."""

    def __init__(self, port):
        self.ids = []
        self.values = {}  # id -> the number of "value" as the payload's text writes it
        self.status = []
        self.meta = []
        self.lock = threading.Lock()
        self.client = mqtt.Client(client_id="e2e-subscriber", clean_session=False)
        self.client.on_message = self._message
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(
            [(f"telvo/{STATION}/indicator/+/measurement", 1), (f"telvo/{STATION}/status", 1),
             (f"telvo/{STATION}/meta", 1)])
        self.client.reconnect_delay_set(1, 2)
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def _message(self, client, userdata, msg):
        with self.lock:
            if msg.topic.endswith("/status"):
                self.status.append(msg.payload.decode())
            elif msg.topic.endswith("/meta"):
                self.meta.append(json.loads(msg.payload))
            else:
                self.ids.append(json.loads(msg.payload)["id"])
                number = re.search(rb'"value":([^,}]*)', msg.payload)
                if number:
                    self.values[self.ids[-1]] = number.group(1).decode()

    def value_texts(self):
        with self.lock:
            return dict(self.values)

    def received(self):
        with self.lock:
            return list(self.ids)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def journal_ids(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return [r[0] for r in db.execute("SELECT id FROM measurement ORDER BY id")]
    finally:
        db.close()


def shortest(v):
    """The shortest text of a double, as JSON writers print it (17.3, 3)."""
    text = repr(v)
    return text[:-2] if text.endswith(".0") else text


def check_shown_values(journal, payload_values):
    """The head reads tenths of a micrometre and the window shows one decimal: the journal and
    the broker hold that decimal (17.3), not the float behind it (17.299999237060547)."""
    db = sqlite3.connect(f"file:{journal}?mode=ro", uri=True)
    rows = db.execute("SELECT id, value FROM measurement ORDER BY id").fetchall()
    db.close()
    tailed = [v for _, v in rows if v != float(f"{v:.1f}")]
    fractional = sum(1 for _, v in rows if v != int(v))
    check(rows and not tailed and fractional > 0,
          f"the journal holds the shown decimals ({fractional} of {len(rows)} with a fraction)",
          f"{tailed[:3]}")
    wrong = [(v, payload_values[i]) for i, v in rows if i in payload_values and (
        payload_values[i] != shortest(v) or not re.fullmatch(r"-?\d+(\.\d)?", payload_values[i]))]
    check(payload_values and not wrong, "the payloads carry them as shown (17.3)",
          f"{wrong[:3]}")
    shell = shutil.which("sqlite3")
    if shell:
        printed = subprocess.run([shell, journal, "SELECT value FROM measurement"],
                                 capture_output=True, text=True, timeout=60).stdout.split()
        long = [t for t in printed if not re.fullmatch(r"-?\d+\.\d", t)]
        check(printed and not long, "the sqlite3 shell prints them with one decimal",
              f"{long[:3]}")


def unpublished(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return db.execute("SELECT count(*) FROM measurement WHERE NOT published").fetchone()[0]
    finally:
        db.close()


def main():
    wd = tempfile.mkdtemp(prefix="publish", dir=os.getcwd())
    broker = plant.Broker()
    sim, paths = start_sim(DEVICESIM, "--head", "serial=21091,rate=50,press=500:150,"
                           "motion=ramp:-300:300:23")
    pty = paths[-1] if paths else None
    sub = Subscriber(broker.plain_port)
    write_ini(os.path.join(wd, "telvo.ini"), [
        ("system_ports", "false"), ("extra_ports", pty), ("en_rs_485", "false"),
        ("en_modbus_tcp", "false"), ("post_udp_port", 0), ("indicators", "0"),
        ("mqtt_enable", "true"), ("mqtt_host", "127.0.0.1"), ("mqtt_port", broker.port),
        ("station", STATION)])
    write_ini(os.path.join(wd, "indicator0.ini"), [
        ("detect1", 21091), ("formula_name", "e2e"), ("meas_mode", "false"),
        ("auto_save_enable", "false")])
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software")
    proc = subprocess.Popen([TELVO], cwd=wd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    journal = os.path.join(wd, "measurements.sqlite")
    try:
        plant.wait_until(lambda: len(sub.received()) >= 6, 60, "the first measurements")
        broker.stop(signal.SIGTERM)
        outage_start = len(journal_ids(journal))
        away = time.monotonic()
        time.sleep(20)  # the outage
        # A press every 500 ms: 40 in 20 s, fewer when the machine is loaded.
        wait_for(lambda: len(journal_ids(journal)) - outage_start >= 30, 60, 0.5)
        during = len(journal_ids(journal)) - outage_start
        check(during >= 30, f"measurements go on while the broker is away "
                            f"({during} in {time.monotonic() - away:.0f} s)")
        check("нет связи" in log_text(wd) or "потеряна" in log_text(wd),
              "the lost link is in the log")
        broker.start()
        # Back-off of at most 30 s, then the backlog.
        plant.wait_until(lambda: log_text(wd).count("MQTT: подключено к брокеру") == 2, 120,
                         "the reconnection")
        # The head falls silent, so no measurement is still in flight at the close; the
        # backlog goes out and every row is marked as acknowledged (a second after its ack).
        sim.stdin.write("fault 0 silence\n")
        sim.stdin.flush()
        wait_for(lambda: set(journal_ids(journal)) <= set(sub.received()), 60, 0.2)
        wait_for(lambda: unpublished(journal) == 0, 60, 0.2)
        proc.terminate()
        proc.wait(20)
        ids = journal_ids(journal)
        plant.wait_until(lambda: set(ids) <= set(sub.received()), 60, "the last messages")
        got = sub.received()
        missing = sorted(set(ids) - set(got))
        check(not missing, f"all {len(ids)} journaled measurements arrived",
              f"missing {missing[:10]}")
        check(set(got) <= set(ids), "nothing arrived that the journal does not hold")
        firsts = list(dict.fromkeys(got))
        check(firsts == ids, "first copies arrive in id order",
              f"{len(got) - len(firsts)} duplicates")
        left = unpublished(journal)
        check(left == 0, "the journal has every row marked as acknowledged", f"{left} unmarked")
        check_shown_values(journal, sub.value_texts())
        log = log_text(wd)
        check(log.count("потеряна") == 1, "one line for the lost link")
        check(log.count("MQTT: подключено к брокеру") == 2, "one line per connection")
        meta = sub.meta[-1] if sub.meta else {}
        described = [i for i in meta.get("indicators", []) if i.get("indicator") == 0]
        check(meta.get("schema") == 1 and meta.get("version") and described and
              described[0].get("name") == "e2e" and "unit" in described[0],
              "the station's description names its indicator", str(meta))
        check("online" in sub.status and sub.status[-1] == "offline",
              "status online while running, offline after the program closed", str(sub.status))
    finally:
        if proc.poll() is None:
            proc.kill()
        sub.close()
        broker.close()
        quit_sim(sim)
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
