#!/usr/bin/env python3
"""Crash-dump checks against real processes killed by real fatal signals.

  crash_test.py handler <crasher> <minidump_stackwalk>
  crash_test.py program <telvo> <minidump_stackwalk>

Every dump is read back with Breakpad's own minidump_stackwalk, which must find the
crash reason and the crashed thread in it.
"""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

START_TIMEOUT = 60  # a cold start of the GUI on a loaded 2-core machine
EXIT_TIMEOUT = 60   # writing the dump of a process with many mappings

failures = []


def verify(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)
    return cond


def dumps(directory):
    if not os.path.isdir(directory):
        return set()
    return {n for n in os.listdir(directory) if n.endswith(".dmp")}


def all_dumps(top):
    return {os.path.join(d, n) for d, _, ns in os.walk(top) for n in ns if n.endswith(".dmp")}


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_log(path):
    """The event log is Windows-1251 text."""
    with open(path, "rb") as f:
        return f.read().decode("cp1251", errors="replace")


def read(path):
    with open(path, "r", errors="replace") as f:
        return f.read()


def catches(pid, sig):
    """Whether the process has a handler installed for sig (SigCgt in /proc)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) >> (int(sig) - 1) & 1)
    except OSError:
        pass
    return False


def wait_for(pred, timeout, proc=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        if proc is not None and proc.poll() is not None:
            return pred()
        time.sleep(0.05)
    return pred()


class Run:
    """One process with stdout and stderr in files, so nothing blocks on a full pipe."""

    def __init__(self, argv, cwd, logdir, name, extra_env=None):
        self.out = os.path.join(logdir, name + ".out")
        self.err = os.path.join(logdir, name + ".err")
        env = dict(os.environ)
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        env.setdefault("QT_QUICK_BACKEND", "software")
        # qDebug must reach stderr even when it is a file
        env["QT_LOGGING_TO_CONSOLE"] = "1"
        env.pop("QT_LOGGING_RULES", None)
        env.update(extra_env or {})
        with open(self.out, "wb") as o, open(self.err, "wb") as e:
            self.proc = subprocess.Popen(argv, cwd=cwd, stdout=o, stderr=e,
                                         stdin=subprocess.DEVNULL, env=env)

    def stdout(self):
        return read(self.out)

    def stderr(self):
        return read(self.err)

    def crash(self, sig=signal.SIGSEGV):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.finish()

    def finish(self):
        try:
            return self.proc.wait(EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def stackwalk(tool, dmp, symbols=None):
    argv = [tool, dmp] + ([symbols] if symbols else [])
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace")


def make_symbols(tool, exe, top):
    """Breakpad symbol tree for one executable: top/<name>/<module id>/<name>.sym."""
    dump_syms = os.path.join(os.path.dirname(tool), "dump_syms")
    r = subprocess.run([dump_syms, exe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       timeout=120)
    head = r.stdout.split(b"\n", 1)[0].decode(errors="replace").split()
    if r.returncode != 0 or len(head) != 5 or head[0] != "MODULE":
        return None
    d = os.path.join(top, head[4], head[3])
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, head[4] + ".sym"), "wb") as f:
        f.write(r.stdout)
    return top


def check_dump(tool, dmp, reason_re, label):
    rc, text = stackwalk(tool, dmp)
    verify(rc == 0, f"{label}: minidump_stackwalk reads {os.path.basename(dmp)} (rc {rc})")
    m = re.search(r"^Crash reason:\s*(.+)$", text, re.M)
    verify(m is not None and re.search(reason_re, m.group(1)) is not None,
          f"{label}: crash reason matches {reason_re!r} (got {m.group(1) if m else None!r})")
    verify(re.search(r"^Thread \d+ \(crashed\)", text, re.M) is not None,
          f"{label}: a crashed thread is reported")
    return text


def check_callback_message(stderr, dump_dir, name, label):
    ident = name[:-len(".dmp")]
    line = f"Succeed to write minidump, dump path: {dump_dir}/{ident}"
    verify(line in stderr.splitlines(), f"{label}: callback reports {line!r}")


# ---------------------------------------------------------------- handler

def crasher_run(crasher, dump_arg, mode, cwd, logdir, name, *extra):
    run = Run([crasher, dump_arg, mode, *extra], cwd, logdir, name)
    wait_for(lambda: "ready" in run.stdout(), START_TIMEOUT, run.proc)
    m = re.search(r"^ready dump path: (.*)$", run.stdout(), re.M)
    return run, (m.group(1) if m else None)


def test_handler(crasher, tool):
    tmp = tempfile.mkdtemp(prefix="telvo-crash-", dir=os.getcwd())
    try:
        bindir = os.path.join(tmp, "bin")
        cwd = os.path.join(tmp, "elsewhere")
        os.makedirs(bindir)
        os.makedirs(cwd)
        exe = os.path.join(bindir, "crasher")
        shutil.copy2(crasher, exe)
        crashes = os.path.join(bindir, "crashes")

        # 1. Killed by SIGSEGV from outside while idle in its event loop.
        run, path = crasher_run(exe, "crashes", "wait", cwd, tmp, "kill")
        verify(path == crashes, f"relative path resolved beside the executable ({path})")
        verify(os.path.isdir(crashes) and not os.listdir(crashes),
              "dump directory exists and is empty before a crash")
        rc = run.crash(signal.SIGSEGV)
        verify(rc == -signal.SIGSEGV, f"process ends by SIGSEGV after the dump (rc {rc})")
        first = dumps(crashes)
        verify(len(first) == 1, f"one dump after one crash ({sorted(first)})")
        verify(not os.path.exists(os.path.join(cwd, "crashes")),
              "nothing written to the working directory")
        if first:
            name = next(iter(first))
            check_callback_message(run.stderr(), crashes, name, "kill")
            check_dump(tool, os.path.join(crashes, name), r"^SIGSEGV", "kill")
            first_sum = sha(os.path.join(crashes, name))

        # 2. A real fault: a write through a null pointer.
        run, _ = crasher_run(exe, "crashes", "null", cwd, tmp, "null")
        rc = run.finish()
        verify(rc == -signal.SIGSEGV, f"null write ends by SIGSEGV (rc {rc})")
        second = dumps(crashes)
        new = second - first
        verify(len(second) == 2 and len(new) == 1,
              f"two crashes give two dump files ({sorted(second)})")
        if first:
            name = next(iter(first))
            verify(name in second and sha(os.path.join(crashes, name)) == first_sum,
                  "first dump is not overwritten")
        if len(new) == 1:
            name = next(iter(new))
            check_callback_message(run.stderr(), crashes, name, "null")
            text = check_dump(tool, os.path.join(crashes, name), r"SIGSEGV\s*/\s*SEGV_MAPERR",
                              "null")
            m = re.search(r"^Crash address:\s*(0x[0-9a-fA-F]+)", text, re.M)
            verify(m is not None and int(m.group(1), 16) == 0,
                  f"null: crash address is 0 ({m.group(1) if m else None})")
            # With symbols from the package's dump_syms the faulting code is named.
            syms = make_symbols(tool, exe, os.path.join(tmp, "symbols"))
            if verify(syms is not None, "null: dump_syms writes symbols for the crasher"):
                rc, text = stackwalk(tool, os.path.join(crashes, name), syms)
                m = re.search(r"^Thread \d+ \(crashed\)\n\s*0\s+(.*)$", text, re.M)
                frame = m.group(1) if m else ""
                # The lambda inside main() did the write; line info needs -g, names do not.
                verify(frame.startswith("crasher!") and "main" in frame,
                      f"null: top frame is the faulting code in main ({frame!r})")

        # 3. abort() raises SIGABRT in the process itself.
        run, _ = crasher_run(exe, "crashes", "abort", cwd, tmp, "abort")
        rc = run.finish()
        verify(rc == -signal.SIGABRT, f"abort ends by SIGABRT (rc {rc})")
        third = dumps(crashes) - second
        verify(len(third) == 1, f"abort leaves one more dump ({sorted(third)})")
        if len(third) == 1:
            check_dump(tool, os.path.join(crashes, next(iter(third))), r"^SIGABRT", "abort")

        # 4. A written dump counts as handled: a handler installed before is not called.
        before = dumps(crashes)
        run, _ = crasher_run(exe, "crashes", "wait", cwd, tmp, "handled", "chain")
        rc = run.crash(signal.SIGSEGV)
        verify(rc == -signal.SIGSEGV and "previous handler ran" not in run.stderr(),
              f"handled: crash not passed on to the previous handler (rc {rc})")
        verify(len(dumps(crashes) - before) == 1, "handled: one more dump")

        # 5. Writing fails at crash time (directory gone): message, crash passed on.
        gone = os.path.join(bindir, "gone")
        run, path = crasher_run(exe, "gone", "wait", cwd, tmp, "unwritable", "chain")
        verify(path == gone, f"unwritable: directory made at start ({path})")
        os.rmdir(gone)
        rc = run.crash(signal.SIGSEGV)
        pat = r"^Failed to write minidump, dump path: " + re.escape(gone) + r"/[0-9a-f-]+$"
        verify(re.search(pat, run.stderr(), re.M) is not None,
              "unwritable: callback reports the failed dump")
        verify(rc == 77 and "previous handler ran" in run.stderr(),
              f"unwritable: crash passed on to the previous handler (rc {rc})")

        # 6. Directory cannot be created: a regular file named "crashes" stands in its way.
        blocked_bin = os.path.join(tmp, "blocked")
        os.makedirs(blocked_bin)
        exe2 = os.path.join(blocked_bin, "crasher")
        shutil.copy2(crasher, exe2)
        blocker = os.path.join(blocked_bin, "crashes")
        with open(blocker, "w") as f:
            f.write("not a directory\n")
        all_before = all_dumps(tmp)
        run, path = crasher_run(exe2, "crashes", "wait", cwd, tmp, "blocked")
        msg = f"Failed to set dump path which not exists: {blocker}"
        verify(msg in run.stderr().splitlines(), f"blocked: debug message {msg!r}")
        verify(path == "", f"blocked: no dump path kept ({path!r})")
        time.sleep(0.5)
        verify(run.proc.poll() is None, "blocked: program keeps running")
        rc = run.crash(signal.SIGSEGV)
        verify(rc == -signal.SIGSEGV, f"blocked: crash goes to the system (rc {rc})")
        left = all_dumps(tmp) - all_before
        verify(not left, f"blocked: no dump written anywhere ({sorted(left)})")
        verify(os.path.isfile(blocker) and read(blocker) == "not a directory\n",
              "blocked: the file in the way is untouched")
        verify("minidump" not in run.stderr(), "blocked: no dump callback ran")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# ---------------------------------------------------------------- program

def telvo_start(exe, cwd, logdir, name, extra_env=None):
    """Starts the program and waits for its main window (it opens telvo.log in cwd)."""
    log = os.path.join(cwd, "telvo.log")
    if os.path.exists(log):
        os.remove(log)
    run = Run([exe], cwd, logdir, name, extra_env)
    # The log appears while the main window is built; SIGTERM is caught once it is shown.
    up = wait_for(lambda: os.path.exists(log) and catches(run.proc.pid, signal.SIGTERM),
                  START_TIMEOUT, run.proc)
    alive = run.proc.poll() is None
    verify(up and alive, f"{name}: program starts and opens its main window")
    if not (up and alive):
        # The instance keys are machine-wide: a program started elsewhere blocks this one.
        print("program not up; is another instance running on this machine?")
        print(run.stderr()[-2000:])
    return run


def test_program(telvo, tool):
    exedir = os.path.dirname(os.path.abspath(telvo))
    crashes = os.path.join(exedir, "crashes")
    cwd = os.getcwd()
    verify(os.path.realpath(cwd) != os.path.realpath(exedir),
          "working directory differs from the program's")
    # Previous runs may have left dumps; the program must recreate the directory itself.
    shutil.rmtree(crashes, ignore_errors=True)
    logs = tempfile.mkdtemp(prefix="logs-", dir=cwd)
    tmp = tempfile.mkdtemp(prefix="bin-", dir=cwd)  # not /tmp: it may be noexec
    try:
        # 1. A normal start creates an empty dump directory beside the program.
        run = telvo_start(telvo, cwd, logs, "first")
        verify(os.path.isdir(crashes) and not os.listdir(crashes),
              "first: crashes/ beside the program exists and is empty")
        verify(not os.path.exists(os.path.join(cwd, "crashes")),
              "first: no crashes/ in the working directory")
        rc = run.crash(signal.SIGTERM)
        verify(rc == 0, f"first: SIGTERM closes the program normally (rc {rc})")
        verify(os.path.isdir(crashes) and not os.listdir(crashes),
              "first: a normal end leaves no dump")

        # 2. A fatal signal: one dump there, readable.
        run = telvo_start(telvo, cwd, logs, "crashing")
        rc = run.crash(signal.SIGSEGV)
        verify(rc == -signal.SIGSEGV, f"crashing: ends by SIGSEGV (rc {rc})")
        first = dumps(crashes)
        verify(len(first) == 1, f"crashing: one dump ({sorted(first)})")
        for name in first:
            check_callback_message(run.stderr(), crashes, name, "crashing")
            check_dump(tool, os.path.join(crashes, name), r"^SIGSEGV", "crashing")
        verify(os.path.exists(os.path.join(cwd, "telvo.log")),
              "crashing: the event log follows the working directory")

        # 3. The next start after a crash succeeds; a second crash gives a second file.
        run = telvo_start(telvo, cwd, logs, "second")
        rc = run.crash(signal.SIGBUS)
        verify(rc == -signal.SIGBUS, f"second: ends by SIGBUS (rc {rc})")
        second = dumps(crashes)
        new = second - first
        verify(len(second) == 2 and len(new) == 1 and first <= second,
              f"second: two crashes, two dump files ({sorted(second)})")
        for name in new:
            check_callback_message(run.stderr(), crashes, name, "second")
            check_dump(tool, os.path.join(crashes, name), r"^SIGBUS", "second")

        # 4. A program directory where crashes/ cannot be made: message, dumps go to the
        # user's state directory instead, and the event log says so once.
        # chmod would not bind root; a regular file named crashes does.
        exe = os.path.join(tmp, os.path.basename(telvo))
        shutil.copy2(telvo, exe)
        blocker = os.path.join(tmp, "crashes")
        with open(blocker, "w") as f:
            f.write("")
        state = os.path.join(tmp, "state")
        fallback = os.path.join(state, "telvo", "crashes")
        run = telvo_start(exe, cwd, logs, "blocked", {"XDG_STATE_HOME": state})
        msg = f"Failed to set dump path which not exists: {blocker}"
        verify(wait_for(lambda: msg in run.stderr().splitlines(), START_TIMEOUT, run.proc),
               f"blocked: debug message {msg!r}")
        verify(os.path.isdir(fallback) and not os.listdir(fallback),
               "blocked: the fallback directory exists and is empty")
        line = f"Аварийные дампы записываются в {fallback}: нет доступа на запись к {blocker}"
        wait_for(lambda: line in read_log(os.path.join(cwd, "telvo.log")), START_TIMEOUT, run.proc)
        log = read_log(os.path.join(cwd, "telvo.log"))
        verify(log.count(line) == 1, f"blocked: one log line {line!r}")
        rc = run.crash(signal.SIGSEGV)
        verify(rc == -signal.SIGSEGV, f"blocked: ends by SIGSEGV (rc {rc})")
        moved = dumps(fallback)
        verify(len(moved) == 1, f"blocked: one dump in the fallback directory ({sorted(moved)})")
        for name in moved:
            check_callback_message(run.stderr(), fallback, name, "blocked")
            check_dump(tool, os.path.join(fallback, name), r"^SIGSEGV", "blocked")

        # 4b. The fallback cannot be made either: both messages, no dump, the log says so.
        shutil.rmtree(state)
        with open(state, "w") as f:
            f.write("")
        run = telvo_start(exe, cwd, logs, "unwritable", {"XDG_STATE_HOME": state})
        msg = f"Failed to set dump path which not exists: {fallback}"
        verify(wait_for(lambda: msg in run.stderr().splitlines(), START_TIMEOUT, run.proc),
               f"unwritable: debug message {msg!r}")
        verify(wait_for(lambda: "Аварийные дампы не записываются" in
                        read_log(os.path.join(cwd, "telvo.log")), START_TIMEOUT, run.proc),
               "unwritable: the log says dumps are off")
        rc = run.crash(signal.SIGSEGV)
        verify(rc == -signal.SIGSEGV, f"unwritable: crash goes to the system (rc {rc})")
        left = [n for _, _, ns in os.walk(tmp) for n in ns if n.endswith(".dmp")]
        verify(not left and dumps(crashes) == second, f"unwritable: no dump written ({left})")

        # 5. And once more a start after the crash: the lock is not left behind.
        run = telvo_start(telvo, cwd, logs, "last")
        rc = run.crash(signal.SIGTERM)
        verify(rc == 0, f"last: normal end (rc {rc})")
        verify(dumps(crashes) == second, "last: earlier dumps kept, no new one")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        shutil.rmtree(logs, ignore_errors=True)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("handler", "program"):
        print(__doc__)
        return 2
    mode, exe, tool = sys.argv[1:]
    skip = os.environ.get("TELVO_CRASH_SKIP")
    if skip:
        print(f"skipped: {skip}; a crash there goes to the sanitizer's report, not to a dump")
        return 77
    for p in (exe, tool):
        if not os.access(p, os.X_OK):
            print(f"not executable: {p}")
            return 2
    (test_handler if mode == "handler" else test_program)(exe, tool)
    if failures:
        print(f"{len(failures)} verify(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
