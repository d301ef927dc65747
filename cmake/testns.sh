#!/bin/sh
# Runs a test inside the namespaces unshare made: brings up their loopback, gives X servers a
# socket directory of their own (each namespace's server would take display :0 and replace
# another's socket file), a devpts instance and serial-port lock directory of its own and, when
# TELVO_TEST_TMP is set, an empty temporary directory (files a killed run left there do not
# carry over).
#
# With the shared devpts a pty number a simulator let go of is soon taken by another test's
# simulator, and a test that opens the old path again talks to a stranger. A private instance
# numbers from 0 and only this test's ptys are in it; /dev/ptmx is bound to the instance's own
# ptmx, so nothing opens a pty in the host's instance. Every test now has a /dev/pts/0, so the
# port lock files (LCK..pts_0 in /var/lock) must be private too, or a port open in one test
# reads as busy in another.
ip link set lo up || exit 1
mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || exit 1
mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts || exit 1
mount --bind /dev/pts/ptmx /dev/ptmx || exit 1
locks=$(readlink -f /var/lock)
if [ -d "$locks" ]; then
    mount -t tmpfs -o mode=1777 tmpfs "$locks" || exit 1
fi
if [ -n "$TELVO_TEST_TMP" ]; then
    rm -rf "$TELVO_TEST_TMP" && mkdir -p "$TELVO_TEST_TMP" || exit 1
    export TMPDIR="$TELVO_TEST_TMP"
fi
exec "$@"
