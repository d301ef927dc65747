"""The collector against a real broker and a real PostgreSQL: three stations into one table,
a collector killed and started again, the database away for a while, collectors splitting the
stations between them, and TLS with passwords and the plant's access list."""

import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plant  # noqa: E402


def write_secret(path, text, mode=0o600):
    with open(path, "w") as f:
        f.write(text + "\n")
    os.chmod(path, mode)


class CollectorTest(plant.PlantCase):
    # Three stations, each a process of its own, into one table; the collector is killed
    # mid-stream and started again: every row of every journal is there, with its values.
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
        col.start()
        for s in sims:
            self.assertEqual(s.finish(), 0, "\n".join(s.lines))
        for s, n in zip(sims, names):
            self.assertMatchesJournal(pg, s, n)
        self.assertLess(at_kill, 3 * 240)
        self.assertIn("session resumed", col.log())
        self.assertIn("as telvo-collector-collector-1", col.log())
        self.assertTrue(col.running())

    # What a station of this version sends beside the measurement: its unit in a form for
    # machines, and a retained description, kept once per station with the latest winning,
    # also when it was published before the collector first subscribed.
    def test_unit_codes_and_station_meta(self):
        broker, pg = self.plant()
        p = self.publisher(broker)
        p.publish("telvo/st-x/meta", plant.meta(version="1.0"), retain=True)
        col = self.collector(broker, pg)
        plant.wait_until(lambda: pg.query("SELECT count(*) FROM station_meta")[0][0] == 1, 20,
                         "the retained description")
        p.publish(plant.topic(), plant.measurement(id=1, schema=1, unit_code="um"))
        p.publish(plant.topic(), plant.measurement(id=2, unit="дел.", operator="Иванов",
                                                   lot="4711", part="A-17",
                                                   characteristic="Ø20 h7", group="g-1"))
        p.publish("telvo/st-x/meta", plant.meta(version="2.0"), retain=True)
        p.publish(plant.topic(), b'{"schema": 1, "id": 1, "deleted": true, "station": "st-x", '
                                 b'"indicator": 2}')
        plant.wait_until(lambda: self.count(pg, "deleted") == 1, 20, "the deletion")
        self.assertEqual(pg.query("SELECT id, unit, unit_code FROM measurement ORDER BY id"),
                         [(1, "мкм", "um"), (2, "дел.", None)])
        # Who measured which part of which order: empty from a station that sends none.
        self.assertEqual(pg.query("SELECT id, operator, lot, part, characteristic, part_group "
                                  "FROM measurement ORDER BY id"),
                         [(1, "", "", "", "", None), (2, "Иванов", "4711", "A-17", "Ø20 h7", "g-1")])
        plant.wait_until(lambda: pg.query("SELECT version FROM station_meta") == [("2.0",)], 20,
                         "the second description")
        (station, schema, described), = pg.query("SELECT station, schema, meta FROM station_meta")
        self.assertEqual((station, schema), ("st-x", 1))
        self.assertEqual(described["indicators"][0]["unit_code"], "um")
        self.assertNotIn("rejected a message", col.log())

    # A part record's rows share the part's verdict, whichever order their messages come in
    # and whatever batches hold them; a deletion of the row that made it out makes it in.
    def test_part_verdict_of_a_group(self):
        broker, pg = self.plant()
        p = self.publisher(broker)
        col = self.collector(broker, pg)
        p.publish(plant.topic(), plant.measurement(id=1, verdict="in", group="g-1", part="17"))
        plant.wait_until(lambda: self.count(pg) == 1, 20, "the first row of the part")
        p.publish(plant.topic(indicator=3), plant.measurement(indicator=3, id=2, verdict="out",
                                                              group="g-1", part="17"))
        p.publish(plant.topic(), plant.measurement(id=3, verdict="in", group="g-2", part="18"))
        p.publish(plant.topic(), plant.measurement(id=4, verdict="in"))
        plant.wait_until(lambda: self.count(pg) == 4, 20, "the rows")
        verdicts = "SELECT id, part_verdict FROM measurement ORDER BY id"
        self.assertEqual(pg.query(verdicts), [(1, "out"), (2, "out"), (3, "in"), (4, None)])
        p.publish(plant.topic(indicator=3), b'{"schema": 1, "id": 2, "deleted": true, '
                                            b'"station": "st-x", "indicator": 3}')
        plant.wait_until(lambda: self.count(pg, "deleted") == 1, 20, "the deletion")
        self.assertEqual(pg.query(verdicts), [(1, "in"), (2, "in"), (3, "in"), (4, None)])
        self.assertNotIn("rejected a message", col.log())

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

    # Two collectors, each with its own stations. One is killed -9 while its stations
    # publish: the other's stations go on being stored, and once it is back its own stations'
    # rows come in full, each once, from its persistent session.
    def test_station_sets_and_a_killed_collector(self):
        broker, pg = self.plant()
        sets = {"a": ["hall-a1", "hall-a2"], "b": ["hall-b1", "hall-b2"]}
        cols = {k: self.collector(broker, pg, name=f"part-{k}",
                                  extra=["--stations", ",".join(v)]) for k, v in sets.items()}
        sims = {n: self.stations(broker, name=n, rate=60, count=300,
                                 extra=["--delete-every", "7"])
                for v in sets.values() for n in v}
        for s in sims.values():
            s.wait_ready()
        in_a = "station IN ('hall-a1', 'hall-a2')"
        plant.wait_until(lambda: self.count(pg, in_a) >= 60, 30, "first rows of set a")
        cols["a"].stop(signal.SIGKILL)
        for s in sims.values():
            self.assertEqual(s.finish(), 0, "\n".join(s.lines))
        for n in sets["b"]:
            self.assertMatchesJournal(pg, sims[n], n)
        at_restart = self.count(pg, in_a)
        self.assertLess(at_restart, 600, "set a was stored with its collector away")
        cols["a"].start()
        for n in sets["a"]:
            self.assertMatchesJournal(pg, sims[n], n)
        self.assertIn("session resumed", cols["a"].log())
        cols["b"].stop()
        self.assertIn("0 rejected", cols["b"].log())
        # The session of a collector of one set holds no subscription to the other's stations.
        self.assertNotIn("hall-a", cols["b"].log())
        self.assertIn("subscribed to telvo/hall-b1/indicator/#, telvo/hall-b2/indicator/#",
                      cols["b"].log())

    # Two PCs cloned from one image: one station name, and fresh journals whose ids both start
    # at 1. Both are stored in full, told apart by their journals.
    def test_cloned_stations(self):
        broker, pg = self.plant()
        self.collector(broker, pg)
        sims = []
        for pc in ("pc-1", "pc-2"):
            d = os.path.join(self.work, pc)
            os.makedirs(d)
            s = plant.Stations(d, broker.port, name="clone", rate=40, count=200,
                               extra=["--delete-every", "9"])
            self.cleanups.append(lambda s=s: s.proc.poll() is None and s.proc.kill())
            sims.append(s)
        for s in sims:
            s.wait_ready()
        for s in sims:
            self.assertEqual(s.finish(), 0, "\n".join(s.lines))
        for s in sims:
            self.assertMatchesJournal(pg, s, "clone")
        journals = sorted(s.identity("clone") for s in sims)
        self.assertEqual(pg.query("SELECT journal, min(id) FROM measurement GROUP BY journal "
                                  "ORDER BY journal"), [(j, 1) for j in journals])
        self.assertEqual(pg.query("SELECT count(*) FROM conflict")[0][0], 0)

    # A measurement that comes again with other content, in a batch of its own or beside the
    # first copy, is kept in `conflict` with its payload and never written over the first; a
    # repeat of the same content is ignored. Deletions apply to their own journal's row, and
    # to a row stored before its station named a journal only where the journal has none.
    def test_conflicting_repeats(self):
        broker, pg = self.plant()
        col = self.collector(broker, pg)
        p = self.publisher(broker)
        t, j = plant.topic(), "5d0c1e52-8a4b-4f0e-9a51-0f6f3c2b7a10"
        first, other = plant.measurement(id=1, journal=j), plant.measurement(id=1, journal=j,
                                                                              value=3.5)
        p.publish(t, first)
        plant.wait_until(lambda: self.count(pg) == 1, 20, "the first copy")
        p.publish(t, other)
        p.publish(t, first)
        conflicts = lambda: pg.query("SELECT station, journal, id, topic, payload FROM conflict "
                                     "ORDER BY id")
        plant.wait_until(lambda: len(conflicts()) == 1, 20, "the conflict")
        col.stop()
        second = plant.measurement(id=2, journal=j, value=-1.0)
        # In one batch: a repeat the same as the stored row is no conflict, also after one
        # that differed.
        for payload in (plant.measurement(id=2, journal=j), second, other, first,
                        plant.measurement(id=5), plant.measurement(id=1)):
            p.publish(t, payload)
        col.start()
        plant.wait_until(lambda: len(conflicts()) == 3, 20, "the conflicts in one batch")
        for i in (1, 5):
            p.publish(t, json.dumps({"schema": 1, "id": i, "deleted": True, "station": "st-x",
                                     "indicator": 2, "journal": j}).encode())
        plant.wait_until(lambda: self.count(pg, "deleted") == 2, 20, "the deletions")
        self.assertEqual(pg.query("SELECT journal, id, value, deleted FROM measurement "
                                  "ORDER BY journal, id"),
                         [("", 1, 2.5, False), ("", 5, 2.5, True), (j, 1, 2.5, True),
                          (j, 2, 2.5, False)])
        self.assertEqual([r[:4] + (bytes(r[4]),) for r in conflicts()],
                         [("st-x", j, 1, t, other), ("st-x", j, 1, t, other),
                          ("st-x", j, 2, t, second)])
        self.assertEqual(col.log().count("came again with other content"), 3, col.log())

    # A reason for a measurement goes into `annotation`, one row per (station, journal, id)
    # holding the latest note: a redelivered copy or an older note coming late changes nothing,
    # a reason taken back ("") stands as such; one that speaks for another indicator is
    # rejected.
    def test_annotations(self):
        broker, pg = self.plant()
        col = self.collector(broker, pg)
        p = self.publisher(broker)
        j = "5d0c1e52-8a4b-4f0e-9a51-0f6f3c2b7a10"
        t = "telvo/st-x/indicator/2/annotation"

        def note(id, reason, at, **changes):
            o = {"schema": 1, "station": "st-x", "journal": j, "indicator": 2, "id": id,
                 "reason": reason, "noted_at": at}
            o.update(changes)
            return json.dumps(o, ensure_ascii=False).encode()

        rows = lambda: pg.query("SELECT journal, id, indicator, reason, "
                                "to_char(noted_at AT TIME ZONE 'UTC', 'HH24:MI:SS.MS') "
                                "FROM annotation ORDER BY id")
        p.publish(t, note(7, "смена инструмента", "2026-12-30T10:00:00.100+03:00"))
        p.publish(t, note(8, "наладка", "2026-12-30T10:00:01.000+03:00"))
        plant.wait_until(lambda: len(rows()) == 2, 20, "the annotations")
        for payload in (note(7, "смена инструмента", "2026-12-30T10:00:00.100+03:00"),
                        note(7, "наладка после поломки", "2026-12-30T10:05:00.000+03:00"),
                        note(7, "старая запись", "2026-12-30T09:59:00.000+03:00"),
                        note(8, "", "2026-12-30T10:06:00.000+03:00"),
                        note(8, "чужой", "2026-12-30T10:07:00.000+03:00", indicator=3)):
            p.publish(t, payload)
        plant.wait_until(lambda: pg.query("SELECT count(*) FROM rejected")[0][0] == 1, 20,
                         "the forged annotation")
        plant.wait_until(lambda: rows()[1][3] == "", 20, "the reason taken back")
        self.assertEqual(rows(), [(j, 7, 2, "наладка после поломки", "07:05:00.000"),
                                  (j, 8, 2, "", "07:06:00.000")])
        self.assertIn("indicator in the payload differs",
                      pg.query("SELECT reason FROM rejected")[0][0])
        # A collector started again on the same session: redelivery collapses onto the rows.
        col.stop(signal.SIGKILL)
        p.publish(t, note(7, "наладка после поломки", "2026-12-30T10:05:00.000+03:00"))
        col.start()
        plant.wait_until(lambda: "session resumed" in col.log(), 20, "the session")
        p.publish(t, note(9, "наладка", "2026-12-30T10:08:00.000+03:00"))
        plant.wait_until(lambda: len(rows()) == 3, 20, "the third annotation")
        self.assertEqual(rows()[0], (j, 7, 2, "наладка после поломки", "07:05:00.000"))
        self.assertEqual(self.count(pg), 0)  # no measurement row made of a note

    # A collector started with --share: told it is ignored, and it takes every station.
    def test_share_is_ignored(self):
        broker, pg = self.plant()
        col = self.collector(broker, pg, extra=["--share", "plant"])
        self.assertIn("--share is no longer supported", col.log())
        p = self.publisher(broker)
        p.publish(plant.topic("st-s"), plant.measurement("st-s", id=3))
        plant.wait_until(lambda: self.count(pg) == 1, 20, "the row")

    # The plant's access list: a station can neither store nor delete another station's rows
    # nor read what others publish; the collector reads all and answers on receipt topics.
    def test_access_list(self):
        users = {"st-a": "pa", "st-b": "pb", "collector": "pc"}
        broker, pg = self.plant(acl=plant.ACL, users=users)
        pw = os.path.join(self.work, "collector.pw")
        write_secret(pw, users["collector"])
        self.collector(broker, pg, port=broker.port,
                       extra=["--user", "collector", "--password-file", pw])
        a, b, coll = (self.publisher(broker, f"t-{u}", port=broker.port, user=u,
                                     password=users[u]) for u in ("st-a", "st-b", "collector"))
        seen = []
        a.client.on_message = lambda c, u, m: seen.append(m.topic)
        a.client.subscribe([("telvo/#", 1), ("telvo/st-a/receipt", 1)])
        b.publish(plant.topic("st-b"), plant.measurement("st-b", id=1))
        plant.wait_until(lambda: self.count(pg) == 1, 20, "st-b's row")
        for i, forged in enumerate([b'{"id": 1, "deleted": true}',
                                    plant.measurement("st-b", id=2)]):
            # The broker drops the connection of a client that publishes where it may not.
            f = self.publisher(broker, f"t-forge-{i}", port=broker.port, user="st-a",
                               password=users["st-a"])
            dropped = []
            f.client.on_disconnect = lambda c, u, rc: dropped.append(rc)
            sent = f.client.publish(plant.topic("st-b"), forged, qos=1)
            plant.wait_until(lambda: sent.is_published() or dropped, 10, "the broker's answer")
        a.publish(plant.topic("st-a"), plant.measurement("st-a", id=1))
        coll.publish("telvo/st-a/receipt", b"1")
        coll.publish("telvo/st-b/receipt", b"1")
        plant.wait_until(lambda: self.count(pg, "station = 'st-a'") == 1, 20, "st-a's row")
        plant.wait_until(lambda: seen, 10, "st-a's receipt")
        self.assertEqual(pg.query("SELECT station, id, deleted FROM measurement ORDER BY 1"),
                         [("st-a", 1, False), ("st-b", 1, False)])
        self.assertEqual(pg.query("SELECT count(*) FROM rejected")[0][0], 0)
        self.assertEqual(seen, ["telvo/st-a/receipt"])

    # TLS, passwords and the plant's access list; a wrong password is refused with a line and
    # retried; no password reaches a log.
    def test_tls_and_passwords(self):
        secret_station, secret_collector = "st-Пароль-1", "coll-secret-2"
        broker, pg = self.plant(tls=True, acl=plant.ACL,
                                users={"st-tls": secret_station, "collector": secret_collector})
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
                                 "--user", "st-tls", "--password-file", spw])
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
