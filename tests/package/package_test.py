#!/usr/bin/env python3
"""The Debian package, built from this build tree and unpacked into a temporary root.

  package_test.py <build dir> <cpack> <version> <with crash dumps: 0|1>

Builds the package with cpack, checks its control data and contents, runs lintian --pedantic
and desktop-file-validate (nothing to fix allowed), unpacks it with dpkg -x and starts the unpacked
program under Xvfb, with its /usr read-only as on an installed system:
  - from the desktop entry's launcher: the station directory ~/Telvo is made and holds the
    program's files, the help button opens the unpacked help pages, crash dumps go to the
    user's state directory and the log says so;
  - from a shell in another directory: the files stay there, ~/Telvo is not made, the
    indicator window reopens, every system file the program then maps comes with the
    package's dependencies, and a crash leaves its dump in the state directory;
  - (as root) as an operator outside dialout with a port of that group: the main window and
    the log say how to join it.
"""
import configparser
import glob
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programtest import Xvfb, wait_for  # noqa: E402

START_TIMEOUT = 60  # a cold start of the GUI on a loaded 2-core machine
LOG_TIMEOUT = 30    # a line the running program writes to its log; well under a second unloaded
TITLE_PREFIX = "ТЕЛВО  v."
# Opened by Qt when present, done without otherwise: the xcb platform's themed cursors.
OPTIONAL_LIBRARIES = {"libXcursor.so.1", "libXcursor.so.1.0.2"}

failures = []


def verify(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)
    return cond


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=kw.pop("timeout", 300), **kw)


