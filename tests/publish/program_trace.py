#!/usr/bin/python3
"""Traceability in the real program: telvo.ini names the operator and the lot, two indicators
on one simulated head record by one press ("Data" with recording in all indicators on). Both
rows carry the operator, the lot, one part number and one group in the journal, the auto-save
workbook and the MQTT payloads; the indicator's characteristic comes from its ini file. A part
number typed the way a scanner types (fast keys, then Enter, into the window) is the next
press's part, and that Enter records nothing. Prints one line per check and closes with
"N passed, M failed".
"""

import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "collector"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programtest import (Checks, Xvfb, log_text, quit_sim, start_sim, wait_for,  # noqa: E402
                         write_ini)
import plant  # noqa: E402

import paho.mqtt.client as mqtt  # noqa: E402

BUILD = plant.BUILD
TELVO = os.path.join(BUILD, "telvo")
DEVICESIM = os.path.join(BUILD, "sim", "devicesim")
STATION = "trace-st"
OPERATOR = "Петров П.; смена 2"  # a ";" the table must quote
LOT = "4711"
CHARACTERISTIC = "Ø20 h7, чертёж 123-45"

check = Checks()


class Subscriber:
    def __init__(self, port):
        self.payloads = []
        self.lock = threading.Lock()
        self.client = mqtt.Client(client_id="trace-subscriber")
        self.client.on_message = self._message
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(
            f"telvo/{STATION}/indicator/+/measurement", 1)
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def _message(self, client, userdata, msg):
        with self.lock:
            self.payloads.append(json.loads(msg.payload))

    def by_id(self):
        with self.lock:
            return {p["id"]: p for p in self.payloads}

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def journal(path):
    if not os.path.exists(path):
        return []
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
    db.row_factory = sqlite3.Row
    try:
        return [dict(r) for r in db.execute(
            "SELECT id, indicator, operator, lot, part, characteristic, part_group, verdict "
            "FROM measurement ORDER BY id")]
    except sqlite3.OperationalError:
        return []
    finally:
        db.close()


