#!/usr/bin/env bash
# Runs every fuzz target for FUZZ_SECONDS seconds each (default 60) on a clang build with
# libFuzzer (build-fuzz). New inputs go to build-fuzz/corpus/<name>/, the seeds in
# fuzz/corpus/<name>/ are read but not changed; a crash leaves its input in
# build-fuzz/crash/<name>/ and makes the script fail. FUZZ_JOBS runs that many in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# Absolute paths: the editor target moves into a directory of its own.
BUILD=$ROOT/${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${FUZZ_JOBS:-1}
parallel=()
[ "$JOBS" -gt 1 ] && parallel=(-jobs="$JOBS" -workers="$JOBS")

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_FUZZ=ON \
    -DQEL_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

status=0
for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    short=${name#fuzz_}
    mkdir -p "$BUILD/corpus/$short" "$BUILD/crash/$short"
    echo "== $short: ${SECONDS_EACH}s"
    # libFuzzer writes the logs of parallel jobs to the current directory.
    if ! (cd "$BUILD" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$BUILD/fuzz/$name" -max_total_time="$SECONDS_EACH" "${parallel[@]}" \
        -print_final_stats=1 -artifact_prefix="$BUILD/crash/$short/" \
        "$BUILD/corpus/$short" "$ROOT/fuzz/corpus/$short" 2>"$BUILD/$short.log"); then
        echo "   FAILED: see $BUILD/$short.log and $BUILD/crash/$short/"
        status=1
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$BUILD/$short.log" | sed 's/^/   /' || true
    grep -E "^#[0-9]+ +(DONE|INITED)" "$BUILD/$short.log" | tail -1 | sed 's/^/   /' || true
done
exit $status