def read_log(path):
    """The event log is Windows-1251 text."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("cp1251", errors="replace")
    except OSError:
        return ""


class Display(Xvfb):
    def main_window(self, pid):
        return self.window(pid, lambda t: t.startswith(TITLE_PREFIX))


class Unpacked:
    """A program of the unpacked tree, started with that tree's /usr mounted read-only in
    private mount, IPC and network namespaces (no instance keys or ports shared)."""

    def __init__(self, display, root, argv, cwd, home, fakebin, logdir, name, as_nobody=False,
                 readonly=True):
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_STATE_HOME", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                            "QT_LOGGING_RULES")}
        # QT_XCB_NO_GRAB_SERVER: a server grab that Qt's xcb platform now and then leaves in
        # place at start keeps Xvfb from answering xdotool until the program ends.
        env.update(HOME=home, DISPLAY=display.name, QT_QPA_PLATFORM="xcb",
                   QT_QUICK_BACKEND="software", QT_LOGGING_TO_CONSOLE="1",
                   QT_XCB_NO_GRAB_SERVER="1",
                   PATH=fakebin + ":" + env.get("PATH", "/usr/bin:/bin"))
        usr = os.path.join(root, "usr")
        script = ('ip link set lo up && mount --bind "$1" "$1" && '
                  'mount -o remount,bind,ro "$1" && shift && exec "$@"') if readonly else (
                  'ip link set lo up && shift && exec "$@"')
        if as_nobody:
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", *argv]
        self.err = os.path.join(logdir, name + ".err")
        with open(self.err, "wb") as e:
            # Without root, a user namespace gives the mount the privilege it needs.
            user = [] if os.geteuid() == 0 else ["--map-root-user"]
            self.proc = subprocess.Popen(
                ["unshare", *user, "--mount", "--ipc", "--net", "sh", "-c", script, "sh", usr,
                 *argv],
                cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=e, stderr=e)

    def stderr(self):
        with open(self.err, errors="replace") as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def build_package(build, cpack, out):
    shutil.rmtree(out, ignore_errors=True)
    r = run([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    debs = glob.glob(os.path.join(out, "*.deb"))
    verify(r.returncode == 0 and len(debs) == 1, f"cpack builds one package ({debs})")
    if r.returncode != 0:
        print(r.stdout[-3000:])
    return debs[0] if len(debs) == 1 else None


def check_control(deb, version, work):
    name = os.path.basename(deb)
    verify(name == f"telvo_{version}_amd64.deb", f"package file name {name}")
    field = lambda f: run(["dpkg-deb", "-f", deb, f]).stdout.strip()
    verify(field("Package") == "telvo" and field("Version") == version,
           f"package telvo {version} ({field('Package')} {field('Version')})")
    depends = [d.strip() for d in field("Depends").split(",")]
    names = {d.split()[0] for d in depends}
    # dpkg-shlibdeps found the linked libraries; the QML modules are named by hand.
    for lib in ("libqt5core5a", "libqt5quickwidgets5", "libqt5serialport5", "libxlsxwriter4",
                "libc6", "qml-module-qtquick-controls2", "qml-module-qtmultimedia"):
        verify(lib in names, f"depends on {lib}")
    verify(any(d.startswith("libqt5core5a (>=") for d in depends),
           "library versions come from dpkg-shlibdeps")

    listing = run(["dpkg-deb", "-c", deb]).stdout
    paths = {line.split()[-1].lstrip(".") for line in listing.splitlines() if line.strip()}
    for p in ("/usr/bin/telvo", "/usr/libexec/telvo/telvo-station",
              "/usr/share/applications/telvo.desktop", "/usr/share/telvo/help/index.html",
              "/usr/share/doc/telvo/copyright", "/usr/share/doc/telvo/changelog.gz",
              "/usr/share/doc/telvo/README.Debian", "/usr/share/doc-base/telvo",
              "/usr/share/man/man1/telvo.1.gz", "/usr/share/man/man1/telvo-report.1.gz") + tuple(
                  f"/usr/share/icons/hicolor/{n}x{n}/apps/telvo.png" for n in (16, 48, 256)):
        verify(p in paths, f"package holds {p}")
    verify(not any("/sim" in p or p.endswith("/crashes") for p in paths),
           "no simulators and no dump directory in the package")

    # The help the program needs is outside /usr/share/doc, which may be left out; the
    # documentation points to it.
    verify(re.search(r"^l.* \./usr/share/doc/telvo/html -> \.\./\.\./telvo/help$", listing, re.M),
           "/usr/share/doc/telvo/html links to the help in /usr/share/telvo/help")

    # Nothing is printed at install: how to join dialout is in README.Debian and the window.
    control = os.path.join(work, "control")
    shutil.rmtree(control, ignore_errors=True)
    run(["dpkg-deb", "-e", deb, control])
    scripts = [n for n in ("preinst", "postinst", "prerm", "postrm")
               if os.path.exists(os.path.join(control, n))]
    verify(not scripts, f"no maintainer scripts ({scripts})")
    readme = packaged_text(deb, "usr/share/doc/telvo/README.Debian")
    verify("sudo usermod -aG dialout" in readme, "README.Debian names the command to join dialout")
    copyright_text = packaged_text(deb, "usr/share/doc/telvo/copyright")
    verify(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/")
           and "\nLicense: Apache-2.0\n" in copyright_text,
           "the copyright file is machine-readable and names the Apache License 2.0")
    contact = field("Maintainer")
    verify(re.fullmatch(r"[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>", contact)
           and not contact.endswith(".invalid>"), f"a maintainer address ({contact})")


def packaged_text(deb, path):
    """A file of the package as text; "" when it has none."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE,
                          timeout=300).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        try:
            return tar.extractfile("./" + path).read().decode("utf-8")
        except (KeyError, AttributeError):
            return ""


def check_lintian(deb):
    r = run(["lintian", "--pedantic", "--display-info", deb])
    tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
    for t in tags:
        print("     lintian " + t)
    # A distribution's reviewer: no error, warning or pedantic remark, and hardened binaries.
    # "no-fortify-functions" is lintian's guess for a binary whose calls had no size the
    # compiler could check (it imports memcpy, none of the _chk forms); the whole build is
    # compiled with fortify, which the main program's _chk imports show below.
    bad = [t for t in tags if t[:2] in ("E:", "W:", "P:") or
           (": hardening-" in t and ": hardening-no-fortify-functions " not in t)]
    verify(not bad and r.returncode == 0, f"lintian --pedantic finds nothing to fix ({bad})")


def check_desktop_file_validate(root):
    path = os.path.join(root, "usr/share/applications/telvo.desktop")
    r = run(["desktop-file-validate", path])
    out = r.stdout.strip()
    verify(r.returncode == 0 and not out, f"desktop-file-validate is silent ({out!r})")


