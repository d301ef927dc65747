#!/bin/sh
# Builds the fuzz targets of fuzz/ with clang and runs each for a bounded time, from its seed
# inputs in fuzz/corpus/<target>/ and what earlier runs added. Prints the executions of each.
# Usage: bench/fuzz.sh [seconds-per-target, default 30]
# FUZZ_BUILD_DIR (default build-fuzz/) and FUZZ_JOBS (default 4) say where and how wide to build.
set -u
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
mkdir -p "$build" || exit 1

# A directory configured before keeps its generator; a new one takes Ninja where there is one.
generator=
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi
# shellcheck disable=SC2086
if ! CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" $generator \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1; then
    tail -n 30 "$build/configure.log"
    echo "fuzz: configuring failed (whole log: $build/configure.log)"
    exit 1
fi

# Keep going past a broken target, so that the others still build and run and the report
# names every target that failed with what its link was missing.
keep=-k
grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt" && keep="-k 0"
# shellcheck disable=SC2086
if ! cmake --build "$build" -j"${FUZZ_JOBS:-4}" -- $keep >"$build/build.log" 2>&1; then
    echo "fuzz: the build failed (whole log: $build/build.log):"
    grep -E '^FAILED:|\*\*\*|error|undefined reference' "$build/build.log" | sed 's/^/    /' | head -n 40
fi

status=0
tmp="$build/tmp"
for src in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    target="$build/$name"
    if [ ! -x "$target" ]; then
        echo "$name: not built"
        status=1
        continue
    fi
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name/"
    mkdir -p "$corpus" "$artifacts" "$tmp"
    # New inputs go to the first corpus directory only: the seeds in the tree stay as they are.
    set -- "$corpus"
    [ -d "$root/fuzz/corpus/$name" ] && set -- "$corpus" "$root/fuzz/corpus/$name"
    log="$build/$name.log"
    stamp="$build/$name.started"
    : >"$stamp"
    TMPDIR="$tmp" "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$@" >"$log" 2>&1
    rc=$?
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    [ -n "$execs" ] || execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')
    # Reproducers of earlier runs stay for study; only this run's count.
    crashes=$(find "$artifacts" -type f -newer "$stamp" | wc -l)
    echo "$name: executions ${execs:-0} (${rate:-0}/s), crashes $crashes (exit $rc)"
    if [ "$rc" -ne 0 ] || [ "$crashes" -ne 0 ] || [ "${execs:-0}" -eq 0 ]; then
        status=1
        grep -E 'ERROR|SUMMARY' "$log" | head -n 5 | sed 's/^/    /'
        echo "    (whole log: $log)"
    fi
done
exit $status
