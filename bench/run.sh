#!/usr/bin/env bash
# The benchmarks: builds build-bench (optimised, with the reference programs), makes the
# sample data sets in build-bench/data (about 3.5 GB, most of it the 1,000,000-player
# set; the 10,000,000-record files are sparse) and prints the tables, each figure beside
# its reference and goal. BENCH_QUICK=1 uses smaller files and fewer keys; arguments name the
# sections to run (startup session syscalls bytes slow instructions find tools filter
# stats journal save sql watch live).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BENCH_BUILD:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BENCH=ON -DQEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-6}" >/dev/null
mkdir -p "$BUILD/data"
# Debian's own python carries pyte (python3-pyte), the terminal emulator used to see
# which cells each key changed.
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
quick=()
[ "${BENCH_QUICK:-0}" = 1 ] && quick=(--quick)
echo "QELEditor benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(git rev-parse --short HEAD 2>/dev/null)," \
    "$(nproc) CPUs,
$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
exec "$PY" bench/bench.py "$BUILD" "$BUILD/data" "${quick[@]}" "$@"
