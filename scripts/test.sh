#!/usr/bin/env bash
# Runs the tests.
#   test.sh           every test (make test): native unit and language tests, the same under
#                     the sanitizers, then collector torture on the sanitizer build over a fixed
#                     sample (below), and the Windows executables' tests under Wine.
#   test.sh torture   collector torture alone, on everything (make torture): every unit test,
#                     and the language scripts of tests/lang/torture.list and torture-full.list.
#                     Run it before calling a change to the core or the collector done.
# Torture costs a collection at every allocation under ASan: over every unit test and script
# it takes more than an hour of processor time, more than a two-core machine gives the whole of
# make test. So make test tortures the unit tests that tests/unit/torture.list picks (the suites
# that drive the collector, series, hashtables, objects, the evaluator, natives and codecs
# through the runtime) and the scripts of tests/lang/torture.list (tests/lang/run.sh picks
# those when ZAN_GC_TORTURE is set); the rest runs under make torture.
# The Windows tests run on the i686 build where this machine can run 32-bit programs, otherwise
# on the x86-64 Windows build: the same tests either way (one list, made by CMakeLists.txt).
# Expects the native and asan builds made (make test and make torture do that first); makes the
# Windows builds itself: the whole i686 build where it is tested, else its zan.exe and the
# x86-64 build. Each stage reports its time, wall and processor (its child processes'); the
# Windows GUI suites, which mostly wait, run beside the native stages and report their wall
# time at the end.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
mode=${1:-all}
if [[ $mode != all && $mode != torture ]]; then
    echo "usage: $0 [torture]" >&2
    exit 2
fi

status=0
# The processor time that this shell's waited-for children used so far, in seconds: `times`
# runs in this shell itself (in a subshell it would count the subshell's children).
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
child_cpu() {
    times >"$times_file"
    child_seconds=$(tail -n 1 "$times_file" | awk 'function sec(t,  m) {
        m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t }
        { printf "%.0f", sec($1) + sec($2) }')
}
stage_start() { # label
    echo "=== $1"
    child_cpu
    stage_label=$1 stage_wall=$SECONDS stage_cpu=$child_seconds
}
stage_end() {
    child_cpu
    echo "--- $stage_label: $((SECONDS - stage_wall)) s wall, $((child_seconds - stage_cpu)) s processor"
}
run() { # label, build dir, extra env... (limit: a test's time limit in seconds, 900 if unset;
    # ctest_args: more arguments for ctest)
    local label=$1 dir=$2
    shift 2
    stage_start "$label"
    # shellcheck disable=SC2086 # ctest_args are words on purpose
    if ! env "$@" ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout "${limit:-900}" \
        ${ctest_args:-}; then
        status=1
    fi
    stage_end
}

sanitizers=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)
# Under torture the layer check and the word index's (Python, no runtime) are left out: the
# sanitizer stage ran them.
not_torture='^(layers|layers-self-test|where-index|where-index-self-test)$'

if [[ $mode == torture ]]; then
    # Under collector torture the language scripts' single test runs every listed script with
    # a collection at each allocation: it needs more than the others' limit.
    limit=5400 ctest_args="-E $not_torture" run "native, ASan+UBSan, collector torture: everything" \
        build/asan ZAN_GC_TORTURE=1 ZAN_TORTURE_FULL=1 "${sanitizers[@]}"
    exit $status
fi

