#!/bin/sh
# Runs a test inside the namespaces unshare made: brings up their loopback, gives X servers a
# socket directory of their own (each namespace's server would take display :0 and replace
# another's socket file) and, when TELVO_TEST_TMP is set, an empty temporary directory (files a
# killed run left there do not carry over).
ip link set lo up || exit 1
mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || exit 1
if [ -n "$TELVO_TEST_TMP" ]; then
    rm -rf "$TELVO_TEST_TMP" && mkdir -p "$TELVO_TEST_TMP" || exit 1
    export TMPDIR="$TELVO_TEST_TMP"
fi
exec "$@"
