#!/usr/bin/env python3
"""The real program, started as an operator starts it, under an X server of its own.

One instance at a time on the machine: a second start shows the warning and ends with 1
without touching the first one's files; of two started at once exactly one opens its main
window; after the first was killed with SIGKILL the next start succeeds. Also: the settings
file and the log follow the working directory, and a log that cannot be created does not
stop the program. Prints one line per check and closes with "N passed, M failed".
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programtest import Checks, Xvfb, settled, wait_for  # noqa: E402

BUILD = os.environ.get("TELVO_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "../../build")
TELVO = os.path.join(BUILD, "telvo")
TITLE = "ТЕЛВО  v.21.8.4"
START_LINE = "Начало записи ".encode("cp1251")
SHOTS = os.environ.get("TELVO_SCREENSHOTS")  # a directory: keep screenshots there
START_TIMEOUT = 60  # a cold start of the GUI on a loaded 2-core machine

check = Checks()


class Display(Xvfb):
    def window_names(self, pid):
        return {wid: self.window_name(wid) for wid in self.windows(pid)}

    def has_main_window(self, pid):
        return TITLE in self.window_names(pid).values()

    def warning_box(self, pid):
        """The visible window of the process that is not a main window, if any."""
        for wid, name in self.window_names(pid).items():
            if name != TITLE:
                return wid
        return None

    def dismiss(self, wid):
        # As the operator would: the box gets the focus, then Return presses its button.
        self.xdotool("windowfocus", "--sync", wid)
        self.xdotool("key", "Return")

    def screenshot(self, name):
        if SHOTS:
            super().screenshot(os.path.join(SHOTS, name))


def start(display, workdir):
    # What the program says on its own error output is kept beside its directory, so that a
    # start that fails can say why.
    err = open(workdir.rstrip("/") + ".stderr", "wb")
    proc = subprocess.Popen([TELVO], cwd=workdir, env=display.env, stdout=subprocess.DEVNULL,
                            stderr=err)
    err.close()
    proc.stderr_path = workdir.rstrip("/") + ".stderr"
    return proc


def said(proc):
    """The last lines the program wrote to its error output."""
    try:
        with open(proc.stderr_path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
    except OSError:
        return ""
    return " | ".join(lines[-8:])


def stop(proc):
    """SIGTERM closes the main window as the operator would; the exit status is returned."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


def snapshot(path):
    with open(path, "rb") as f:
        data = f.read()
    return data, os.stat(path).st_mtime_ns


def second_instance_refused(display, base):
    workdir = os.path.join(base, "first")
    os.mkdir(workdir)
    ini = os.path.join(workdir, "telvo.ini")
    with open(ini, "w") as f:
        f.write("[General]\nwidth=500\nheight=600\nlist_mb_addr=@Invalid()\n")
    first = start(display, workdir)
    check(wait_for(lambda: display.has_main_window(first.pid), START_TIMEOUT),
          "the first start opens its main window")
    log = os.path.join(workdir, "telvo.log")
    check(wait_for(lambda: os.path.exists(log), START_TIMEOUT), "the first instance writes telvo.log")
    # The settings file as the first instance has left it after its start.
    before_ini = settled(lambda: snapshot(ini), 1, START_TIMEOUT)
    before_log = snapshot(log)

    second = start(display, workdir)
    box = wait_for(lambda: display.warning_box(second.pid), START_TIMEOUT)
    check(box is not None, "the second start shows a window")
    display.screenshot("second-instance-warning.png")
    check(not display.has_main_window(second.pid), "the second start opens no main window")
    if box:
        display.dismiss(box)
    try:
        code = second.wait(20)
    except subprocess.TimeoutExpired:
        second.kill()
        code = "still running after the box was dismissed"
    check(code == 1, "the second start ends with status 1 once the warning is dismissed", str(code))
    # The first instance may still be logging its own search: its log must only have grown,
    # never been truncated or begun anew.
    now_log = snapshot(log)[0]
    check(now_log.startswith(before_log[0]) and now_log.count(START_LINE) == 1,
          "the first instance's telvo.log is untouched")
    check(snapshot(ini) == before_ini, "the first instance's telvo.ini is untouched")
    check(first.poll() is None, "the first instance still runs")
    return first