# make test's sample of the unit tests under torture: the GoogleTest patterns of
# tests/unit/torture.list (one a line, "-PATTERN" leaving tests out; blank lines and lines
# starting with # are skipped), each of which must pick at least one test (a renamed suite must
# not drop out unseen). Patterns written "~PATTERN" take turns: one of them a day (the day's
# number, or ZAN_TORTURE_TURN, picks it), and the same turn picks among the language scripts
# of tests/lang/torture.list.
export ZAN_TORTURE_TURN=${ZAN_TORTURE_TURN:-$(($(date +%s) / 86400))}
torture_picked= torture_left=
turns=()
while IFS= read -r line || [[ -n $line ]]; do
    line=${line%$'\r'}
    [[ -z ${line//[[:space:]]/} || $line == \#* ]] && continue
    pattern=${line#[-~]}
    if ! build/native/zan-unit --gtest_list_tests --gtest_filter="$pattern" | grep -q '^  '; then
        echo "FAIL: tests/unit/torture.list: $line picks no unit test"
        status=1
    fi
    case $line in
    -*) torture_left+=${torture_left:+:}$pattern ;;
    ~*) turns+=("$pattern") ;;
    *) torture_picked+=${torture_picked:+:}$pattern ;;
    esac
done <tests/unit/torture.list
if ((${#turns[@]})); then
    turn=${turns[ZAN_TORTURE_TURN % ${#turns[@]}]}
    echo "collector torture: this turn's unit tests of those that take turns: $turn"
    torture_picked+=${torture_picked:+:}$turn
fi
torture_filter=${torture_picked:-*}${torture_left:+-$torture_left}

# Which Windows build to test: the 32-bit Wine loader is tried, not guessed from the kernel
# or the packages (a 64-bit kernel may lack 32-bit support, and then the loader cannot start).
stage_start "Windows builds"
wine32_loader=/usr/lib/wine/wine
if probe=$("$wine32_loader" --version 2>&1); then
    windows_dir=build/windows
    echo "Windows tests: i686 build ($windows_dir) under 32-bit Wine, as this machine runs" \
        "32-bit programs ($wine32_loader --version: $probe)"
    make --no-print-directory -C "$root" windows || exit 1
else
    windows_dir=build/windows64
    probe=$(printf '%s' "$probe" | head -n 1)
    probe=${probe#*"$wine32_loader": } # the shell's own prefix
    echo "Windows tests: x86-64 build ($windows_dir) under 64-bit Wine, as this machine" \
        "cannot run 32-bit programs ($wine32_loader --version: ${probe:-no output})"
    # The product is still built, without the tests that could not run here.
    make --no-print-directory -C "$root" windows WINDOWS_TARGETS=zan || exit 1
    make --no-print-directory -C "$root" windows64 || exit 1
fi
stage_end

# A display of our own, so that runs in other clones of the project on the same machine do not
# share or close it: Xvfb takes a free number itself and writes it to the descriptor given
# (-displayfd), so that two runs starting at once cannot pick the same one.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
for ((tries = 0; tries < 300; tries++)); do
    grep -q '^[0-9][0-9]*$' "$display_file" && break
    kill -0 $xvfb 2>/dev/null || break
    sleep 0.1
done
n=$(head -n 1 "$display_file")
rm -f "$display_file"
if [[ ! $n =~ ^[0-9]+$ ]]; then
    echo "FAIL: Xvfb did not start (no display number within 30 s)"
    kill $xvfb 2>/dev/null
    exit 1
fi
display=:$n
# The Wine servers of the run's prefixes (scripts/wine-prefix makes them in build/wine).
wineserver_kill() {
    local prefix server
    for prefix in "$root"/build/wine/win*/; do
        [[ -f $prefix/system.reg ]] || continue
        case $prefix in
        */win64*) server=/usr/lib/wine/wineserver64 ;;
        *) server=$(command -v wineserver || command -v wineserver-stable) ;;
        esac
        WINEPREFIX=${prefix%/} "$server" -k >/dev/null 2>&1 || true
    done
}
gui_job=
trap 'kill $xvfb $gui_job 2>/dev/null; wineserver_kill; rm -f "$times_file" "$gui_log"' EXIT
export DISPLAY=$display

# The Windows GUI suites spend most of their time waiting for windows, paints and input, each
# on an X display of its own: they run beside the stages below, which keep the processors
# busy, and report at the end.
gui_log=$(mktemp)
# All of them at once: as many jobs as CMakeLists.txt made GUI tests.
gui_tests=$(ctest --test-dir "$windows_dir" -N -R '^gui-' | grep -c 'Test *#')
gui_started=$SECONDS
echo "=== windows GUI suites, under Wine ($windows_dir): started, beside the stages below"
ctest --test-dir "$windows_dir" -R '^gui-' --output-on-failure -j"$gui_tests" --timeout 3000 \
    >"$gui_log" 2>&1 &
gui_job=$!

run "native" build/native
run "native, ASan+UBSan" build/asan "${sanitizers[@]}"
# Under collector torture the language scripts' single test runs every listed script with a
# collection at each allocation: it needs more than the others' limit on a busy machine.
limit=2700 ctest_args="-E $not_torture" run "native, ASan+UBSan, collector torture: a sample" \
    build/asan ZAN_GC_TORTURE=1 GTEST_FILTER="$torture_filter" "${sanitizers[@]}"
ctest_args="-E ^gui-" run "windows, under Wine ($windows_dir)" "$windows_dir"

echo "=== windows GUI suites, under Wine ($windows_dir)"
wait "$gui_job" || status=1
gui_job=
cat "$gui_log"
echo "--- windows GUI suites: $((SECONDS - gui_started)) s wall, beside the other stages"

# Each executable embeds the boot image that its build wrote (the unit test Boot checks it);
# the builds wrote the same bytes.
echo "=== boot image: the same bytes in every build"
for dir in build/asan "$windows_dir"; do
    cmp build/native/generated/boot-image.zanbin "$dir/generated/boot-image.zanbin" || status=1
done

exit $status
