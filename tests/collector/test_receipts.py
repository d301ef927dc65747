"""Delivered means stored, with the real collector, broker and database: a station marks a row
stored only on the collector's receipt, and sends again what no receipt named, so a broker that
loses its store loses nothing."""

import os
import re
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plant  # noqa: E402


def write_secret(path, text):
    with open(path, "w") as f:
        f.write(text + "\n")
    os.chmod(path, 0o600)


def published_ids(stations, name):
    """Ids of the station's measurements (not deleted) the broker acknowledged."""
    c = sqlite3.connect(os.path.join(stations.dir, name, "measurements.sqlite"), timeout=5)
    try:
        return {r[0] for r in c.execute(
            "SELECT id FROM measurement WHERE published = 1 AND deleted = 0")}
    finally:
        c.close()


def waiting_for_receipt(stations, name):
    """Rows of the station's journal the broker acknowledged and no receipt named yet."""
    c = sqlite3.connect(os.path.join(stations.dir, name, "measurements.sqlite"), timeout=5)
    try:
        return c.execute("SELECT count(*) FROM measurement WHERE published = 1 AND stored = 0"
                         ).fetchone()[0]
    except sqlite3.OperationalError:  # the station holds the file for a moment
        return 0
    finally:
        c.close()


class ReceiptTest(plant.PlantCase):
    # The collector is away, then the broker stops and starts again without its store, which
    # held what the station sent meanwhile (and the broker acknowledged). With the plant's
    # access list and passwords: the station reads its receipts, the collector writes them.
    def test_broker_that_loses_its_store(self):
        users = {"st-r": "pass-r", "collector": "pass-c"}
        broker, pg = self.plant(acl=plant.ACL, users=users)
        cpw = os.path.join(self.work, "collector.pw")
        spw = os.path.join(self.work, "station.pw")
        write_secret(cpw, users["collector"])
        write_secret(spw, users["st-r"])
        login = dict(port=broker.port, extra=["--user", "collector", "--password-file", cpw])
        col = self.collector(broker, pg, **login)
        s = self.stations(broker, name="st-r", rate=10, count=101,
                          extra=["--user", "st-r", "--password-file", spw, "--delete-every", "10",
                                 "--receipt-check", "2000", "--wait-stored", "--wait-acks", "200"])
        s.wait_ready()
        plant.wait_until(lambda: self.count(pg) >= 20, 60, "first rows")
        col.stop()
        plant.wait_until(lambda: waiting_for_receipt(s, "st-r") >= 40, 60,
                         "rows the broker holds for the collector")
        broker.stop()
        # What the broker acknowledged and only its store held (the collector is stopped).
        in_db = {r[0] for r in pg.query("SELECT id FROM measurement")}
        lost = len(published_ids(s, "st-r") - in_db)
        self.assertGreater(lost, 0)
        os.remove(os.path.join(broker.dir, "mosquitto.db"))
        broker.start()
        col = self.collector(broker, pg, **login)  # a session of its own again
        self.assertEqual(s.finish(timeout=240), 0, "\n".join(s.lines))

        self.assertMatchesJournal(pg, s, "st-r")
        journal = s.journal("st-r")
        self.assertEqual(len(journal), 101)
        # Once each: the repeats collapsed onto the stored rows, none differed.
        rows = pg.query("SELECT count(*), count(DISTINCT id) FROM measurement")[0]
        self.assertEqual(rows[0], rows[1])
        self.assertLessEqual(rows[0], 101)
        self.assertEqual(pg.query("SELECT count(*) FROM conflict")[0][0], 0)
        self.assertEqual(pg.query("SELECT count(*) FROM rejected")[0][0], 0)
        done = next(x for x in s.lines if x.startswith("DONE"))
        self.assertIn("unstored=0", done)
        self.assertIn("unpublished=0", done)
        resent = int(re.search(r"resent=(\d+)", done).group(1))
        self.assertGreaterEqual(resent, lost)
        c = sqlite3.connect(os.path.join(s.dir, "st-r", "measurements.sqlite"))
        self.assertEqual(c.execute("SELECT count(*) FROM measurement WHERE stored = 0"
                                   ).fetchone()[0], 0)
        c.close()
        self.assertEqual(col.stop(), 0)
        self.assertRegex(col.log(), r"stopped: \d+ stored, 0 rejected, [1-9]\d* receipts sent")
        print(f"measurements the broker had acknowledged that were in no database when it lost "
              f"its store: {lost} of {len(journal)} journal rows; rows sent again: {resent}; "
              f"{done}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