def check_desktop_entry(root):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(os.path.join(root, "usr/share/applications/telvo.desktop"), encoding="utf-8")
    e = entry["Desktop Entry"] if entry.has_section("Desktop Entry") else {}
    cyrillic = lambda s: any("\u0400" <= c <= "\u04ff" for c in s)
    verify(cyrillic(e.get("Name", "")) and cyrillic(e.get("Comment", "")),
           f"desktop entry: Russian name and comment ({e.get('Name')!r})")
    exec_ = e.get("Exec", "")
    verify(exec_ == "/usr/libexec/telvo/telvo-station"
           and os.access(os.path.join(root, exec_.lstrip("/")), os.X_OK),
           f"desktop entry starts the launcher of the package ({exec_!r})")
    verify(e.get("Icon") == "telvo", "desktop entry names the theme icon telvo")
    return exec_


def installed_packages():
    """Every installed package: its Depends, Pre-Depends and Recommends as lists of
    alternatives, and the virtual names it provides."""
    out = run(["dpkg-query", "-W", "-f",
               "${db:Status-Abbrev}\t${Package}\t${Pre-Depends}, ${Depends}, ${Recommends}"
               "\t${Provides}\t${Essential}\n"]).stdout
    names = lambda field: [a.split("(")[0].split(":")[0].strip() for a in field.split("|")]
    deps, providers, essential = {}, {}, set()
    for line in out.splitlines():
        status, pkg, rel, provides, ess = (line.split("\t") + [""] * 5)[:5]
        if not status.startswith("ii"):
            continue
        if ess.strip() == "yes":
            essential.add(pkg)
        deps[pkg] = [names(d) for d in rel.split(",") if d.strip()]
        for v in provides.split(","):
            if v.strip():
                providers.setdefault(v.split("(")[0].strip(), []).append(pkg)
    return deps, providers, essential


def dependency_closure(deb):
    """The installed packages that installing deb brings in (Depends and Recommends, every
    alternative that is installed, virtual names through their providers)."""
    deps, providers, essential = installed_packages()
    field = lambda f: run(["dpkg-deb", "-f", deb, f]).stdout.strip()
    rel = ", ".join(x for x in (field("Pre-Depends"), field("Depends"), field("Recommends")) if x)
    todo = [a.split("(")[0].split(":")[0].strip() for d in rel.split(",") for a in d.split("|")]
    todo += essential  # on every Debian system, with what they need
    seen = set()
    while todo:
        name = todo.pop()
        if name in seen or not name:
            continue
        seen.add(name)
        todo.extend(providers.get(name, []))
        for alternatives in deps.get(name, []):
            todo.extend(alternatives)
    return seen


def owners(paths):
    """Package of each file (as dpkg knows it, with or without the merged-/usr prefix)."""
    found = {}
    candidates = {}
    for p in paths:
        for c in (p, p[len("/usr"):] if p.startswith("/usr/") else "/usr" + p):
            candidates[c] = p
    r = run(["dpkg-query", "-S", *candidates])
    for line in r.stdout.splitlines():
        pkgs, sep, path = line.partition(": ")
        if sep and path in candidates and not line.startswith("diversion"):
            found[candidates[path]] = [x.split(":")[0].strip() for x in pkgs.split(",")]
    return found


