#!/bin/sh
# Runs the whole test suite many times on a fresh clone, to find the tests
# that fail only now and then.
#
#   tests/stress.sh [REPO] [RUNS] [JOBS]
#
# REPO (default: the repository this script is in) is cloned at its checked
# out commit into a new `mktemp -d` folder, so the run sees only what is
# committed, in a folder no other user may enter, as a fresh clone does.
# The clone is built once with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the suite runs RUNS times (default 20), JOBS tests at once (default:
# the number of cores). Every second run has every core kept busy by a
# background loop for the whole run, so that a test's wrong assumption about
# how soon something happens shows.
#
# At the end every test that failed even once is listed with the runs it
# failed in; each run's full output is kept in the folder beside the clone.
# Exits 0 only when every run passed.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
repo=${1:-$here}
runs=${2:-20}
cores=$(nproc)
jobs=${3:-$cores}

work=$(mktemp -d "${TMPDIR:-/tmp}/kzd-stress.XXXXXX")
clone=$work/kzd-dezi
logs=$work/logs
mkdir "$logs"
commit=$(git -C "$repo" rev-parse HEAD)

busy_pids=""
stop_busy() {
    for pid in $busy_pids; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $busy_pids; do
        wait "$pid" 2>/dev/null || true
    done
    busy_pids=""
}
start_busy() {
    n=0
    while [ "$n" -lt "$cores" ]; do
        # A load on purpose: each loop keeps one core busy until killed.
        sh -c 'while :; do :; done' &
        busy_pids="$busy_pids $!"
        n=$((n + 1))
    done
}
trap stop_busy EXIT
trap 'stop_busy; exit 130' INT TERM

echo "stress: $runs runs of the suite at $commit, $jobs tests at once"
echo "stress: clone and logs in $work"
git clone --quiet --no-hardlinks "$repo" "$clone"
git -C "$clone" checkout --quiet --detach "$commit"
cmake -S "$clone" -B "$clone/build" -DCMAKE_BUILD_TYPE=Debug \
    -DKZD_SANITIZE=address,undefined >"$logs/configure.log" 2>&1 ||
    { echo "stress: configure failed, see $logs/configure.log"; exit 1; }
cmake --build "$clone/build" -j "$jobs" >"$logs/build.log" 2>&1 ||
    { echo "stress: build failed, see $logs/build.log"; exit 1; }

failures=$logs/failures
: >"$failures"
failed_runs=0
run=1
while [ "$run" -le "$runs" ]; do
    if [ $((run % 2)) -eq 0 ]; then
        load=busy
        start_busy
    else
        load=quiet
    fi
    rm -f "$clone/build/Testing/Temporary/LastTestsFailed.log"
    started=$(date +%s)
    if (cd "$clone/build" && ctest -j "$jobs" --output-on-failure) \
        >"$logs/run$run.log" 2>&1; then
        result=passed
    else
        result=FAILED
        failed_runs=$((failed_runs + 1))
        list=$clone/build/Testing/Temporary/LastTestsFailed.log
        if [ -s "$list" ]; then
            # Lines are "number:name".
            sed "s/^[0-9]*:/run $run ($load): /" "$list" >>"$failures"
        else
            echo "run $run ($load): ctest failed without a list of tests" >>"$failures"
        fi
    fi
    stop_busy
    echo "stress: run $run/$runs ($load) $result in $(($(date +%s) - started)) s"
    run=$((run + 1))
done

echo
if [ "$failed_runs" -eq 0 ]; then
    echo "stress: all $runs runs passed"
    rm -rf "$clone"
    echo "stress: logs kept in $logs"
    exit 0
fi
echo "stress: $failed_runs of $runs runs failed; every test that failed, by test:"
sed 's/^run \([0-9]*\) (\([a-z]*\)): \(.*\)$/\3\trun \1 (\2)/' "$failures" | sort |
    awk -F '\t' '$1 != name { if (name != "") print name ":" runs; name = $1; runs = "" }
                 { runs = runs " " $2 }
                 END { if (name != "") print name ":" runs }'
echo "stress: each run's output is in $logs (the clone is kept in $clone)"
exit 1
