#!/usr/bin/env bash
# qeltool at disk speed: each command timed beside its floor in the same run, on a sample
# of PLAYERS players (default 200000), both from the page cache:
#   dump, load of an unchanged dump  against  cat of the input file and of the dump's output
#   check                            against  cat of the three files
#   sample                           against  dd conv=fsync writing the same bytes
# Outputs go through a pipe to a reader, the floors' too.
# Each pair runs RUNS times (default 5) in turn, command then floor; the median of the
# ratios is printed with its goal.
# Usage: bench/tool_bench.sh [BUILD_DIR [DATA_DIR]]   (env PLAYERS, RUNS)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
DATA=${2:-$BUILD/data}
PLAYERS=${PLAYERS:-200000}
RUNS=${RUNS:-5}
TOOL=$BUILD/qeltool
[ -x "$TOOL" ] || { echo "tool_bench: $TOOL not built" >&2; exit 2; }
mkdir -p "$DATA"
SET=$DATA/tool-$PLAYERS
WORK=$(mktemp -d "$DATA/tool-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# Scripted changes must never reach the user's own journal.
export XDG_STATE_HOME=$WORK/state
[ -f "$SET/player/users.dat" ] || "$TOOL" sample "$SET" --players "$PLAYERS" --force
P=$SET/player

now() { date +%s%N; }
# Microseconds one run of the command takes, its output read through a pipe (as a script
# reading a dump would) and thrown away.
run() {
    local t0 t1
    t0=$(now)
    { "$@" 2>/dev/null || true; } | cat >/dev/null
    t1=$(now)
    echo $(((t1 - t0) / 1000))
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# pair NAME GOAL -- COMMAND... -- FLOOR...
pair() {
    local name=$1 goal=$2
    shift 3
    local a=() b=()
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    run "${a[@]}" >/dev/null  # warm-up: both from the page cache
    run "${b[@]}" >/dev/null
    local ta=() tb=() ratios=()
    for _ in $(seq "$RUNS"); do
        local x y
        x=$(run "${a[@]}")
        y=$(run "${b[@]}")
        ta+=("$x")
        tb+=("$y")
        ratios+=("$(awk -v x="$x" -v y="$y" 'BEGIN {printf "%.3f", x / (y > 0 ? y : 1)}')")
    done
    local ma mb mr
    ma=$(printf '%s\n' "${ta[@]}" | median)
    mb=$(printf '%s\n' "${tb[@]}" | median)
    mr=$(printf '%s\n' "${ratios[@]}" | median)
    printf '%-26s %8.3f s  floor %8.3f s  %6.2fx  (goal %sx)\n' "$name" \
        "$(awk -v v="$ma" 'BEGIN {print v / 1e6}')" "$(awk -v v="$mb" 'BEGIN {print v / 1e6}')" \
        "$mr" "$goal"
}

echo "qeltool on $PLAYERS players: median of $RUNS runs, each beside its floor"
for what in users items bank; do
    case $what in
        users) file=$P/users.dat ;;
        items) file=$P/items.dun ;;
        bank) file=$P/bank.dat ;;
    esac
    for fmt in json csv; do
        out=$WORK/$what.$fmt
        "$TOOL" dump "$what" "$SET" --format "$fmt" >"$out"
        goal=8
        [ "$fmt" = csv ] && goal=5
        pair "dump $what $fmt" "$goal" -- "$TOOL" dump "$what" "$SET" --format "$fmt" -- \
            cat "$file" "$out"
        pair "load $what $fmt (unchanged)" 8 -- sh -c "exec \"\$0\" load $what \"\$1\" --format $fmt <\"\$2\"" \
            "$TOOL" "$SET" "$out" -- cat "$file" "$out"
        rm -f "$out"
    done
done
pair "check" 2 -- "$TOOL" check "$SET" -- cat "$P/users.dat" "$P/items.dun" "$P/bank.dat"
cat "$P/users.dat" "$P/items.dun" "$P/bank.dat" >"$WORK/all"
pair "sample" 1.3 -- "$TOOL" sample "$WORK/s" --players "$PLAYERS" --force -- \
    dd if="$WORK/all" of="$WORK/dd" bs=1M conv=fsync status=none