def check_loaded_files(pid, root, deb, label):
    """Every system file the running program has mapped (libraries, Qt and QML plugins,
    translations) belongs to a package that the package's dependencies bring in: what is
    loaded at run time, no dpkg-shlibdeps sees."""
    def files():
        try:
            with open(f"/proc/{pid}/maps") as f:
                return {p[5].strip() for p in (l.split(None, 5) for l in f)
                        if len(p) == 6 and p[5].startswith("/")}
        except OSError:
            return set()

    # A window is shown before its scene has loaded its modules: wait for the indicator
    # scene's dial module, then until no more come. (The alarm's sound module loads with the
    # first alarm only; the scan of the scenes' imports covers it.)
    wait_for(lambda: any("/qt5/qml/QtQuick/Shapes/" in p for p in files()), START_TIMEOUT, 0.3)
    mapped, since = files(), time.monotonic()
    end = since + 60
    while time.monotonic() < end and time.monotonic() - since < 3:
        time.sleep(0.5)
        now = files()
        if now != mapped:
            mapped, since = now, time.monotonic()
    if not verify(bool(mapped), f"{label}: reads the program's memory map"):
        return
    mapped = {p for p in mapped if not p.startswith(root) and p.startswith(("/usr/", "/lib"))
              and os.path.isfile(p) and os.path.basename(p) not in OPTIONAL_LIBRARIES}
    plugins = sorted(p for p in mapped if "/qt5/" in p)
    print("     Qt files mapped: " + " ".join(os.path.relpath(p, "/usr/lib") for p in plugins))
    # The dial's module is imported by the indicator scene only.
    verify(any("/qt5/qml/QtQuick/Shapes/" in p for p in plugins),
           f"{label}: the indicator scene has loaded its QML modules ({len(plugins)} Qt files)")
    closure = dependency_closure(deb)
    owned = owners(sorted(mapped))
    missing = sorted(f"{p} ({', '.join(owned[p])})" for p in owned
                     if not set(owned[p]) & closure)
    verify(not missing, f"{label}: every loaded file comes with the package's dependencies "
                        f"({len(owned)} files; missing: {missing})")


def qml_module_dirs(qml_root, module, version):
    """Where the QML engine looks for a module: "QtQuick.Controls 2.15" in QtQuick/Controls.2.15,
    QtQuick/Controls.2, QtQuick.2/Controls or QtQuick/Controls."""
    parts = module.split(".")
    ver = version.split(".")
    found = []
    for v in (".".join(ver), ver[0], None):
        for i in range(len(parts) - 1, -1, -1) if v else [len(parts) - 1]:
            names = list(parts)
            if v:
                names[i] += "." + v
            d = os.path.join(qml_root, *names)
            if os.path.isfile(os.path.join(d, "qmldir")):
                found.append(d)
    return found


def check_qml_imports(source, deb):
    """Every Qt QML module a scene of the program imports (loaded or not in the runs here)
    comes with the package's dependencies."""
    r = run(["qmake", "-query", "QT_INSTALL_QML"])
    qml_root = r.stdout.strip() if r.returncode == 0 else ""
    if not os.path.isdir(qml_root):
        arch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.strip()
        qml_root = f"/usr/lib/{arch}/qt5/qml"
    imports = set()
    for path in glob.glob(os.path.join(source, "qml", "**", "*.qml"), recursive=True):
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"\s*import\s+([A-Za-z][\w.]*)\s+(\d+(?:\.\d+)?)", line)
                if m:
                    imports.add((m.group(1), m.group(2)))
    closure = dependency_closure(deb)
    missing = []
    for module, version in sorted(imports):
        if module.startswith("Telvo."):
            continue  # registered by the program itself
        dirs = qml_module_dirs(qml_root, module, version)
        owned = owners([os.path.join(dirs[0], "qmldir")]) if dirs else {}
        pkgs = next(iter(owned.values()), [])
        if not set(pkgs) & closure:
            missing.append(f"{module} {version} ({', '.join(pkgs) or 'not found'})")
    verify(imports and not missing, f"the scenes' {len(imports)} QML imports come with the "
                                    f"package's dependencies (missing: {missing})")


def start_checked(display, prog, label):
    win = wait_for(lambda: prog.proc.poll() is None and display.main_window(prog.proc.pid),
                   START_TIMEOUT, 0.3)
    verify(bool(win), f"{label}: the unpacked program opens its main window")
    if not win:
        print(prog.stderr()[-3000:])
    return win


def press_help(display, win, record):
    """Presses "Помощь" (right of the search progress, under the title) until the page opens."""
    geo = {}
    for line in display.xdotool_text("getwindowgeometry", "--shell", win).splitlines():
        k, _, v = line.partition("=")
        geo[k] = v
    w, h = int(geo.get("WIDTH", 0)), int(geo.get("HEIGHT", 0))
    x, y = int(w * 0.75), int(h / 20 + h / 30)

    def opened():
        if not os.path.exists(record):
            display.xdotool("mousemove", "--window", win, str(x), str(y), "click", "1")
            return False
        return True

    return wait_for(opened, START_TIMEOUT, 1.0)


