#!/usr/bin/env bash
# Runs the Windows GUI suites (gui-0 to gui-2, gui-console-0 and -1) again and again on
# a starved machine, to bring out the timing faults that an idle machine hides: three times
# while every core is busy with a processor hog, then three times with the suites held to one
# core.
# usage: gui-stress.sh [ROUNDS]     (3 when not given)
# GUI_STRESS_CORE picks the core of the one-core runs (0 when not set), GUI_STRESS_ONLY=hog or
# one-core runs only those.
# Needs the Windows build that make test tests on this machine (build/windows where 32-bit
# programs run, else build/windows64), made first with make test, make windows or
# make windows64. Ends with status 0 when every run passed; the log of each run is kept in
# build/gui-stress/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${1:-3}

dir=build/windows64
/usr/lib/wine/wine --version >/dev/null 2>&1 && dir=build/windows
if [[ ! -f $dir/CTestTestfile.cmake ]]; then
    echo "gui-stress: no Windows build in $dir (make test or make ${dir#build/} first)" >&2
    exit 2
fi
logs=build/gui-stress
# All of them at once: as many jobs as CMakeLists.txt made GUI tests.
gui_tests=$(ctest --test-dir "$dir" -N -R '^gui-' | grep -c 'Test *#')
mkdir -p "$logs"
cores=$(nproc)
failed=0

hogs=()
start_hogs() {
    local i
    for ((i = 0; i < cores; i++)); do
        # A shell loop that never sleeps: a processor's worth of work each.
        bash -c 'while :; do :; done' &
        hogs+=($!)
    done
}
stop_hogs() {
    ((${#hogs[@]})) && kill "${hogs[@]}" 2>/dev/null
    wait "${hogs[@]}" 2>/dev/null
    hogs=()
}
trap stop_hogs EXIT

run_suites() { # label, then the command's prefix
    local label=$1 log started
    shift
    log=$logs/$label.log
    started=$SECONDS
    if "$@" ctest --test-dir "$dir" -R '^gui-' --output-on-failure -j"$gui_tests" --timeout 3000 \
        >"$log" 2>&1; then
        echo "ok: $label ($((SECONDS - started)) s)"
    else
        echo "FAIL: $label ($((SECONDS - started)) s), see $log"
        grep -E '^(FAIL|    )' "$log" | head -n 40
        failed=$((failed + 1))
    fi
}

only=${GUI_STRESS_ONLY:-}
runs=0
if [[ $only != one-core ]]; then
    for ((r = 1; r <= rounds; r++)); do
        start_hogs
        run_suites "hog-$r" env
        stop_hogs
        runs=$((runs + 1))
    done
fi
if [[ $only != hog ]]; then
    for ((r = 1; r <= rounds; r++)); do
        run_suites "one-core-$r" taskset -c "${GUI_STRESS_CORE:-0}"
        runs=$((runs + 1))
    done
fi
echo "gui-stress: $failed of $runs runs failed"
((failed == 0))
