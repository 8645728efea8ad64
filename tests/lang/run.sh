#!/usr/bin/env bash
# Runs the built executable the way a user does and checks what it answers.
# usage: run.sh EXECUTABLE PLATFORM [PATTERN...]   (PLATFORM: posix, or win32 to run under Wine)
#
# PATTERNs (shell globs over script names, without .zan) pick which scripts run; all of them
# when none is given. With ZAN_LANG_BLESS=1, what each picked script writes becomes its
# expectation: NAME.out always, NAME.err where the script wrote to standard error or the file
# exists, NAME.status where the status is not 0 (review the diff before committing it).
#
# Each tests/lang/NAME.zan is run from a copy of this folder as `EXECUTABLE NAME.zan`, under a time
# limit, with ZAN_ERROR_BOX=stderr and ZAN_STDOUT=1, reading NAME.in as its standard input
# where that file exists (nothing otherwise). Its standard output must equal NAME.out;
# where they exist, its standard error must equal NAME.err and its exit status the number
# in NAME.status (0 otherwise). Where the builds differ (a script's error report goes to
# standard error on Linux), NAME.PLATFORM.out, .err and .status take the place of the
# shared files on that platform. CR LF is folded to LF before comparing. A failure shows a
# unified diff. With ZAN_GC_TORTURE set (and not 0), only the scripts named in torture.list
# run (one name a line; blank lines and lines starting with # are skipped), and with
# ZAN_TORTURE_FULL=1 (make torture) also those of torture-full.list. Names written "~NAME"
# take turns: one of them runs, chosen by the day's number (or ZAN_TORTURE_TURN), except in
# make torture, which runs them all. Start-up under torture
# costs about half a minute of processor time, the same for every script: make test's sample
# boots under torture once (in the start-up check, else in its first script), and tortures
# the scripts from the end of start-up on (ZAN_GC_TORTURE=after-boot); make torture tortures
# every start-up. With ZAN_PLAIN_EVAL=1 as well (the plain walker), a third of the scripts
# picked run, another third each day.
# ZAN_LANG_TIMEOUT (seconds a script, default 120, 300 under Wine or collector torture) and
# ZAN_LANG_JOBS (scripts at once, default the processor count) tune the run.
set -u
exe=$(realpath "$1")
platform=$2
shift 2
patterns=("$@")
bless=${ZAN_LANG_BLESS:-0}
here=$(cd "$(dirname "$0")" && pwd)
run=()
[[ $platform == win32 ]] && run=("$here/../../scripts/wine-run")
# Under Wine a script that starts child programs can take minutes on a loaded machine.
default_limit=120
[[ $platform == win32 ]] && default_limit=300
# Under collector torture every allocation collects: the longest scripts take over a minute
# on an idle core, and a machine with two cores runs two at once.
[[ ${ZAN_GC_TORTURE:-0} != 0 ]] && default_limit=300
limit=${ZAN_LANG_TIMEOUT:-$default_limit}
jobs=${ZAN_LANG_JOBS:-$(nproc)}
export ZAN_ERROR_BOX=stderr ZAN_STDOUT=1
scratch=$(mktemp -d)
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
exe_dir=$(cd "$(dirname "$exe")" && pwd)

# A helper program of tests/helpers that runs on this machine: the one built next to the
# executable, or one built here with the host compiler. Prints its path.
host_helper() {
    local helper=$exe_dir/$1
    if [[ ! -x $helper ]]; then
        helper=$scratch/$1
        c++ -std=c++20 -O1 -o "$helper" "$here/../helpers/$1.cpp" >&2 || return 1
    fi
    echo "$helper"
}