def check_operator_outside_dialout(display, root, work, fakebin):
    """4. An operator outside the group dialout, with a port of that group: the main window
    says how to join it, and the log has it too."""
    nobody = 65534
    dialout = run(["getent", "group", "dialout"]).stdout.split(":")
    if len(dialout) < 3:
        print("     no group dialout here: operator check skipped")
        return
    station, home, dev = (os.path.join(work, d) for d in ("operator", "home3", "dev"))
    port = os.path.join(dev, "ttyUSB7")
    with open(port, "w"):
        pass
    os.chown(port, 0, int(dialout[2]))
    os.chmod(port, 0o660)
    with open(os.path.join(station, "telvo.ini"), "w") as f:
        f.write(f"[General]\nsystem_ports=false\nextra_ports={port}\n")
    for p in (station, home, os.path.join(station, "telvo.ini")):
        os.chown(p, nobody, nobody)
    prog = Unpacked(display, root, [os.path.join(root, "usr/bin/telvo")], station, home,
                    fakebin, os.path.join(work, "logs"), "operator", as_nobody=True)
    if start_checked(display, prog, "operator"):
        box = wait_for(lambda: display.window(prog.proc.pid,
                                              lambda t: t == "Последовательные порты"),
                       START_TIMEOUT, 0.3)
        verify(bool(box), "operator: a message about the serial ports beside the main window")
        log = os.path.join(station, "telvo.log")
        verify(wait_for(lambda: f"Нет доступа к последовательному порту {port}" in read_log(log)
                        and "sudo usermod -aG dialout nobody" in read_log(log), LOG_TIMEOUT),
               "operator: the log names the port and the command to join dialout")
    prog.stop()


