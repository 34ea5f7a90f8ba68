#!/usr/bin/env bash
# Runs every fuzz target at once, each on one core, on a clang build with libFuzzer and the
# sanitizers (build-fuzz), starting from its seeds in fuzz/corpus/<name>/ (never changed).
#   fuzz/run.sh          the long run: FUZZ_SECONDS each (default 300); new inputs are kept
#                        in build-fuzz/corpus/<name>/.
#   fuzz/run.sh --gate   the short run of `make test`: FUZZ_SECONDS each (default 20) from
#                        the seeds alone, so that a target that stops working fails the gate.
# Each target's inputs are set against its goal for the run's own length (fuzz/verdict.sh:
# the rate of its goal for 300 s); a run below a tenth of that fails.
# A crash, a leak, an input that hangs or a target that finds nothing to run fails the
# script, leaving its input in build-fuzz/crash/<name>/ and its log in build-fuzz/<name>.log.
# FUZZ_BUILD_JOBS builds with that many jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
gate=0
[ "${1:-}" = "--gate" ] && gate=1
# Absolute paths: the editor target moves into a directory of its own.
BUILD=$ROOT/${FUZZ_BUILD:-build-fuzz}
if [ $gate -eq 1 ]; then SECONDS_EACH=${FUZZ_SECONDS:-20}; else SECONDS_EACH=${FUZZ_SECONDS:-300}; fi

# Inputs each target is to run in 300 s on one core with the sanitizers.
goal() {
    case "$1" in
        keydec | assign) echo 10000000 ;;
        filter) echo 5000000 ;;
        json) echo 3000000 ;;
        editor | members) echo 1000000 ;;
        *) echo 0 ;;
    esac
}

# Options of a target: the key decoder's inputs are key strokes and terminal strings, and
# 256 bytes (127 of them, each with its time) say all they can.
# The key decoder and the editor keep an input only for an edge of the code that no input
# took before, not for taking one more often (-use_counters=0). Counted passes reward
# inputs that repeat a key or a byte once more and take the same edges again; those soon
# fill the corpus and slow every run. Side by side on this machine (300 s, all targets at
# once), the editor made 1,117,000 inputs covering 4,373 edges against 463,000 covering
# 4,179 with counts; the key decoder 18.4 million covering 355 against 8.8 million
# covering 355.
options() {
    case "$1" in
        keydec) echo "-max_len=256 -use_counters=0" ;;
        editor) echo "-use_counters=0" ;;
        *) echo "" ;;
    esac
}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_FUZZ=ON \
    -DQEL_TESTS=OFF -DQEL_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "${FUZZ_BUILD_JOBS:-4}" >/dev/null

names=()
for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    names+=("${name#fuzz_}")
done

pids=()
for short in "${names[@]}"; do
    corpus=$BUILD/corpus/$short
    if [ $gate -eq 1 ]; then
        corpus=$BUILD/gate-corpus/$short
        rm -rf "$corpus"
    fi
    mkdir -p "$corpus" "$BUILD/crash/$short"
    # shellcheck disable=SC2046
    (cd "$BUILD" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        exec "$BUILD/fuzz/fuzz_$short" -max_total_time="$SECONDS_EACH" -timeout=20 \
        -print_final_stats=1 -artifact_prefix="$BUILD/crash/$short/" $(options "$short") \
        "$corpus" "$ROOT/fuzz/corpus/$short" >"$BUILD/$short.log" 2>&1) &
    pids+=($!)
done

status=0
for i in "${!names[@]}"; do
    short=${names[$i]}
    rc=0
    wait "${pids[$i]}" || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/$short.log" | tail -1)
    runs=${runs:-0}
    cov=$(sed -n 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*cov: \([0-9]*\).*/\1/p' "$BUILD/$short.log" | tail -1)
    slow=0
    verdict=$(fuzz/verdict.sh "$(goal "$short")" "$runs" "$SECONDS_EACH") || slow=1
    if [ $rc -ne 0 ]; then
        echo "== $short: FAILED (exit $rc): see $BUILD/$short.log and $BUILD/crash/$short/"
        grep -E "ERROR|fuzz:|keydec:|json:|filter:|assign:|SUMMARY" "$BUILD/$short.log" | head -5 | sed 's/^/   /' || true
        status=1
    elif [ $slow -ne 0 ]; then
        echo "== $short: FAILED: $runs inputs in ${SECONDS_EACH} s (${verdict:-no verdict}); see $BUILD/$short.log"
        status=1
    else
        echo "== $short: $runs inputs in ${SECONDS_EACH} s${verdict:+ ($verdict)}, ${cov:-?} edges covered"
    fi
done
exit $status
