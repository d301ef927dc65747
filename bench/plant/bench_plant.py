#!/usr/bin/python3
"""Many stations, one broker, one collector, on this machine; prints the figures.

  bench/plant/run.sh [--stations 100] [--rate 100] [--seconds 60] [--drain 300000]

Stations are sim/stationsim: each its own journal (SQLite, full sync) and its own
MqttPublisher, all in one process. A first, shorter run without publishing measures what the
journals alone cost, so that the publisher's share of the event-loop thread can be told
apart; the network threads (libmosquitto's, one per station) are the publisher's alone.

Figures: measurements appended and stored (lost = appended - stored, distinct (station, id)),
the collector's lag at the end (last append to the last row committed, and
received_at - taken_at over the last second), CPU of the publisher per station in % of a core,
CPU of the collector, the broker and the database in % of a core.

Then the drain: --drain measurements of --drain-stations stations are queued at the broker for
a collector that is away (published by mosquitto_pub, which is not measured); the collector
starts and the figure is rows in the database per second, from its start to the last row.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "collector"))
import plant  # noqa: E402


def proc_cpu(pid):
    """utime + stime of a process and its reaped children, seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return sum(int(x) for x in fields[11:15]) / tick


def tree_cpu(root_pid):
    """CPU of a process and all its living descendants (PostgreSQL's backends)."""
    total = 0.0
    try:
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(root_pid)], text=True,
                             stdout=subprocess.PIPE).stdout
        for pid in out.split():
            total += tree_cpu(int(pid))
        total += proc_cpu(root_pid)
    except (OSError, ValueError):
        pass
    return total