def part_records(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
    try:
        return db.execute("SELECT part_group, part, rows, verdict FROM part_record").fetchall()
    finally:
        db.close()


def book_text(path):
    """The workbook's texts (shared strings and inline ones) as one string."""
    try:
        with zipfile.ZipFile(path) as z:
            return "".join(z.read(n).decode("utf-8", "replace") for n in z.namelist()
                           if n.startswith("xl/") and n.endswith(".xml"))
    except (OSError, zipfile.BadZipFile, KeyError):
        return ""


def main():
    wd = tempfile.mkdtemp(prefix="trace", dir=os.getcwd())
    broker = plant.Broker()
    sim, paths = start_sim(DEVICESIM, "--head", "serial=21301,rate=50,motion=fixed:7")
    pty = paths[-1] if paths else None
    sub = Subscriber(broker.port)
    book = os.path.join(wd, "trace.xlsx")
    write_ini(os.path.join(wd, "telvo.ini"), [
        ("system_ports", "false"), ("extra_ports", pty), ("en_rs_485", "false"),
        ("en_modbus_tcp", "false"), ("post_udp_port", 9), ("indicators", "0, 1"),
        ("recording_in_all_indicators", "true"), ("mqtt_enable", "true"),
        ("mqtt_host", "127.0.0.1"), ("mqtt_port", broker.port), ("station", STATION),
        ("operator", f'"{OPERATOR}"'), ("lot", LOT)])
    for n in (0, 1):
        keys = [("detect1", 21301), ("formula_name", f"tr{n}"), ("meas_mode", "false")]
        if n == 0:
            keys += [("characteristic", CHARACTERISTIC), ("auto_save_enable", "true"),
                     ("auto_save_period", 1), ("auto_save_file", book)]
        else:
            keys += [("auto_save_enable", "false")]
        write_ini(os.path.join(wd, f"indicator{n}.ini"), keys)
    display = Xvfb()
    proc = subprocess.Popen([TELVO], cwd=wd, env=display.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    path = os.path.join(wd, "measurements.sqlite")
    try:
        first = wait_for(lambda: display.window(proc.pid, lambda t: t == "tr0 : 1"), 60)
        second = wait_for(lambda: display.window(proc.pid, lambda t: t == "tr1 : 2"), 60)
        check(first and second, "both indicator windows open")
        if not (first and second):
            return 1

        def press():
            display.xdotool("windowfocus", "--sync", first)
            display.xdotool("key", "space")

        # The first press that records (the sensor's first reading must be shown first).
        for _ in range(30):
            press()
            if wait_for(lambda: len(journal(path)) >= 2, 2):
                break
        rows = journal(path)
        check(len(rows) == 2 and {r["indicator"] for r in rows} == {0, 1},
              "one press records in both indicators", str(rows))
        if len(rows) != 2:
            return 1
        a, b = rows
        check(all(r["operator"] == OPERATOR and r["lot"] == LOT for r in rows),
              "both rows carry the operator and the lot of telvo.ini", str(rows))
        check(a["part_group"] and a["part_group"] == b["part_group"] and a["part"] == b["part"],
              "both rows share one part number and one group", str(rows))
        check(a["characteristic"] == CHARACTERISTIC and b["characteristic"] == "",
              "each row carries its indicator's characteristic", str(rows))
        records = part_records(path)
        check(len(records) == 1 and records[0][0] == a["part_group"] and records[0][2] == 2,
              "the journal holds one part record of two rows, with its verdict", str(records))

        # A scanner: fast keys and Enter into the window, no field clicked first.
        display.xdotool("windowfocus", "--sync", first)
        display.xdotool("type", "--delay", "5", "P-77")
        display.xdotool("key", "Return")
        time.sleep(1)
        check(len(journal(path)) == 2, "the scan's Enter records nothing",
              str(journal(path)[2:]))
        press()
        wait_for(lambda: len(journal(path)) >= 4, 20)
        rows = journal(path)
        scanned = rows[2:]
        check(len(scanned) == 2 and all(r["part"] == "P-77" for r in scanned) and
              scanned[0]["part_group"] == scanned[1]["part_group"] != a["part_group"],
              "the next press records the scanned part number as a new part", str(scanned))

        # The payloads carry the same keys.
        ids = [r["id"] for r in rows]
        wait_for(lambda: set(ids) <= set(sub.by_id()), 60)
        got = sub.by_id()
        sent = [got.get(i, {}) for i in ids]
        check(all(p.get("operator") == OPERATOR and p.get("lot") == LOT for p in sent) and
              [p.get("part") for p in sent] == [r["part"] for r in rows] and
              [p.get("group") for p in sent] == [r["part_group"] for r in rows] and
              sent[0].get("characteristic") == CHARACTERISTIC,
              "the MQTT payloads carry operator, lot, part, characteristic and group",
              str(sent))
        # The last row of a part says the part's verdict, as the journal's part record has it.
        verdicts = {g: v for g, _, _, v in part_records(path)}
        last = {r["part_group"]: p for r, p in zip(rows, sent)}
        check(len(last) == 2 and all("part_verdict" in p for p in sent) and
              all(p.get("part_verdict") == verdicts.get(g) for g, p in last.items()),
              "each part's last payload carries the part's verdict", str((verdicts, sent)))

        # The auto-save workbook (a minute after the window opened) has a column for each.
        wait_for(lambda: "P-77" in book_text(book), 150, 0.5)
        text = book_text(book)
        check("Деталь" in text and "P-77" in text and LOT in text and
              a["part_group"] in text and CHARACTERISTIC in text and
              "Петров П.; смена 2" in text,
              "the workbook holds the part, lot, operator, characteristic and group",
              text[-600:] + log_text(wd)[-400:])
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
        display.close()
        sub.close()
        broker.close()
        quit_sim(sim)
    print(check.summary())
    return 0 if check.failed == 0 and check.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
