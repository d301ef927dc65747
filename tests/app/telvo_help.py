#!/usr/bin/env python3
"""F1 in the real program started from a demo folder, as run.sh starts it: the help page the
build made beside the program is handed to the desktop's opener (a stand-in xdg-open first on
PATH records what it is given). Prints one line per check and closes with "N passed, M failed".
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programtest import Checks, Xvfb, stand_in_opener, wait_for, write_ini  # noqa: E402

BUILD = os.path.abspath(os.environ.get("TELVO_BUILD_DIR")
                        or os.path.join(os.path.dirname(__file__), "../../build"))
TELVO = os.path.join(BUILD, "telvo")
TITLE = "ТЕЛВО  v.21.8.4"
START_TIMEOUT = 60  # a cold start of the GUI on a loaded 2-core machine

check = Checks()


def main():
    if not os.access(TELVO, os.X_OK):
        print("FAIL no program at " + TELVO)
        print("0 passed, 1 failed")
        return 1
    base = tempfile.mkdtemp(prefix="telvo-help-")
    display = Xvfb()
    proc = None
    try:
        bindir, record = stand_in_opener(base)
        demo = os.path.join(base, "demo")
        os.mkdir(demo)
        # No serial port of the machine and no server: the search finds nothing, quickly.
        write_ini(os.path.join(demo, "telvo.ini"),
                  [("system_ports", "false"), ("en_rs_485", "false"), ("en_modbus_tcp", "false")])
        env = dict(display.env, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        env.pop("BROWSER", None)
        proc = subprocess.Popen([TELVO], cwd=demo, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wid = wait_for(lambda: display.window(proc.pid, lambda n: n == TITLE), START_TIMEOUT)
        check(wid is not None, "the main window opens")
        if wid:
            # As the operator does: the window has the focus, then F1.
            display.xdotool("windowfocus", "--sync", wid)
            display.xdotool("key", "F1")
            opened = wait_for(lambda: os.path.exists(record) and open(record).read().strip(), 30)
            page = "file://" + os.path.join(BUILD, "html", "index.html")
            check(opened == page, "F1 hands the build's help page to the desktop",
                  "opened %r, wanted %r" % (opened, page))
            check(os.path.isfile(os.path.join(BUILD, "html", "index.html")),
                  "the page it names exists")
            others = [w for w in display.windows(proc.pid) if display.window_name(w) != TITLE]
            check(not others, "no warning window beside the main window")
        check(proc.poll() is None, "the program runs on")
    finally:
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        display.close()
        shutil.rmtree(base, ignore_errors=True)
    print(check.summary())
    return 0 if check.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
