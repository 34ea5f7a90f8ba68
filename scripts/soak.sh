#!/usr/bin/env bash
# The end-to-end tests run again and again while every processor is busy, as on a loaded
# machine: scripts/soak.sh BUILD RUNS BUSY JOBS runs them RUNS times in a row with JOBS at
# once in BUILD while BUSY busy workers (stress-ng) load the processors; the first failing
# run stops it and its output (kept in BUILD/soak/run-N.log) is printed.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: scripts/soak.sh BUILD RUNS BUSY JOBS" >&2
    exit 2
fi
build=$1 runs=$2 busy=$3 jobs=$4
mkdir -p "$build/soak"
stress-ng --cpu "$busy" --cpu-method matrixprod --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
for ((i = 1; i <= runs; i++)); do
    log=$build/soak/run-$i.log
    start=$SECONDS
    if (cd "$build" && ctest --output-on-failure -L e2e -j "$jobs") >"$log" 2>&1; then
        echo "soak: run $i of $runs passed ($((SECONDS - start)) s, $busy processors kept busy)"
    else
        echo "soak: run $i of $runs FAILED ($log):"
        cat "$log"
        exit 1
    fi
done
echo "soak: $runs runs in a row passed"
