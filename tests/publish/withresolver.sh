#!/bin/sh
# Runs a test with /etc/resolv.conf naming 127.0.0.1, in a mount namespace of its own (inside
# the test's network namespace, where the test runs its own name server).
dir=$(mktemp -d) || exit 1
printf 'nameserver 127.0.0.1\noptions timeout:20 attempts:1\n' > "$dir/resolv.conf"
export TELVO_TEST_RESOLVER=127.0.0.1
exec unshare -m -- sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' "$dir/resolv.conf" "$@"
