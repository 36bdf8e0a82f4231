#!/bin/sh
# A second toolchain: every target of the tree (the tests' included) built
# with clang-14 for the mingw-w64 target and linked by lld-14
# (cmake/clang-mingw-x86_64.cmake), with warnings as errors for our own code.
# lld refuses what GNU ld lets through (a symbol that two pulled-in archives
# both define) and clang warns where GCC does not. The tests run on the GCC
# build; this build is compiled without optimisation, which is quick, and
# kept in BUILD_DIR/clang so that a second run compiles only what changed.
# Quiet when it builds; otherwise the compiler's and linker's messages.
# Usage: scripts/check-clang-build.sh BUILD_DIR
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/jobs.sh"
clang_build=$1/clang
mkdir -p "$clang_build"
log=$clang_build/build.log
if [ ! -f "$clang_build/build/CMakeCache.txt" ]; then
    if ! cmake -S "$top" -B "$clang_build/build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$top/cmake/clang-mingw-x86_64.cmake" \
            -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$log" 2>&1; then
        cat "$log"
        rm -rf "$clang_build/build"
        echo "check-clang-build: the tree does not configure with clang-14 and lld-14" >&2
        exit 1
    fi
fi
jobs=$(fp_jobs)
if ! cmake --build "$clang_build/build" -- -k 0 -j "$jobs" >"$log" 2>&1; then
    grep -E -A12 '^FAILED: ' "$log" | head -n 200
    echo "check-clang-build: clang-14 and lld-14 do not build the tree without warnings ($log)" >&2
    exit 1
fi
