#!/bin/sh
# Configures and builds the cross build in ./build (or $FP_BUILD_DIR).
# Quiet when the build is up to date; otherwise short progress lines (one
# line rewritten in place on a terminal, a line per tenth of the work in a
# log), the compilers' own messages, and one line when a step has to be
# built again.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
. "$top/scripts/jobs.sh"
"$top/scripts/ensure-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "configuring the build in $build"
    cmake -S "$top" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

# Parallel jobs: FP_JOBS, or one per core, but no more than the memory
# available holds at about 1 GiB per compiler (a C++ test unit with
# GoogleTest takes several hundred MiB), so that the kernel does not kill
# compilers on a small machine.
build_jobs() {
    jobs=$(fp_jobs) || return 1
    available_kib=$(sed -n 's/^MemAvailable: *\([0-9]*\) kB$/\1/p' /proc/meminfo 2>/dev/null || true)
    if [ -n "$available_kib" ]; then
        by_memory=$((available_kib / 1048576))
        [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
    fi
    [ "$jobs" -lt 1 ] && jobs=1
    echo "$jobs"
}

# Ninja's status lines ("[N/M] what") become "building: step N of M"; every
# other line (compiler messages, FAILED) passes through, and a copy of those
# goes to $1 so that a failure can be named.
show_progress() {
    messages=$1
    : >"$messages"
    if [ -t 1 ]; then terminal=1; else terminal=; fi
    shown=-1
    pending=
    while IFS= read -r line; do
        case $line in
        \[0/*\]\ *) ;;
        \[*/*\]\ *)
            steps=${line%%]*}
            steps=${steps#\[}
            step=${steps%/*}
            total=${steps#*/}
            if [ -n "$terminal" ]; then
                printf '\rbuilding: step %s of %s\033[K' "$step" "$total"
                pending=1
            else
                tenth=$((step * 10 / total))
                if [ "$tenth" -gt "$shown" ]; then
                    shown=$tenth
                    echo "building: step $step of $total"
                fi
            fi
            ;;
        # Ninja with nothing to do, and CMake regenerating the build files.
        'ninja: no work to do.' | '-- Configuring done'* | '-- Generating done'* | '-- Build files have been written to: '*) ;;
        *)
            if [ -n "$pending" ]; then
                echo
                pending=
            fi
            printf '%s\n' "$line"
            printf '%s\n' "$line" >>"$messages"
            ;;
        esac
    done
    if [ -n "$pending" ]; then
        echo
    fi
}

# One build with $1 jobs; its status is the build's, not the filter's.
status_file=$(mktemp)
messages_file=$(mktemp)
trap 'rm -f "$status_file" "$messages_file"' EXIT
build_once() {
    {
        # The status line in the form show_progress reads, whatever the
        # caller's NINJA_STATUS.
        status=0
        NINJA_STATUS='[%f/%t] ' cmake --build "$build" -- -j "$1" 2>&1 || status=$?
        echo "$status" >"$status_file"
    } | show_progress "$messages_file"
    return "$(cat "$status_file")"
}

jobs=$(build_jobs) || exit 1
build_once "$jobs" && exit 0
# A compiler killed for want of memory stops the build as a real error does:
# build once more with fewer jobs, and say so. A real error fails again.
failed=$(sed -n 's/^FAILED: \([^ ]*\).*/\1/p' "$messages_file" | head -n 1)
why=
grep -q 'Killed signal' "$messages_file" && why=" (a compiler was killed: short of memory?)"
retry_jobs=$(((jobs + 1) / 2))
echo "build stopped${failed:+ at $failed}$why; building again with $retry_jobs parallel jobs"
build_once "$retry_jobs"
