#!/bin/bash
# Runs every fuzzer of a build for SECONDS each, JOBS of them at once, each on
# its own copy of its seed corpus under BUILD/corpus (kept between runs, so a
# run goes on from what the last one found). A fuzzer that finds a crash, a
# broken check, a leak or an input slower than 10 s leaves that input in
# BUILD/findings as NAME-crash-* (timeout-, leak-, oom-) and fails the run;
# each fuzzer's output is in BUILD/logs/NAME.log.
#
# usage: fuzz/run_fuzzers.sh BUILD SECONDS JOBS
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 BUILD SECONDS JOBS" >&2
    exit 2
fi
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3

names=()
for fuzzer in "$build"/fuzz/*_fuzzer; do
    [ -x "$fuzzer" ] && names+=("$(basename "$fuzzer" _fuzzer)")
done
if [ ${#names[@]} -eq 0 ]; then
    echo "no fuzzers in $build/fuzz" >&2
    exit 1
fi
mkdir -p "$build/corpus" "$build/logs" "$build/findings"

# One fuzzer; says how it went in one block of output.
runOne() {
    local name=$1
    local log=$build/logs/$name.log
    mkdir -p "$build/corpus/$name"
    cp "$seeds/$name"/* "$build/corpus/$name/"
    # Full paths throughout: a target may make another folder current while
    # an input runs.
    if "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name-" "$build/corpus/$name" >"$log" 2>&1; then
        echo "$name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" || echo done)"
    else
        printf '%s: FAILED, see %s\n%s\n' "$name" "$log" "$(tail -n 30 "$log")"
        return 1
    fi
}
export -f runOne
export build seeds seconds

echo "fuzzing ${#names[@]} targets for ${seconds} s each, ${jobs} at once"
if ! printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'runOne "$1"' _ {}; then
    echo "a fuzzer found a fault: its input is named above, in $build/findings" >&2
    exit 1
fi
