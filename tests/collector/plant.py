"""A small plant for tests and benchmarks: a real mosquitto broker and a real PostgreSQL
server, each in a temporary directory on 127.0.0.1 and a free port, the headless stations of
sim/stationsim and the collector tools/telvo-collect."""

import json
import os
import pwd
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
from datetime import datetime

BUILD = os.environ.get("TELVO_BUILD_DIR", "build")
SOURCE = os.environ.get("TELVO_SOURCE_DIR", ".")
COLLECTOR = os.path.join(SOURCE, "tools", "telvo-collect")
ACL = os.path.join(SOURCE, "packaging", "mosquitto", "telvo.acl")
STATIONSIM = os.path.join(BUILD, "sim", "stationsim")
# The collector runs on Debian's interpreter, where python3-paho-mqtt and python3-psycopg2 are.
PYTHON = "/usr/bin/python3"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def run(args, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {r.stdout}")
    return r.stdout


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class Broker:
    """mosquitto with a configuration of its own. The main port demands what the options ask
    (TLS, a password, an access list); `plain_port` then takes the test's own clients."""

    def __init__(self, tls=False, users=None, acl=None):
        self.dir = tempfile.mkdtemp(prefix="broker-")
        self.port = free_port()
        self.plain_port = free_port() if tls or users or acl else self.port
        self.tls = tls
        self.proc = None
        conf = [f"user {pwd.getpwuid(os.getuid()).pw_name}", "per_listener_settings true",
                "persistence true", f"persistence_location {self.dir}/", "autosave_interval 1",
                # a collector that is away must not lose what was published meanwhile
                "max_queued_messages 0", "max_inflight_messages 10000",
                "log_type error", "log_type warning", "log_type notice", "log_type information",
                f"log_dest file {self.dir}/broker.log", "", f"listener {self.port} 127.0.0.1"]
        if users:
            pw = os.path.join(self.dir, "passwd")
            for i, (user, password) in enumerate(users.items()):
                run(["mosquitto_passwd", "-b"] + (["-c"] if i == 0 else []) + [pw, user, password])
            conf += ["allow_anonymous false", f"password_file {pw}"]
            if acl:
                conf += [f"acl_file {acl}"]
        else:
            conf += ["allow_anonymous true"]
        if tls:
            self._certificates()
            conf += [f"cafile {self.ca}", f"certfile {self.dir}/server.crt",
                     f"keyfile {self.dir}/server.key"]
        if self.plain_port != self.port:
            conf += ["", f"listener {self.plain_port} 127.0.0.1", "allow_anonymous true"]
        with open(os.path.join(self.dir, "mosquitto.conf"), "w") as f:
            f.write("\n".join(conf) + "\n")
        self.start()

    def _certificates(self):
        d = self.dir
        self.ca = os.path.join(d, "ca.crt")
        with open(os.path.join(d, "server.ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=Test plant CA", "-keyout", "ca.key", "-out", "ca.crt"], cwd=d)
        run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
             "-keyout", "server.key", "-out", "server.csr"], cwd=d)
        run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.crt"],
            cwd=d)

    def start(self):
        out = open(os.path.join(self.dir, "mosquitto.out"), "a")
        self.proc = subprocess.Popen(["mosquitto", "-c", os.path.join(self.dir, "mosquitto.conf")],
                                     stdout=out, stderr=subprocess.STDOUT, cwd=self.dir)
        out.close()
        if not (wait_port(self.port, self.proc) and wait_port(self.plain_port, self.proc)):
            raise RuntimeError("mosquitto does not listen: " + self.log())

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(10)
        self.proc = None

    def log(self):
        text = ""
        for name in ("broker.log", "mosquitto.out"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def close(self):
        self.stop(signal.SIGKILL)
        shutil.rmtree(self.dir, ignore_errors=True)


class Postgres:
    """A PostgreSQL cluster of its own: initdb in a temporary directory, pg_ctl on a free port.
    The server refuses to run as root, so as root it runs as the packaged "postgres" user."""

    def __init__(self):
        self.bin = self._bindir()
        self.dir = tempfile.mkdtemp(prefix="pg-")
        self.data = os.path.join(self.dir, "data")
        self.port = free_port()
        self.as_user = []
        if os.geteuid() == 0:
            self.as_user = ["runuser", "-u", "postgres", "--"]
            shutil.chown(self.dir, "postgres", "postgres")
        self._pg(["initdb", "-D", self.data, "-A", "trust", "-U", "telvo", "-E", "UTF8",
                  "--no-sync"])
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write(f"listen_addresses = '127.0.0.1'\nport = {self.port}\n"
                    f"unix_socket_directories = '{self.dir}'\n")
        self.start()
        run([os.path.join(self.bin, "createdb"), "-h", "127.0.0.1", "-p", str(self.port),
             "-U", "telvo", "quality"])
        self.dsn = f"host=127.0.0.1 port={self.port} user=telvo dbname=quality"

    @staticmethod
    def _bindir():
        root = "/usr/lib/postgresql"
        versions = sorted(os.listdir(root), key=lambda v: int(v) if v.isdigit() else 0)
        return os.path.join(root, versions[-1], "bin")

    def _pg(self, args):
        return run(self.as_user + [os.path.join(self.bin, args[0])] + args[1:])

    def start(self):
        self._pg(["pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "server.log"), "-w",
                  "-t", "60", "start"])

    def stop(self):
        self._pg(["pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"])

    def query(self, sql, *params):
        import psycopg2  # Debian's; the tests run on /usr/bin/python3
        c = psycopg2.connect(self.dsn)
        try:
            with c, c.cursor() as cur:
                cur.execute(sql, params)
                return cur.fetchall() if cur.description else None
        finally:
            c.close()

    def close(self):
        try:
            self.stop()
        except RuntimeError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


class Collector:
    """tools/telvo-collect as a process; its log lines collected in a file."""

    def __init__(self, broker, pg, extra=(), name="collector-1", port=None):
        self.args = [PYTHON, COLLECTOR, "--db", pg.dsn, "--host", "127.0.0.1",
                     "--port", str(port or broker.plain_port), "--name", name, *extra]
        self.logfile = os.path.join(broker.dir, f"{name}.log")
        self.proc = None
        self.start()

    def start(self):
        out = open(self.logfile, "a")
        self.proc = subprocess.Popen(self.args, stdout=out, stderr=subprocess.STDOUT)
        out.close()

    def log(self):
        with open(self.logfile, errors="replace") as f:
            return f.read()

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM):
        if self.running():
            self.proc.send_signal(sig)
            self.proc.wait(20)
        rc = self.proc.returncode if self.proc else None
        self.proc = None
        return rc


