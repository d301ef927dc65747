"""Messages the collector must not store: each goes, with its raw payload and the reason, into
the table `rejected`, is acknowledged, and the next message is stored; a row the database
refuses inside a batch costs only that row; names of any length are kept whole, also in a
table made by an earlier version."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plant  # noqa: E402
from plant import measurement, meta, topic  # noqa: E402

T = topic()
M = "telvo/st-x/meta"
# (case, topic, payload, words of the reason)
HOSTILE = [
    ("401-digit value", T, measurement(value=10**400), "out of range"),
    ("401-digit id", T, measurement(id=10**400), "whole number"),
    ("indicator ² in the topic", "telvo/st-x/indicator/²/measurement", measurement(),
     "ASCII digits"),
    ("Arabic-Indic digit in the topic", "telvo/st-x/indicator/٢/measurement", measurement(),
     "ASCII digits"),
    ("lone surrogate in name", T, measurement(name="\ud800"), "surrogate"),
    ("lone surrogate in station", T, measurement(station="st-\udfff"), "surrogate"),
    ("JSON nested 60 000 deep", T, b"[" * 60000 + b"]" * 60000, "payload of"),
    ("JSON nested 30 000 deep", T, b"[" * 30000 + b"]" * 30000, "nested"),
    ("objects nested 5 deep", T, b'{"id": 3, "a": {"b": [{"c": [1]}]}}', "nested"),
    ("NaN", T, measurement(value=float("nan")), "NaN"),
    ("journal a number", T, measurement(journal=5), "journal"),
    ("journal of 65 characters", T, measurement(journal="j" * 65), "journal"),
    ("journal empty", T, measurement(journal=""), "journal"),
    ("Infinity", T, measurement(low_limit=float("inf")), "Infinity"),
    ("1e999", T, measurement().replace(b'"value": 2.5', b'"value": 1e999'), "not finite"),
    ("value is text", T, measurement(value="2,5"), "not a number"),
    ("value is true", T, measurement(value=True), "not a number"),
    ("name is a number", T, measurement(name=5), "not text"),
    ("no id", T, measurement(id=None), "field id"),
    ("no value", T, measurement(value=None), "field value"),
    ("no taken_at", T, measurement(taken_at=None), "taken_at"),
    ("taken_at without offset", T, measurement(taken_at="2026-03-05T14:07:33"), "UTC offset"),
    ("unknown mode", T, measurement(mode="spread"), "mode"),
    ("huge payload", T, b'{"pad": "' + b"x" * (2 << 20) + b'"}', "payload of"),
    ("malformed JSON", T, b'{"id": 3, "station": ', "not JSON"),
    ("not an object", T, b"[1, 2, 3]", "not a JSON object"),
    ("invalid UTF-8", T, b'{"id": 3, "name": "\xff\xfe"}', "not JSON"),
    ("NUL in a name", T, measurement(name="a\u0000b"), "NUL"),
    ("NUL in the unit", T, measurement(unit="\u0000"), "NUL"),
    ("id zero", T, measurement(id=0), "whole number"),
    ("negative id", T, measurement(id=-4), "whole number"),
    ("negative indicator", T, measurement(indicator=-2), "whole number"),
    ("indicator beyond integer", "telvo/st-x/indicator/9999999999/measurement",
     measurement(indicator=9999999999), "ASCII digits"),
    ("another station's payload", topic("st-y"), measurement(), "station"),
    ("indicator differs", topic(indicator=3), measurement(), "indicator"),
    ("extra topic level", T + "/x", measurement(), "unexpected topic"),
    ("topic without measurement", "telvo/st-x/indicator/2", measurement(), "unexpected topic"),
    ("deletion with id zero", T, b'{"id": 0, "deleted": true}', "whole number"),
    ("deletion for another station", T,
     b'{"schema": 1, "id": 3, "deleted": true, "station": "st-y", "indicator": 2}', "station"),
    ("deletion for another indicator", T,
     b'{"schema": 1, "id": 3, "deleted": true, "station": "st-x", "indicator": 9}', "indicator"),
    ("schema of a later version", T, measurement(schema=2), "schema 2 not known"),
    ("schema is text", T, measurement(schema="1"), "not known"),
    ("schema is true", T, measurement(schema=True), "not known"),
    ("unknown verdict", T, measurement(verdict="maybe"), "verdict"),
    ("unit_code not a-z", T, measurement(unit_code="µm"), "unit_code"),
    ("unit_code a number", T, measurement(unit_code=1), "unit_code"),
    ("lot not text", T, measurement(lot=4711), "lot"),
    ("part too long", T, measurement(part="9" * 257), "part"),
    ("meta of another station", M, meta("st-y"), "station"),
    ("meta without schema", M, meta(schema=None), "schema missing"),
    ("meta indicators not a list", M, meta(indicators={"indicator": 2}), "indicators"),
    ("meta indicator without number", M, meta(indicators=[{"name": "a", "unit": ""}]),
     "field indicator"),
    ("meta limit is text", M, meta(indicators=[{"indicator": 2, "name": "a", "unit": "",
                                                "low_limit": "-5", "high_limit": 5}]),
     "not a number"),
    ("meta NUL in the version", M, meta(version="2\u0000"), "NUL"),
    ("meta of 1001 indicators", M, meta(indicators=[{}] * 1001), "longer than"),
]


class RejectTest(plant.PlantCase):
    def rejected(self, pg):
        return pg.query("SELECT topic, payload, reason FROM rejected ORDER BY received_at, "
                        "ctid")

    # Each hostile message is followed by a good one, which must be stored: none of them
    # stops the collector, each is in `rejected` with its payload and reason, and none comes
    # back when the collector starts again (they were acknowledged).
    def test_hostile_messages(self):
        broker, pg = self.plant()
        col = self.collector(broker, pg)
        p = self.publisher(broker)
        for i, (case, t, payload, _) in enumerate(HOSTILE, start=1):
            p.publish(t, payload)
            p.publish(T, measurement(id=i, name=case))
            plant.wait_until(lambda: self.count(pg, f"id = {i}") == 1, 20,
                             f"the message after {case}")
            self.assertTrue(col.running(), case + "\n" + col.log())
        rejected = self.rejected(pg)
        self.assertEqual(len(rejected), len(HOSTILE), rejected)
        for (case, t, payload, why), (rt, rp, reason) in zip(HOSTILE, rejected):
            with self.subTest(case):
                self.assertEqual(rt, t)
                if len(payload) <= 64 * 1024:
                    self.assertEqual(bytes(rp), payload)
                else:
                    self.assertEqual(bytes(rp), payload[:64 * 1024])
                    self.assertIn("kept", reason)
                self.assertIn(why, reason)
        log = col.log()
        self.assertEqual(log.count("rejected a message"), len(HOSTILE), log)

        col.stop()
        self.assertIn(f"{len(HOSTILE)} stored, {len(HOSTILE)} rejected", col.log())
        col.start()
        p.publish(T, measurement(id=1000))
        plant.wait_until(lambda: self.count(pg, "id = 1000") == 1, 20, "a row after restart")
        self.assertEqual(len(self.rejected(pg)), len(HOSTILE))
        rows = pg.query("SELECT name, value FROM measurement WHERE id <= %s ORDER BY id",
                        len(HOSTILE))
        self.assertEqual(rows, [(c[0], 2.5) for c in HOSTILE])

    # Many messages in one batch (queued while the collector was away), one of which the
    # database refuses (a rule of the site's own): all others stored, that one rejected.
    # Deletions apply to the rows of their own topic's station, and make no row of an
    # unknown id.
    def test_refused_row_in_a_batch(self):
        broker, pg = self.plant()
        pg.query("ALTER TABLE measurement ADD CONSTRAINT known_unit CHECK (unit <> 'furlong')")
        col = self.collector(broker, pg)
        col.stop()
        p = self.publisher(broker)
        for i in range(1, 301):
            p.publish(T, measurement(id=i, unit="furlong" if i == 150 else "мкм"))
        p.publish(topic("st-y"), measurement("st-y", id=5))
        p.publish(T, b'{"id": 5, "deleted": true}')
        p.publish(T, b'{"id": 5000, "deleted": true}')
        col.start()
        plant.wait_until(lambda: self.count(pg) == 300, 30, "the batch")
        self.assertEqual(pg.query("SELECT id FROM measurement WHERE station = 'st-x' AND "
                                  "(deleted OR unit <> 'мкм')"), [(5,)])
        self.assertEqual(pg.query("SELECT deleted FROM measurement WHERE station = 'st-y'"),
                         [(False,)])
        self.assertEqual(self.count(pg, "id = 150"), 0)
        plant.wait_until(lambda: len(self.rejected(pg)) == 1, 10, "the refused row")
        (rt, rp, reason), = self.rejected(pg)
        self.assertEqual((rt, bytes(rp)), (T, measurement(id=150, unit="furlong")))
        self.assertIn("refused by the database", reason)
        self.assertIn("known_unit", reason)

    # A table of an earlier version, with names limited to 256 characters, is widened in
    # place when the collector starts; a name of 5000 characters is stored whole.
    def test_long_names_and_an_older_table(self):
        broker, pg = self.plant(schema=False)
        pg.query("CREATE TABLE measurement (station varchar(256) NOT NULL, id bigint NOT NULL, "
                 "indicator integer, name varchar(256), taken_at timestamptz, mode text, "
                 "value double precision, min double precision, max double precision, "
                 "deviation double precision, unit varchar(256), low_limit double precision, "
                 "high_limit double precision, verdict text, "
                 "deleted boolean NOT NULL DEFAULT false, "
                 "received_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (station, id))")
        pg.query("INSERT INTO measurement (station, id, name) VALUES ('st-x', 1, 'old')")
        col = self.collector(broker, pg)
        self.assertIn("column measurement.name widened to text", col.log())
        p = self.publisher(broker)
        names = ["Ø" * 257, "Вал " * 1250]
        for i, name in enumerate(names, start=2):
            p.publish(T, measurement(id=i, name=name))
        plant.wait_until(lambda: self.count(pg) == 3, 20, "the long names")
        self.assertEqual(pg.query("SELECT name FROM measurement ORDER BY id"),
                         [("old",)] + [(n,) for n in names])
        types = pg.query("SELECT column_name, data_type FROM information_schema.columns "
                         "WHERE table_name = 'measurement' AND column_name IN "
                         "('station', 'name', 'unit') ORDER BY column_name")
        self.assertEqual(types, [("name", "text"), ("station", "text"), ("unit", "text")])
        # Rows of that table keep their key with journal ''; a journal's id 1 is another row.
        self.assertIn("column measurement.journal added", col.log())
        p.publish(T, measurement(id=1, journal="j-new"))
        plant.wait_until(lambda: self.count(pg) == 4, 20, "id 1 of a journal")
        self.assertEqual(pg.query("SELECT journal, name FROM measurement WHERE id = 1 "
                                  "ORDER BY journal"), [("", "old"), ("j-new", "Вал")])
        col.stop(signal.SIGKILL)
        col.start()
        plant.wait_until(lambda: "subscribed to" in col.log().split("connected to")[-1], 15,
                         "the second start")
        self.assertEqual(col.log().count("widened"), 3, col.log())
        self.assertEqual(col.log().count("journal added"), 1, col.log())
        # The traceability columns came in place, once; old rows have them empty.
        self.assertEqual(col.log().count("part_group added"), 1, col.log())
        self.assertEqual(pg.query("SELECT operator, lot, part, part_group FROM measurement "
                                  "WHERE id = 1 AND journal = ''"), [("", "", "", None)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
