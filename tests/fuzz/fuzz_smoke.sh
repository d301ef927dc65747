#!/bin/sh
# Builds every fuzz target into BUILD_DIR and runs each for a few seconds from its seed inputs,
# so that a target that stops building or fails on well-formed input is noticed.
# Usage: fuzz_smoke.sh SOURCE_DIR BUILD_DIR. Exits 77 (skipped) where clang cannot make
# libFuzzer programs.
set -u
src=$1
dir=$2
mkdir -p "$dir" || exit 1

skip() {
    echo "fuzz_smoke: skipped: $1"
    exit 77
}
command -v clang++ >/dev/null 2>&1 || skip "clang++ is not installed"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$dir/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" \
    >"$dir/probe.log" 2>&1; then
    skip "clang++ cannot link a libFuzzer program (no libFuzzer runtime, e.g. libclang-rt-dev): $(head -n 1 "$dir/probe.log")"
fi

# Every run starts from the seeds alone: what a previous run found is not carried over.
rm -rf "$dir/corpus" "$dir/artifacts"
FUZZ_BUILD_DIR="$dir" FUZZ_JOBS=2 sh "$src/bench/fuzz.sh" 3
rc=$?
# 77 would read as skipped (it is also what libFuzzer exits with on a crash).
[ "$rc" -eq 77 ] && rc=1
exit "$rc"