def create_schema(pg):
    run([PYTHON, COLLECTOR, "--db", pg.dsn, "--create"])


def measurement(station="st-x", indicator=2, id=7, **changes):
    """A measurement payload as stations send it; a change to None leaves the key out."""
    d = {"station": station, "indicator": indicator, "name": "Вал", "id": id,
         "taken_at": "2026-03-05T14:07:33.120+03:00", "mode": "single", "value": 2.5,
         "unit": "мкм", "low_limit": -5, "high_limit": 5, "verdict": "in"}
    for k, v in changes.items():
        if v is None:
            d.pop(k, None)
        else:
            d[k] = v
    try:
        return json.dumps(d, ensure_ascii=False).encode()
    except UnicodeEncodeError:  # a lone surrogate, as a JSON escape
        return json.dumps(d).encode()


def meta(station="st-x", **changes):
    """A station's description as stations send it; a change to None leaves the key out."""
    d = {"schema": 1, "station": station, "program": "telvo", "version": "21.8.4",
         "indicators": [{"indicator": 2, "name": "Вал", "unit": "мкм", "unit_code": "um",
                         "low_limit": -5, "high_limit": 5}]}
    for k, v in changes.items():
        if v is None:
            d.pop(k, None)
        else:
            d[k] = v
    return json.dumps(d, ensure_ascii=False).encode()


def topic(station="st-x", indicator=2):
    return f"telvo/{station}/indicator/{indicator}/measurement"


