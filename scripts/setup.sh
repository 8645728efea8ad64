#!/usr/bin/env bash
# Installs the Debian packages that a make target needs, and only what is missing.
# usage: setup.sh [native|test|bench|fuzz]     (native when not given)
#   native  the native build and its terminal console: make run, make native, make quick
#   test    everything make test builds and runs: also the sanitizer build, the Windows cross
#           builds and Wine with a virtual display (the 32-bit Wine only where this machine
#           runs 32-bit programs: elsewhere the tests run on the 64-bit Windows build)
#   bench   the native build and the benchmarks' peers (make bench)
#   fuzz    the native build and clang with its fuzzing runtime (make fuzz)
# Safe to run again: with everything present it does nothing but check. Says what it does
# while it downloads and installs; apt's whole output goes to a log file.
set -euo pipefail
what=${1:-native}

native=(
    cmake ninja-build g++ make ccache googletest python3
    zlib1g-dev libssl-dev libcurl4-openssl-dev libedit-dev
    libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev
)
windows=(
    g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
    wine wine64 xvfb xdotool x11-apps x11-utils fonts-dejavu-core fonts-liberation
)
# Only where 32-bit programs run: the 32-bit Wine and its software OpenGL.
windows32=(wine32:i386 libgl1-mesa-dri:i386)
bench=(libbenchmark-dev libabsl-dev lua5.4)
fuzz=(clang libclang-rt-14-dev)

# Whether this machine runs 32-bit x86 programs: a 93-byte i386 program that only exits.
runs_32bit() {
    local probe
    probe=$(mktemp)
    printf '\177\105\114\106\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\135\000\000\000\135\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\061\333\315\200' >"$probe"
    chmod +x "$probe"
    local status=0
    "$probe" 2>/dev/null || status=1
    rm -f "$probe"
    return $status
}

case $what in
native) packages=("${native[@]}") ;;
test)
    packages=("${native[@]}" "${windows[@]}")
    runs_32bit && packages+=("${windows32[@]}")
    ;;
bench) packages=("${native[@]}" "${bench[@]}") ;;
fuzz) packages=("${native[@]}" "${fuzz[@]}") ;;
*)
    echo "usage: $0 [native|test|bench|fuzz]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
fi
log=${TMPDIR:-/tmp}/zan-setup.log
echo "setup: installing ${missing[*]} (apt's output: $log)"
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture for the 32-bit Wine"
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: reading the package lists"
if ! apt-get update >"$log" 2>&1; then
    echo "setup: apt-get update failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
fi
# One line for what is to be fetched, then a line each tenth of the downloads and of the
# packages set up.
if ! apt-get install -y -o Dpkg::Use-Pty=0 "${missing[@]}" 2>&1 | tee -a "$log" | awk '
    /^[0-9]+ upgraded, [0-9]+ newly installed/ { total = $3 + $1; next }
    /^Need to get / {
        # "Need to get 379 MB/427 MB of archives.": what is still to fetch, in its unit
        unit = $5; sub(/\/.*/, "", unit)
        printf "setup: downloading %d packages, %s %s\n", total, $4, unit; fflush(); next
    }
    /^Get:[0-9]+ / {
        got++
        if (total && int(got * 10 / total) > shown_get) {
            shown_get = int(got * 10 / total)
            printf "setup: downloaded %d of %d packages\n", got, total; fflush()
        }
        next
    }
    /^Setting up / {
        set++
        if (total && int(set * 10 / total) > shown_set) {
            shown_set = int(set * 10 / total)
            printf "setup: set up %d of %d packages\n", set, total; fflush()
        }
        next
    }
    /^(E|W): / { print "setup: " $0; fflush() }
'; then
    echo "setup: apt-get install failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
fi
echo "setup: done"
