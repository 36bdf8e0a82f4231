#!/bin/sh
# Configures and builds the cross build in ./build (or $FP_BUILD_DIR).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
"$top/scripts/ensure-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        ${FP_SUBSYSTEMS:+"-DFP_SUBSYSTEMS=$FP_SUBSYSTEMS"} >/dev/null
fi
cmake --build "$build" -- --quiet 2>&1 | grep -v '^ninja: no work to do' || true
# grep swallows ninja's status; re-check that the build is complete.
cmake --build "$build" >/dev/null
