#!/usr/bin/env bash
# The benchmarks: builds build-bench (optimised, with the reference programs), makes the
# sample data sets in build-bench/data (a 1,000,000-player set takes about 2 GB) and
# prints the tables. BENCH_QUICK=1 uses a smaller big file and a shorter session;
# arguments name the tables to run (bytes, syscalls, memory, instructions).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BENCH_BUILD:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
mkdir -p "$BUILD/data"
# Debian's own python carries pyte (python3-pyte), the terminal emulator used to see
# which cells each key changed.
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
quick=()
[ "${BENCH_QUICK:-0}" = 1 ] && quick=(--quick)
echo "QELEditor benchmarks, $(date -u +%Y-%m-%d), $(nproc) CPUs," \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
exec "$PY" bench/bench.py "$BUILD" "$BUILD/data" "${quick[@]}" "$@"
