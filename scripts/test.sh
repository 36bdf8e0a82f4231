#!/bin/sh
# Builds everything and runs every test under Wine through CTest.
# Usage: scripts/test.sh [extra ctest arguments]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
. "$top/scripts/wine-session.sh"
trap 'WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true' EXIT
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