def in_private_x11_dir():
    """Runs this script again with a private /tmp/.X11-unix. Xvfb started in another network
    namespace picks display numbers of its own and replaces the socket files there, and a
    program in a namespace of its own reaches its server only through those files."""
    mark = "TELVO_PACKAGE_TEST_X11"
    if os.environ.get(mark):
        return None
    root = os.geteuid() == 0
    user = [] if root else ["--map-root-user"]
    script = ('mkdir -p /tmp/.X11-unix 2>/dev/null; '
              'mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec "$@"')
    return subprocess.call(["unshare", *user, "--mount", "sh", "-c", script, "sh",
                            sys.executable, *sys.argv],
                           env=dict(os.environ, **{mark: "root" if root else "user"}))


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    rc = in_private_x11_dir()
    if rc is not None:
        return rc
    build, cpack, version, dumps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
    work = os.getcwd()
    deb = build_package(build, cpack, os.path.join(work, "out"))
    if not deb:
        return 1
    check_control(deb, version, work)
    check_lintian(deb)
    if os.environ.get("TELVO_SOURCE_DIR"):
        check_qml_imports(os.environ["TELVO_SOURCE_DIR"], deb)

    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    verify(run(["dpkg", "-x", deb, root]).returncode == 0, "dpkg -x unpacks the package")
    launcher = check_desktop_entry(root)
    check_desktop_file_validate(root)
    nm = run(["nm", "-D", "--undefined-only", os.path.join(root, "usr/bin/telvo")])
    verify(any(line.split()[-1].startswith("__") and "_chk@" in line
               for line in nm.stdout.splitlines() if line.split()),
           "the program is built with fortified calls (it imports _chk functions)")
    help_page = os.path.join(root, "usr/share/telvo/help/index.html")

    for d in ("home", "home2", "home3", "shell", "operator", "dev", "fakebin", "logs"):
        shutil.rmtree(os.path.join(work, d), ignore_errors=True)
        os.makedirs(os.path.join(work, d))
    fakebin = os.path.join(work, "fakebin")
    record = os.path.join(work, "opened.txt")
    if os.path.exists(record):
        os.remove(record)
    # The desktop's opener, as Qt calls it for a local file; it writes down what it was given.
    with open(os.path.join(fakebin, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{record}"\n')
    os.chmod(os.path.join(fakebin, "xdg-open"), 0o755)

    display = Display()
    try:
        # 1. The menu entry: station directory ~/Telvo, made on the first start.
        home = os.path.join(work, "home")
        station = os.path.join(home, "Telvo")
        prog = Unpacked(display, root, [os.path.join(root, launcher.lstrip("/"))], work, home,
                        fakebin, os.path.join(work, "logs"), "menu")
        win = start_checked(display, prog, "menu")
        log = os.path.join(station, "telvo.log")
        verify(wait_for(lambda: os.path.exists(log), LOG_TIMEOUT),
               "menu: ~/Telvo made, the log is there")
        verify(not os.path.exists(os.path.join(work, "telvo.log")),
               "menu: nothing in the directory the launcher was started from")
        fallback = os.path.join(home, ".local/state/telvo/crashes")
        beside = os.path.join(root, "usr/bin/crashes")
        verify(wait_for(lambda: os.path.isdir(fallback), LOG_TIMEOUT),
               "menu: crash dumps go to ~/.local/state/telvo/crashes")
        verify(not os.path.exists(beside), "menu: no crashes/ in the read-only usr/bin")
        line = f"Аварийные дампы записываются в {fallback}: программа установлена пакетом"
        wait_for(lambda: line in read_log(log), LOG_TIMEOUT)
        verify(read_log(log).count(line) == 1, f"menu: one log line {line!r}")
        if win:
            verify(press_help(display, win, record), "menu: the help button opens a page")
            with open(record) if os.path.exists(record) else open(os.devnull) as f:
                opened = {l.strip() for l in f if l.strip()}
            verify(opened == {"file://" + help_page} and os.path.isfile(help_page),
                   f"menu: the page is the unpacked package's ({sorted(opened)})")
        rc = prog.stop()
        verify(rc == 0, f"menu: closes normally on SIGTERM (rc {rc})")
        verify(os.path.isfile(os.path.join(station, "telvo.ini")),
               "menu: settings saved into ~/Telvo")
        verify(os.path.isfile(os.path.join(station, "measurements.sqlite")),
               "menu: the measurement journal is in ~/Telvo")

        # 2. From a shell: the current directory is the station; ~/Telvo stays away.
        home2 = os.path.join(work, "home2")
        shell = os.path.join(work, "shell")
        # Indicator window 1 reopens after the first search, so its scene is loaded too.
        with open(os.path.join(shell, "telvo.ini"), "w") as f:
            f.write("[General]\nindicators=0\nsystem_ports=false\n")
        prog = Unpacked(display, root, [os.path.join(root, "usr/bin/telvo")], shell, home2,
                        fakebin, os.path.join(work, "logs"), "shell")
        if start_checked(display, prog, "shell"):
            indicator = wait_for(lambda: display.window(prog.proc.pid, lambda t: t.endswith(" : 1")),
                                 START_TIMEOUT, 0.3)
            verify(bool(indicator), "shell: indicator window 1 reopens")
            check_loaded_files(prog.proc.pid, root, deb, "shell")
        verify(wait_for(lambda: os.path.exists(os.path.join(shell, "telvo.log")), LOG_TIMEOUT),
               "shell: the log is in the current directory")
        verify(not os.path.exists(os.path.join(home2, "Telvo")), "shell: no ~/Telvo made")
        rc = prog.stop()
        verify(rc == 0, f"shell: closes normally on SIGTERM (rc {rc})")
        verify(os.path.isfile(os.path.join(shell, "telvo.ini")),
               "shell: settings saved into the current directory")
        if dumps:
            # 3. Started again there, it crashes: the dump lands in the state directory, even
            # when the program's own directory could take it (root on an installed system).
            fallback2 = os.path.join(home2, ".local/state/telvo/crashes")
            prog = Unpacked(display, root, [os.path.join(root, "usr/bin/telvo")], shell, home2,
                            fakebin, os.path.join(work, "logs"), "crash", readonly=False)
            start_checked(display, prog, "crash")
            rc = prog.stop(signal.SIGSEGV)
            left = glob.glob(os.path.join(fallback2, "*.dmp"))
            verify(rc == -signal.SIGSEGV and len(left) == 1,
                   f"crash: one dump in ~/.local/state/telvo/crashes (rc {rc}, {left})")
            verify(not os.path.exists(os.path.join(root, "usr/bin/crashes")),
                   "crash: nothing made beside the program in a writable usr/bin")
        if os.environ.get("TELVO_PACKAGE_TEST_X11") == "root":
            check_operator_outside_dialout(display, root, work, fakebin)
    finally:
        display.close()

    if failures:
        print(f"{len(failures)} verify(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