class Publisher:
    """A plain MQTT client of the test's own, QoS 1, waiting for every PUBACK."""

    def __init__(self, port, client_id, user=None, password=None):
        import paho.mqtt.client as mqtt
        self.client = mqtt.Client(client_id=client_id)
        if user:
            self.client.username_pw_set(user, password)
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish(10)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Stations:
    """sim/stationsim: N stations in one process, each with its journal under `dir`."""

    def __init__(self, dirname, port, stations=1, name="station", rate=10, count=None,
                 duration=None, extra=()):
        self.dir = dirname
        self.names = [name] if stations == 1 else [f"{name}-{i}" for i in range(1, stations + 1)]
        args = [STATIONSIM, "--dir", dirname, "--port", str(port), "--stations", str(stations),
                "--name", name, "--rate", str(rate), *extra]
        if count is not None:
            args += ["--count", str(count)]
        if duration is not None:
            args += ["--duration", str(duration)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        self.lines = []

    def wait_ready(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.lines.append(line.rstrip("\n"))
            if line.startswith("READY"):
                return
        raise AssertionError("stations not ready: " + "\n".join(self.lines))

    def finish(self, timeout=120):
        out, _ = self.proc.communicate(timeout=timeout)
        self.lines += out.splitlines()
        return self.proc.returncode

    def identity(self, name):
        """The identity of the station's journal, as its meta table holds it."""
        c = sqlite3.connect(os.path.join(self.dir, name, "measurements.sqlite"))
        try:
            return c.execute("SELECT value FROM meta WHERE key = 'journal'").fetchone()[0]
        finally:
            c.close()

    def journal(self, name):
        """(id, indicator, name, taken_at, mode, value, unit, deleted) rows in id order."""
        c = sqlite3.connect(os.path.join(self.dir, name, "measurements.sqlite"))
        try:
            return c.execute("SELECT id, indicator, formula_name, taken_at, mode, value, unit, "
                             "low_limit, high_limit, verdict, deleted FROM measurement "
                             "ORDER BY id").fetchall()
        finally:
            c.close()


class PlantCase(unittest.TestCase):
    """A broker, a database and collectors per test; all stopped at its end."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="collect-")
        self.cleanups = [lambda: shutil.rmtree(self.work, ignore_errors=True)]

    def tearDown(self):
        for c in reversed(self.cleanups):
            c()

    def plant(self, schema=True, **broker_options):
        broker = Broker(**broker_options)
        self.cleanups.append(broker.close)
        pg = Postgres()
        self.cleanups.append(pg.close)
        if schema:
            create_schema(pg)
        return broker, pg

    def collector(self, broker, pg, subscribed=True, **kw):
        c = Collector(broker, pg, **kw)
        self.cleanups.append(lambda: c.stop(signal.SIGKILL))
        # The broker keeps messages only for a session that has subscribed.
        if subscribed:
            wait_until(lambda: "subscribed to" in c.log(), 15, "the subscription")
        return c

    def publisher(self, broker, client_id="test-publisher", port=None, **kw):
        p = Publisher(port or broker.plain_port, client_id, **kw)
        self.cleanups.append(p.close)
        return p

    def stations(self, broker, **kw):
        s = Stations(self.work, broker.port, **kw)
        self.cleanups.append(lambda: s.proc.poll() is None and s.proc.kill())
        return s

    @staticmethod
    def count(pg, where="true"):
        return pg.query("SELECT count(*) FROM measurement WHERE " + where)[0][0]

    def journal_mismatch(self, pg, stations, name):
        """None when the table holds the station's journal: every row with its values, and a
        deleted row either marked deleted or, when only its deletion was ever sent, absent."""
        journal = {j[0]: j for j in stations.journal(name)}
        rows = pg.query("SELECT id, indicator, name, taken_at, mode, value, unit, low_limit, "
                        "high_limit, verdict, deleted FROM measurement WHERE station = %s "
                        "AND journal = %s", name, stations.identity(name))
        if not journal:
            return f"{name}: empty journal"
        for r in rows:
            j = journal.get(r[0])
            if j is None:
                return f"{name}/{r[0]} is in no journal"
            if r[10] != bool(j[10]):
                return f"{name}/{r[0]}: deleted {r[10]}, journal {bool(j[10])}"
            if (r[1:3], r[3], r[4:10]) != (j[1:3], datetime.fromisoformat(j[3]), j[4:10]):
                return f"{name}/{r[0]}: {r[1:10]} differs from {j[1:10]}"
        stored = {r[0] for r in rows}
        missing = [i for i, j in journal.items() if not j[10] and i not in stored]
        if missing:
            return f"{name}: {len(missing)} rows missing, first {missing[0]}"
        return None

    def assertMatchesJournal(self, pg, stations, name, timeout=30):
        try:
            wait_until(lambda: self.journal_mismatch(pg, stations, name) is None, timeout,
                       f"the journal of {name}")
        except AssertionError:
            self.fail(self.journal_mismatch(pg, stations, name))