def parse_sim(lines):
    """Sums over station processes; wall and appending are the longest."""
    f = dict(user=0.0, sys=0.0, wall=0.0, appending=0.0, main=0.0, net=0.0)
    for line in lines:
        m = re.match(r"CPU user=([\d.]+) sys=([\d.]+) wall=([\d.]+) appending=([\d.]+)", line)
        if m:
            user, sys_, wall, appending = map(float, m.groups())
            f["user"] += user
            f["sys"] += sys_
            f["wall"] = max(f["wall"], wall)
            f["appending"] = max(f["appending"], appending)
        m = re.match(r"THREADS main=([\d.]+) others=([\d.]+)", line)
        if m:
            f["main"] += float(m.group(1))
            f["net"] += float(m.group(2))
    f["appended"] = sum(int(re.search(r"appended=(\d+)", x).group(1))
                        for x in lines if x.startswith("DONE"))
    f["unpublished"] = sum(int(re.search(r"unpublished=(\d+)", x).group(1))
                           for x in lines if x.startswith("DONE"))
    return f


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stations", type=int, default=100)
    ap.add_argument("--rate", type=float, default=100)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--baseline-seconds", type=float, default=20)
    ap.add_argument("--journal-dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                    help="where the journals are (default tmpfs: the journal's fsync cost "
                         "varies with the disk traffic of the broker and the database, and "
                         "would blur the publisher's share of the event loop)")
    ap.add_argument("--processes", type=int, default=10,
                    help="station processes; each has one event loop and one disk queue")
    ap.add_argument("--drain", type=int, default=300000,
                    help="measurements queued for the drain (0: no drain)")
    ap.add_argument("--drain-stations", type=int, default=20)
    a = ap.parse_args()
    if a.seconds <= 0:
        return drain(a)
    rc = stream(a)
    return drain(a) or rc


def drain(a):
    if a.drain <= 0:
        return 0
    broker = plant.Broker()
    pg = plant.Postgres()
    try:
        plant.create_schema(pg)
        col = plant.Collector(broker, pg, name="bench-drain")
        plant.wait_until(lambda: "subscribed to" in col.log(), 15, "the collector")
        col.stop()
        per = a.drain // a.drain_stations
        total = per * a.drain_stations
        pubs = []
        queue_start = time.monotonic()
        for k in range(a.drain_stations):
            st = f"dr{k}"
            p = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port),
                                  "-q", "1", "-M", "1000", "-i", f"bench-pub-{st}",
                                  "-t", plant.topic(st, 1), "-l"], stdin=subprocess.PIPE)
            p.stdin.write(b"\n".join(plant.measurement(st, indicator=1, id=i, value=i / 1000)
                                     for i in range(1, per + 1)) + b"\n")
            p.stdin.close()
            pubs.append(p)
        for p in pubs:
            if p.wait(600) != 0:
                raise RuntimeError("mosquitto_pub failed")
        queued_at = time.monotonic()

        # Each station's messages come in order: its last one stored is its end. Index look-ups
        # only, so that watching costs the database next to nothing.
        last = [(f"dr{k}", per) for k in range(a.drain_stations)]

        import psycopg2
        watch = psycopg2.connect(pg.dsn)
        watch.autocommit = True
        cur = watch.cursor()

        def ended():
            cur.execute("SELECT count(*) FROM measurement WHERE (station, id) IN %s",
                        (tuple(last),))
            return cur.fetchone()[0]

        pg_pid = int(open(os.path.join(pg.data, "postmaster.pid")).readline())
        p0 = tree_cpu(pg_pid)
        t0 = time.monotonic()
        col.start()
        first = None
        while ended() < len(last) and time.monotonic() - t0 < 600:
            time.sleep(0.02)
            if first is None:
                cur.execute("SELECT 1 FROM measurement LIMIT 1")
                if cur.fetchone():
                    first = time.monotonic()
        watch.close()
        t1 = time.monotonic()
        c1, p1 = proc_cpu(col.proc.pid), tree_cpu(pg_pid)
        col.stop()
        count = pg.query("SELECT count(*) FROM measurement")[0][0]
        print(f"drain               {total} measurements of {a.drain_stations} stations queued "
              f"in {queued_at - queue_start:.1f} s; stored {count}, lost "
              f"{total - count}", flush=True)
        print(f"drain rate          {count / (t1 - t0):.0f} rows/s into PostgreSQL from the "
              f"collector's start to the last row ({t1 - t0:.2f} s); "
              f"first row {first - t0:.2f} s after the start")
        print(f"drain CPU           collector {100 * c1 / (t1 - t0):.1f} % of a core, "
              f"PostgreSQL {100 * (p1 - p0) / (t1 - t0):.1f} %")
        return 0 if count == total else 1
    finally:
        pg.close()
        broker.close()


