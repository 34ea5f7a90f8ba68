#!/usr/bin/env bash
# The verdict on one fuzz run: fuzz/verdict.sh GOAL RUNS SECONDS, GOAL the inputs the target
# is to run in 300 s, RUNS those it ran in SECONDS. The run is judged against the goal for
# its own length, at the same rate (GOAL * SECONDS / 300): a 20 s run of the gate against a
# fifteenth of the goal, not against the whole of it. Prints "goal for SECONDS s: N, met"
# (or "missed"); nothing for a target without a goal (GOAL 0).
# Exit status 1 when RUNS is below a tenth of that goal: so slow a target has lost its pace
# (a slower input path, an input that grows without bound), which the load of a shared
# machine alone does not explain; a miss above that is reported and passes.
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: fuzz/verdict.sh GOAL RUNS SECONDS" >&2
    exit 2
fi
goal=$1 runs=$2 seconds=$3
for n in "$goal" "$runs" "$seconds"; do
    case $n in
        '' | *[!0-9]*)
            echo "fuzz/verdict.sh: '$n' is not a whole number" >&2
            exit 2
            ;;
    esac
done
[ $((10#$goal)) -eq 0 ] && exit 0
want=$((10#$goal * 10#$seconds / 300))
runs=$((10#$runs))
if [ "$runs" -ge "$want" ]; then
    echo "goal for $seconds s: $want, met"
elif [ $((runs * 10)) -ge "$want" ]; then
    echo "goal for $seconds s: $want, missed"
else
    echo "goal for $seconds s: $want, missed: below a tenth of it"
    exit 1
fi
