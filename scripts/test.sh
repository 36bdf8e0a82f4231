#!/bin/sh
# Builds everything and runs every test under Wine through CTest.
# Usage: scripts/test.sh [extra ctest arguments]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
"$top/scripts/wine-prefix.sh" "$WINEPREFIX"
# A persistent wineserver makes each test start in a fraction of a second.
wineserver -p
# Start the prefix's own services (rpcss, services.exe, ...) now, detached from
# any pipe: started by a test they would hold CTest's output pipe open.
wine wineboot </dev/null >/dev/null 2>&1
trap 'WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true' EXIT
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
