"""The collector against a real broker and a real PostgreSQL: three stations into one table,
a collector killed and started again, the database away for a while, TLS with passwords, and
messages it must skip without stopping."""

import json
import os
import signal
import sys
import tempfile
import time
import unittest
from datetime import datetime

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plant  # noqa: E402

import paho.mqtt.client as mqtt  # noqa: E402


def write_secret(path, text, mode=0o600):
    with open(path, "w") as f:
        f.write(text + "\n")
    os.chmod(path, mode)


class CollectorTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="collect-")
        self.cleanups = []

    def tearDown(self):
        for c in reversed(self.cleanups):
            c()

    def plant(self, **broker_options):
        broker = plant.Broker(**broker_options)
        self.cleanups.append(broker.close)
        pg = plant.Postgres()
        self.cleanups.append(pg.close)
        plant.create_schema(pg)
        return broker, pg

    def collector(self, broker, pg, subscribed=True, **kw):
        c = plant.Collector(broker, pg, **kw)
        self.cleanups.append(lambda: c.stop(signal.SIGKILL))
        # The broker keeps messages only for a session that has subscribed.
        if subscribed:
            plant.wait_until(lambda: "subscribed to" in c.log(), 15, "the subscription")
        return c

    def stations(self, broker, **kw):
        s = plant.Stations(self.work, broker.port, **kw)
        self.cleanups.append(lambda: s.proc.poll() is None and s.proc.kill())
        return s

    def count(self, pg):
        return pg.query("SELECT count(*) FROM measurement")[0][0]

    def assertMatchesJournal(self, pg, stations, name):
        journal = stations.journal(name)
        self.assertTrue(journal)
        rows = pg.query("SELECT id, indicator, name, taken_at, mode, value, unit, low_limit, "
                        "high_limit, verdict, deleted FROM measurement WHERE station = %s "
                        "ORDER BY id", name)
        self.assertEqual([r[0] for r in rows], [j[0] for j in journal], name)
        for j, r in zip(journal, rows):
            self.assertEqual(r[10], bool(j[10]), f"{name}/{j[0]} deleted")
            if j[10]:
                continue  # deleted before it was sent: only the deletion went out
            self.assertEqual(r[1:3], j[1:3])
            self.assertEqual(r[3], datetime.fromisoformat(j[3]))
            self.assertEqual(r[4:10], j[4:10], f"{name}/{j[0]}")

    # Three stations, each a process of its own, into one table; the collector is killed
    # mid-stream and started again: every row of every journal is there once, with its values.
    def test_three_stations_and_a_restarted_collector(self):
        broker, pg = self.plant()
        col = self.collector(broker, pg)
        names = ["line1-a", "line1-b", "line2-c"]
        sims = [self.stations(broker, name=n, rate=40, count=240, extra=["--delete-every", "9"])
                for n in names]
        for s in sims:
            s.wait_ready()
        plant.wait_until(lambda: self.count(pg) >= 150, 30, "first rows")
        col.stop(signal.SIGKILL)
        at_kill = self.count(pg)
        time.sleep(2)
        col.start()
        for s in sims:
            self.assertEqual(s.finish(), 0, "\n".join(s.lines))
        plant.wait_until(lambda: self.count(pg) == 3 * 240, 30, "all rows")
        self.assertLess(at_kill, 3 * 240)
        time.sleep(0.5)  # late duplicates would land now
        self.assertEqual(self.count(pg), 3 * 240)
        for s, n in zip(sims, names):
            self.assertMatchesJournal(pg, s, n)
        self.assertEqual(pg.query("SELECT count(*) FROM measurement WHERE deleted")[0][0],
                         3 * (240 // 9))
        self.assertIn("session resumed", col.log())
        self.assertTrue(col.running())

    # The database stops while measurements come; nothing is acknowledged that was not
    # committed, so everything is there once it is back.
    def test_database_outage(self):
        broker, pg = self.plant()
        col = self.collector(broker, pg)
        s = self.stations(broker, name="st-db", rate=50, count=300)
        s.wait_ready()
        plant.wait_until(lambda: self.count(pg) >= 40, 20, "first rows")
        pg.stop()
        time.sleep(3)
        pg.start()
        self.assertEqual(s.finish(), 0, "\n".join(s.lines))
        plant.wait_until(lambda: self.count(pg) == 300, 60, "all rows after the outage")
        self.assertMatchesJournal(pg, s, "st-db")
        log = col.log()
        self.assertEqual(log.count("database fault"), 1, log)
        self.assertTrue(col.running())

    # Two collectors sharing one subscription split the stream; a deletion may reach the
    # other one before its measurement, and the row still ends deleted.
    def test_shared_subscription(self):
        broker, pg = self.plant()
        cols = [self.collector(broker, pg, client_id=f"shared-{i}", extra=["--share", "plant"])
                for i in (1, 2)]
        s = self.stations(broker, name="st-share", rate=100, count=400,
                          extra=["--delete-every", "5"])
        s.wait_ready()
        self.assertEqual(s.finish(), 0, "\n".join(s.lines))
        plant.wait_until(lambda: self.count(pg) == 400, 20, "all rows")
        self.assertMatchesJournal(pg, s, "st-share")
        for c in cols:
            c.stop()
            stored = int(c.log().rsplit("stopped: ", 1)[1].split()[0])
            self.assertGreater(stored, 0, c.log())

    # TLS and passwords on both sides; a wrong password is refused with a line and retried;
    # no password reaches a log.
    def test_tls_and_passwords(self):
        secret_station, secret_collector = "st-Пароль-1", "coll-secret-2"
        broker, pg = self.plant(tls=True, users={"station": secret_station,
                                                 "collector": secret_collector})
        pw = os.path.join(self.work, "collector.pw")
        write_secret(pw, "wrong")
        col = self.collector(broker, pg, subscribed=False, port=broker.port,
                             extra=["--host", "localhost", "--tls", "--ca", broker.ca,
                                    "--user", "collector", "--password-file", pw])
        plant.wait_until(lambda: "refused" in col.log(), 15, "a refusal")
        self.assertTrue(col.running())
        col.stop()
        write_secret(pw, secret_collector)
        col.start()
        plant.wait_until(lambda: "subscribed to" in col.log(), 15, "a subscription")

        spw = os.path.join(self.work, "station.pw")
        write_secret(spw, secret_station)
        s = self.stations(broker, name="st-tls", rate=50, count=50,
                          extra=["--host", "localhost", "--tls", "--ca", broker.ca,
                                 "--user", "station", "--password-file", spw])
        s.wait_ready()
        self.assertEqual(s.finish(), 0, "\n".join(s.lines))
        plant.wait_until(lambda: self.count(pg) == 50, 20, "rows over TLS")
        self.assertMatchesJournal(pg, s, "st-tls")
        for text in (col.log(), broker.log(), "\n".join(s.lines)):
            self.assertNotIn(secret_collector, text)
            self.assertNotIn(secret_station, text)

        # A password file others may read is not used.
        col.stop()
        write_secret(pw, secret_collector, 0o644)
        col.start()
        plant.wait_until(lambda: not col.running(), 10, "the collector to refuse its file")
        self.assertIn("mode 600", col.log())

    # What a broker may carry that is no measurement: skipped, one line each, and the
    # collector goes on with the next message.
    def test_bad_input_is_skipped(self):
        broker, pg = self.plant()
        col = self.collector(broker, pg)
        good = {"station": "st-x", "indicator": 2, "name": "Вал", "id": 7,
                "taken_at": "2026-03-05T14:07:33.120+03:00", "mode": "single", "value": 2.5,
                "unit": "мкм", "low_limit": -5, "high_limit": 5, "verdict": "in"}

        def variant(**changes):
            d = dict(good)
            for k, v in changes.items():
                if v is None:
                    del d[k]
                else:
                    d[k] = v
            return json.dumps(d).encode()

        topic = "telvo/st-x/indicator/2/measurement"
        cases = [
            ("malformed JSON", topic, b'{"id": 3, "station": '),
            ("not an object", topic, b"[1, 2, 3]"),
            ("not UTF-8", topic, b"\xff\xfe{}"),
            ("huge payload", topic, b'{"pad": "' + b"x" * (2 << 20) + b'"}'),
            ("no id", topic, variant(id=None)),
            ("id not a number", topic, variant(id="7")),
            ("id zero", topic, variant(id=0)),
            ("no value", topic, variant(value=None)),
            ("value is text", topic, variant(value="2,5")),
            ("no taken_at", topic, variant(taken_at=None)),
            ("taken_at without offset", topic, variant(taken_at="2026-03-05T14:07:33")),
            ("unknown mode", topic, variant(mode="spread")),
            ("NUL in a name", topic, variant(name="a\u0000b")),
            ("another station's payload", "telvo/st-y/indicator/2/measurement", variant()),
            ("indicator differs", "telvo/st-x/indicator/3/measurement", variant()),
        ]
        c = mqtt.Client(client_id="bad-input")
        c.connect("127.0.0.1", broker.plain_port)
        c.loop_start()
        try:
            for _, t, payload in cases:
                c.publish(t, payload, qos=1).wait_for_publish()
            c.publish(topic, variant(), qos=1).wait_for_publish()
            c.publish(topic, variant(id=8, mode="range", value=None, min=-1.0, max=1.5,
                                     deviation=2.5), qos=1).wait_for_publish()
        finally:
            c.loop_stop()
            c.disconnect()
        plant.wait_until(lambda: self.count(pg) == 2, 20, "the good messages")
        log = col.log()
        self.assertEqual(log.count("skipped a message"), len(cases), log)
        self.assertTrue(col.running())
        rows = pg.query("SELECT station, id, mode, value, min, max, deviation FROM measurement "
                        "ORDER BY id")
        self.assertEqual(rows, [("st-x", 7, "single", 2.5, None, None, None),
                                ("st-x", 8, "range", None, -1.0, 1.5, 2.5)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