# call.zan's child program (tests/helpers/pipe-echo), named as the executable sees it: under
# Wine the Windows build's, by a Windows path whose Z: drive is the root.
if [[ $platform == win32 ]]; then
    pipe_echo=Z:${exe_dir//\//\\}\\pipe-echo.exe
else
    pipe_echo=$(host_helper pipe-echo)
fi
export ZAN_PIPE_ECHO=$pipe_echo

# Scripts write their fixtures beside themselves (a child script, files to list, a folder to
# walk): each run works in its own copy of this folder, so that runs side by side (the two
# builds, the two evaluators) never overwrite each other's files. The copy sits two levels
# below links to the rest of the repository, so that paths such as ../../build reach the same
# files as from here. Expectations are read from the copy and, when blessing, written here.
work=$scratch/tree
mkdir -p "$work/tests"
for entry in "$here"/../../* "$here"/../../.[!.]*; do
    [[ -e $entry && $(basename "$entry") != tests ]] && ln -s "$(realpath "$entry")" "$work/"
done
for entry in "$here"/../*; do
    [[ -e $entry && $(basename "$entry") != lang ]] && ln -s "$(realpath "$entry")" "$work/tests/"
done
cp -R "$here" "$work/tests/lang"
cd "$work/tests/lang"

failed=0
passed=0

# Start-up and orderly end with no arguments: the native build runs the script that comes on
# its standard input and ends with status 0 (tests/console/ checks the console on a
# terminal). The Windows build opens its console window instead, which tests/gui/console.py
# starts and closes. Checked on full runs only.
startup_checked=0
if ((${#patterns[@]} == 0)) && [[ $platform != win32 ]]; then
    startup_checked=1
    out=$(echo 'print "started and ended"' | timeout "$limit" "${run[@]}" "$exe" 2>&1)
    st=$?
    want_status=0 want_text="started and ended"
    if [[ $st != "$want_status" || $out != "$want_text" ]]; then
        echo "FAIL: start-up and orderly end: exit status $st, expected $want_status; output: $out"
        failed=$((failed + 1))
    else
        echo "ok: start-up and orderly end"
        passed=$((passed + 1))
    fi
fi

# Whether a script name is one of the patterns given (every name when none was).
picked() {
    local pattern
    ((${#patterns[@]} == 0)) && return 0
    for pattern in "${patterns[@]}"; do
        # shellcheck disable=SC2053 # the pattern is a glob on purpose
        [[ $1 == $pattern ]] && return 0
    done
    return 1
}

# The scripts to run.
names=()
torture=${ZAN_GC_TORTURE:-0}
if [[ $torture != 0 ]]; then
    lists=(torture.list)
    [[ ${ZAN_TORTURE_FULL:-0} != 0 ]] && lists+=(torture-full.list)
    for list in "${lists[@]}"; do
        [[ -f $list ]] || continue
        turns=()
        while IFS= read -r line || [[ -n $line ]]; do
            line=${line%$'\r'}
            [[ -z ${line//[[:space:]]/} || $line == \#* ]] && continue
            # "~NAME": the scripts that take turns, one a run (all of them in make torture).
            if [[ $line == ~* && ${ZAN_TORTURE_FULL:-0} == 0 ]]; then
                turns+=("${line#\~}")
                continue
            fi
            line=${line#\~}
            name=${line%.zan}
            if [[ ! -f $name.zan ]]; then
                echo "FAIL: $list names $line, which has no script"
                failed=$((failed + 1))
                continue
            fi
            picked "$name" && names+=("$name")
        done <"$list"
        for name in "${turns[@]}"; do
            [[ -f $name.zan ]] && continue
            echo "FAIL: $list names ~$name, which has no script"
            failed=$((failed + 1))
        done
        if ((${#turns[@]})); then
            turn=${ZAN_TORTURE_TURN:-$(($(date +%s) / 86400))}
            name=${turns[turn % ${#turns[@]}]}
            echo "collector torture: this turn's script of those that take turns: $name"
            [[ -f $name.zan ]] && picked "$name" && names+=("$name")
        fi
    done
else
    for f in *.zan; do
        [[ -e $f ]] && picked "${f%.zan}" || continue
        # A script that some test writes for a child run and that a run stopped by its time
        # limit left behind: no expectation, not in the repository. Not a test.
        if [[ $bless == 0 && ! -f ${f%.zan}.out ]] &&
            git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
            ! git -C "$here" ls-files --error-unmatch "$f" >/dev/null 2>&1; then
            echo "skipped: $f (not in the repository and no ${f%.zan}.out: left by a test)"
            continue
        fi
        names+=("${f%.zan}")
    done
fi
# On the plain walker under collector torture, where each script costs minutes, a third of
# the listed scripts run: a different third each day, so that in three days every one has run
# both ways.
if [[ $torture != 0 && ${ZAN_PLAIN_EVAL:-0} == 1 ]]; then
    day=$(date +%j)
    third=$((10#$day % 3))
    sampled=()
    for k in "${!names[@]}"; do
        ((k % 3 == third)) && sampled+=("${names[k]}")
    done
    echo "plain walker under collector torture: today's third of the scripts (${#sampled[@]} of ${#names[@]})"
    names=("${sampled[@]}")
fi
if ((${#names[@]} == 0)); then
    if [[ $torture != 0 ]]; then
        echo "no language test scripts named in torture.list"
    else
        echo "no language test scripts (tests/lang/*.zan)"
    fi
fi

# http.zan and remote-files.zan talk to a local server (tests/helpers/http-echo) whose ports reach it as
# ZAN_HTTP_PORT and ZAN_HTTP_CLOSED_PORT. When the server cannot start, the script says so and
# fails.
start_http_server() {
    local helper i
    helper=$(host_helper http-echo) || return 1
    "$helper" "$scratch/http.port" $((limit * 5)) &
    server=$!
    for ((i = 0; i < 100; i++)); do
        [[ -s $scratch/http.port ]] && break
        sleep 0.1
    done
    read -r ZAN_HTTP_PORT ZAN_HTTP_CLOSED_PORT <"$scratch/http.port" || return 1
    export ZAN_HTTP_PORT ZAN_HTTP_CLOSED_PORT
}
for name in "${names[@]}"; do
    if [[ $name == http || $name == remote-files ]]; then
        start_http_server || echo "the HTTP test server did not start"
        break
    fi
done

# Expected text (CR LF folded) against what the script wrote: a unified diff when they differ.
compare() { # expected file, what, actual file
    sed 's/\r$//' "$1" | diff -u --label "$1" --label "$2" - "$3"
}

# The expectation file of a script with this suffix (out, err, status): the platform's own
# where there is one.
expected_file() {
    if [[ -f $1.$platform.$2 ]]; then echo "$1.$platform.$2"; else echo "$1.$2"; fi
}

# One script: writes its report to $scratch/NAME.report, empty when it passed.
check() {
    local name=$1 out=$scratch/$1.stdout err=$scratch/$1.stderr report=$scratch/$1.report
    local st expected=0
    local input=/dev/null
    local out_file err_file status_file
    out_file=$(expected_file "$name" out)
    err_file=$(expected_file "$name" err)
    status_file=$(expected_file "$name" status)
    [[ -f $name.in ]] && input=$name.in
    local torture_env=()
    [[ $torture != 0 && ${ZAN_TORTURE_FULL:-0} == 0 &&
        ($startup_checked == 1 || $name != "${names[0]}") ]] &&
        torture_env=(ZAN_GC_TORTURE=after-boot)
    local attempt wine_fault
    for attempt in 1 2; do
        env "${torture_env[@]}" timeout "$limit" "${run[@]}" "$exe" "$name.zan" <"$input" \
            >"$out" 2>"$err"
        st=$?
        sed -i 's/\r$//' "$out" "$err"
        # A thread of Wine's that is cut off while the process ends may say so on standard error:
        # Wine's line, not the program's. When Wine's client fails that way it ends the process
        # itself (status 1), at times before the script has run: a check that then fails is run
        # once more.
        wine_fault=0
        if [[ $platform == win32 ]] && grep -q '^wine client error:' "$err"; then
            wine_fault=1
            sed -i '/^wine client error:/d' "$err"
        fi
        if [[ $bless != 0 ]]; then
            # A file whose text already matches is left as it is (its line ends included).
            compare "$out_file" "" "$out" >/dev/null 2>&1 || cp "$out" "$here/$out_file"
            if [[ -f $err_file || -s $err ]]; then
                compare "$err_file" "" "$err" >/dev/null 2>&1 || cp "$err" "$here/$err_file"
            fi
            if [[ $st != 0 ]]; then
                echo "$st" >"$here/$status_file"
            else
                rm -f "$here/$status_file"
            fi
            : >"$report"
            return
        fi
        [[ -f $status_file ]] && expected=$(tr -d '[:space:]' <"$status_file")
        # A process status is a byte as the shell sees it: -2 reads as 254.
        ((expected < 0)) && expected=$(((expected + 256) % 256))
        {
            if [[ $st == 124 ]]; then
                echo "timed out after ${limit}s"
            elif [[ $st != "$expected" ]]; then
                echo "exit status $st, expected $expected"
            fi
            if [[ -f $out_file ]]; then
                compare "$out_file" "standard output" "$out"
            else
                echo "no $out_file"
            fi
            [[ -f $err_file ]] && compare "$err_file" "standard error" "$err"
        } >"$report" 2>&1
        if [[ -s $report && ! -f $err_file && -s $err ]]; then
            { echo "standard error:"; cat "$err"; } >>"$report"
        fi
        [[ -s $report && $wine_fault == 1 && $attempt == 1 ]] || break
        echo "$name: Wine's client failed (wine client error), run again" >&2
    done
}

# The checks run in parallel; only they are waited for (the HTTP server is a job too).
running=0
checks=()
for name in "${names[@]}"; do
    check "$name" &
    checks+=($!)
    running=$((running + 1))
    if ((running >= jobs)); then
        wait -n
        running=$((running - 1))
    fi
done
((${#checks[@]} > 0)) && wait "${checks[@]}"

for name in "${names[@]}"; do
    report=$scratch/$name.report
    if [[ -f $report && ! -s $report ]]; then
        echo "ok: $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name"
        [[ -f $report ]] && sed 's/^/    /' "$report"
        failed=$((failed + 1))
    fi
done

echo "language tests: $passed passed, $failed failed"
((failed == 0))
