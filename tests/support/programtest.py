"""What the scripts that run the real program share: checks that print one line each, polling,
the station's files, and an X server of the test's own."""

import os
import select
import subprocess
import sys
import time


class Checks:
    """check(ok, what, detail) prints "ok   what" or "FAIL what: detail" and counts them."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def __call__(self, ok, what, detail=""):
        ok = bool(ok)
        print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else ": " + detail))
        sys.stdout.flush()
        self.passed += ok
        self.failed += not ok
        return ok

    def summary(self):
        return "%d passed, %d failed" % (self.passed, self.failed)


def wait_for(predicate, timeout, step=0.1):
    """The predicate's first true value, or its last one once the timeout has passed."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def settled(read, quiet, timeout, step=0.2):
    """read()'s value once it has stayed the same for quiet seconds (or the last one read when
    the timeout has passed): for files and window lists a starting program is still changing."""
    end = time.monotonic() + timeout
    value, since = read(), time.monotonic()
    while time.monotonic() - since < quiet and time.monotonic() < end:
        time.sleep(step)
        now = read()
        if now != value:
            value, since = now, time.monotonic()
    return value


def write_ini(path, pairs):
    with open(path, "w", encoding="utf-8") as f:
        f.write("[General]\n" + "".join(f"{k}={v}\n" for k, v in pairs))


def stand_in_opener(base):
    """A folder holding an xdg-open that writes what it is handed to a file, for a PATH that puts
    it first: (the folder, the file)."""
    bindir = os.path.join(base, "bin")
    os.makedirs(bindir, exist_ok=True)
    record = os.path.join(base, "opened")
    opener = os.path.join(bindir, "xdg-open")
    with open(opener, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % record)
    os.chmod(opener, 0o755)
    return bindir, record


def log_text(wd):
    """The program's log in its working directory (written in cp1251), or "" when absent."""
    try:
        return open(os.path.join(wd, "telvo.log"), "rb").read().decode("cp1251", "replace")
    except OSError:
        return ""


def start_sim(program, *args):
    """A simulator started with --stdin-quit, once it says READY, and the device paths it
    announced before that."""
    sim = subprocess.Popen([program, *args, "--stdin-quit"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True, bufsize=1)
    paths = []
    for line in sim.stdout:
        if line.startswith("DEVICE"):
            paths.append(line.split(" ", 2)[2].strip())
        if line.strip() == "READY":
            break
    return sim, paths


def quit_sim(sim):
    """Ends a simulator started with --stdin-quit; kills one that is gone or does not answer."""
    try:
        sim.stdin.write("quit\n")
        sim.stdin.flush()
        sim.wait(5)
    except Exception:  # the simulator is gone already, or hangs
        sim.kill()


class Xvfb:
    """Xvfb on a display number it picks itself, so it never races another X server."""

    def __init__(self, size="1280x1024"):
        r, w = os.pipe()
        # -noreset: by default the server resets when its last client goes (a program killed or
        # closed between two starts), and a client connecting during the reset is refused
        # ("could not connect to display").
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size + "x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        data = b""
        end = time.monotonic() + 20
        while not data.endswith(b"\n") and time.monotonic() < end:
            ready, _, _ = select.select([r], [], [], 0.5)
            if ready:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                data += chunk
        os.close(r)
        if not data.strip():
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + data.decode().strip()
        # Qt's xcb platform now and then leaves a server grab held at start, which stalls
        # every other client of this server (xdotool among them).
        self.env = dict(os.environ, DISPLAY=self.name, QT_QPA_PLATFORM="xcb",
                        QT_XCB_NO_GRAB_SERVER="1")
        self.env.pop("WAYLAND_DISPLAY", None)

    def xdotool_text(self, *args):
        """Its output; empty when it fails or hangs (a search can stall while a window of a
        starting program is mapped), so callers simply poll again."""
        try:
            r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                               timeout=20)
        except subprocess.TimeoutExpired:
            return ""
        return r.stdout if r.returncode == 0 else ""

    def xdotool(self, *args):
        return self.xdotool_text(*args).split()

    def windows(self, pid):
        """Ids of the visible windows of the process."""
        return self.xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "")

    def window_name(self, wid):
        return self.xdotool_text("getwindowname", wid).rstrip("\n")

    def geometry(self, wid):
        """(x, y, width, height) of the window."""
        v = dict(l.split("=", 1) for l in self.xdotool("getwindowgeometry", "--shell", wid)
                 if "=" in l)
        return tuple(int(v.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def window(self, pid, title_matches):
        """The first visible window of the process whose title matches, or None."""
        for wid in self.windows(pid):
            if title_matches(self.window_name(wid)):
                return wid
        return None

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=30)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
