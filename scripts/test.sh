#!/bin/sh
# Builds everything and runs every test under Wine through CTest, then
# prints the reliability suite's summary, one line per area.
# Usage: scripts/test.sh [extra ctest arguments]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
. "$top/scripts/wine-session.sh"
trap end_wine_session EXIT
cd "$build"
summary="$build/reliability-summary.txt"
rm -f "$summary"
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@" 8>&- 9>&- || status=$?
if [ -s "$summary" ]; then
    echo "Reliability summary:"
    sort "$summary"
fi
exit "$status"