def start_after_kill(display, base, first):
    first.send_signal(signal.SIGKILL)
    first.wait(10)
    workdir = os.path.join(base, "after-kill")
    os.mkdir(workdir)
    after = start(display, workdir)
    check(wait_for(lambda: display.has_main_window(after.pid), START_TIMEOUT),
          "after SIGKILL of the holder a new start opens its main window",
          "status %s; %s" % (after.poll(), said(after)))
    time.sleep(1)  # a warning would be up by now
    check(display.warning_box(after.pid) is None, "after SIGKILL no warning is shown")
    check(after.poll() is None, "after SIGKILL the new instance keeps running")
    # Started from a directory of its own: the files follow the working directory.
    check(wait_for(lambda: os.path.isfile(os.path.join(workdir, "telvo.log")), START_TIMEOUT),
          "telvo.log is created in the working directory")
    display.screenshot("main-window.png")
    code = stop(after)
    check(code == 0, "the program ends with 0 when its window is closed", str(code))
    ini = os.path.join(workdir, "telvo.ini")
    text = open(ini, encoding="utf-8").read() if os.path.exists(ini) else ""
    check("width=320" in text and "height=480" in text and "indicators=" in text,
          "telvo.ini is created in the working directory at close", text)
    check(not os.path.exists(os.path.join(os.getcwd(), "telvo.log")),
          "no telvo.log in the directory the test was started from")


def two_at_once(display, base, round_no):
    dirs = [os.path.join(base, "together-%d-%d" % (round_no, i)) for i in (1, 2)]
    for d in dirs:
        os.mkdir(d)
    procs = [start(display, d) for d in dirs]

    def both_shown():
        mains = [p for p in procs if display.has_main_window(p.pid)]
        boxes = [p for p in procs if p.poll() is None and not display.has_main_window(p.pid)
                 and display.warning_box(p.pid)]
        return (mains, boxes) if len(mains) + len(boxes) == 2 else None

    state = wait_for(both_shown, 2 * START_TIMEOUT)
    if not check(state is not None, "round %d: both starts show a window" % round_no,
                 "; ".join("status %s: %s" % (p.poll(), said(p)) for p in procs)):
        for p in procs:
            stop(p)
        return
    mains, boxes = state
    check(len(mains) == 1 and len(boxes) == 1,
          "round %d: exactly one of two simultaneous starts opens a main window" % round_no,
          "%d main windows" % len(mains))
    for p in boxes:
        display.dismiss(display.warning_box(p.pid))
        try:
            code = p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            code = "still running"
        check(code == 1, "round %d: the refused one ends with 1" % round_no, str(code))
        d = dirs[procs.index(p)]
        check(not os.path.exists(os.path.join(d, "telvo.log")),
              "round %d: the refused one writes no log" % round_no)
    for p in mains:
        check(p.poll() is None, "round %d: the winner still runs" % round_no)
        check(stop(p) == 0, "round %d: the winner closes with 0" % round_no)


def log_cannot_be_created(display, base):
    workdir = os.path.join(base, "no-log")
    os.mkdir(workdir)
    # Even root cannot open a directory as the log file.
    os.mkdir(os.path.join(workdir, "telvo.log"))
    proc = start(display, workdir)
    check(wait_for(lambda: display.has_main_window(proc.pid), START_TIMEOUT),
          "without a log the main window opens")
    time.sleep(2)  # through the first search
    check(proc.poll() is None, "without a log the program keeps running")
    check(stop(proc) == 0, "without a log the program closes normally")
    check(os.path.isdir(os.path.join(workdir, "telvo.log")), "the directory in the log's way is left")
    check(os.path.isfile(os.path.join(workdir, "telvo.ini")), "without a log the settings are saved")


def main():
    if not os.access(TELVO, os.X_OK):
        print("FAIL no program at " + TELVO)
        print("0 passed, 1 failed")
        return 1
    display = Display()
    base = tempfile.mkdtemp(prefix="telvo-instances-")
    try:
        first = second_instance_refused(display, base)
        start_after_kill(display, base, first)
        for round_no in (1, 2):
            two_at_once(display, base, round_no)
        log_cannot_be_created(display, base)
    finally:
        display.close()
        shutil.rmtree(base, ignore_errors=True)
    print(check.summary())
    return 0 if check.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
