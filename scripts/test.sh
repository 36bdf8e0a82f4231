#!/bin/sh
# Builds everything and runs every test under Wine through CTest.
# Usage: scripts/test.sh [extra ctest arguments]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
. "$top/scripts/wine-session.sh"
trap end_wine_session EXIT
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@" 8>&- 9>&-