def stream(a):
    n = a.stations
    work = tempfile.mkdtemp(prefix="bench-plant-", dir=a.journal_dir)
    n -= n % a.processes
    print(f"{n} stations x {a.rate:g} measurements/s for {a.seconds:g} s in {a.processes} "
          f"processes; journals in {work}; {os.cpu_count()} cores; load "
          f"{os.getloadavg()[0]:.1f}", flush=True)

    def start_stations(where, port, seconds, extra=()):
        group = [plant.Stations(os.path.join(work, where), port, stations=n // a.processes,
                                name=f"st{p}", rate=a.rate, duration=seconds, extra=extra)
                 for p in range(a.processes)]
        for g in group:
            g.wait_ready()
        return group

    def finish(group, seconds):
        lines = []
        for g in group:
            g.finish(seconds * 5 + 120)
            lines += g.lines
        return parse_sim(lines)

    # Journals alone: the event-loop cost that is not the publisher's.
    b = finish(start_stations("base", 1, a.baseline_seconds, ["--no-publish"]),
               a.baseline_seconds)
    journal_main_per_s = b["main"] / b["appending"]

    broker = plant.Broker()
    pg = plant.Postgres()
    try:
        plant.create_schema(pg)
        col = plant.Collector(broker, pg, name="bench-collector")
        plant.wait_until(lambda: "subscribed to" in col.log(), 15, "the collector")
        pg_pid = int(open(os.path.join(pg.data, "postmaster.pid")).readline())
        c0, k0, p0 = proc_cpu(col.proc.pid), proc_cpu(broker.proc.pid), tree_cpu(pg_pid)
        sims = start_stations("run", broker.port, a.seconds)
        t0 = time.monotonic()
        # The stations end once every row is acknowledged by the broker.
        f = finish(sims, a.seconds)
        t_done = time.monotonic()
        expected = f["appended"]

        def stored():
            return pg.query("SELECT count(*) FROM measurement")[0][0]

        count = stored()
        while count < expected and time.monotonic() - t_done < 60:
            time.sleep(0.05)
            count = stored()
        t_stored = time.monotonic()
        c1, k1, p1 = proc_cpu(col.proc.pid), proc_cpu(broker.proc.pid), tree_cpu(pg_pid)
        end_lag = pg.query(
            "SELECT max(extract(epoch FROM received_at - taken_at)), "
            "avg(extract(epoch FROM received_at - taken_at)) FROM measurement "
            "WHERE taken_at > (SELECT max(taken_at) FROM measurement) - interval '1 second'")[0]
        all_lag = pg.query("SELECT max(extract(epoch FROM received_at - taken_at)), "
                           "avg(extract(epoch FROM received_at - taken_at)) FROM measurement")[0]
        col_stats = col.stop()
        wall = t_stored - t0
        rows_per_s = pg.query("SELECT count(*) / greatest(extract(epoch FROM max(received_at) - "
                              "min(received_at)), 1e-9) FROM measurement")[0][0]
        # Appending stopped `appending` s after READY; the rest is draining acknowledgements.
        pub_main = max(0.0, f["main"] - journal_main_per_s * f["appending"])
        pub_cpu = pub_main + f["net"]
        per_station = 100.0 * pub_cpu / f["appending"] / n

        print(f"appended            {expected}  (journals unpublished at the end: "
              f"{f['unpublished']})")
        print(f"stored in database  {count}  lost {expected - count}")
        print(f"rate                {expected / f['appending']:.0f} measurements/s "
              f"({expected / f['appending'] / n:.1f} per station)")
        print(f"stored rate         {count / wall:.0f} rows/s over the whole run ({wall:.1f} s "
              f"from the stations' start to the last row); {rows_per_s:.0f} rows/s between the "
              f"first and the last received_at")
        print(f"collector lag       last row committed {t_stored - t_done:+.2f} s after the "
              f"stations had every acknowledgement; received_at - taken_at over the last "
              f"second: max {end_lag[0]:.3f} s, mean {end_lag[1]:.3f} s; whole run: max "
              f"{all_lag[0]:.3f} s, mean {all_lag[1]:.3f} s")
        print(f"publisher CPU       {per_station:.3f} % of a core per station "
              f"(network threads {100 * f['net'] / f['appending'] / n:.3f} %, event-loop "
              f"share {100 * pub_main / f['appending'] / n:.3f} %)")
        print(f"journal alone       {100 * journal_main_per_s / n:.3f} % of a core per station "
              f"(event loop, {b['appended']} rows in {b['appending']:.1f} s without publishing)")
        print(f"station processes   {100 * (f['user'] + f['sys']) / f['wall']:.1f} % of a core "
              f"for all {n} in {a.processes} (user {f['user']:.1f} s, sys {f['sys']:.1f} s, "
              f"wall {f['wall']:.1f} s)")
        print(f"collector           {100 * (c1 - c0) / wall:.1f} % of a core")
        print(f"broker              {100 * (k1 - k0) / wall:.1f} % of a core")
        print(f"PostgreSQL          {100 * (p1 - p0) / wall:.1f} % of a core (all backends)")
        print(f"collector exit      {col_stats}")
        return 0 if expected == count and f["unpublished"] == 0 else 1
    finally:
        pg.close()
        broker.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
