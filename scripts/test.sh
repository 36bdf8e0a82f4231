#!/bin/sh
# Builds everything, checks the build's structure (scripts/check-build.sh:
# no circle among the targets, the Windows toolchain path configures), runs
# every test under Wine through CTest, then prints the reliability suite's
# summary, one line per area.
# FP_JOBS: how many jobs the build and CTest run at once (scripts/jobs.sh).
# Usage: scripts/test.sh [extra ctest arguments]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
. "$top/scripts/jobs.sh"
jobs=$(fp_jobs)  # refuses a bad FP_JOBS before anything is built
. "$top/scripts/wine-session.sh"
. "$top/scripts/wine-pool.sh"
trap 'end_wine_pool; end_wine_session' EXIT
sh "$top/scripts/check-build.sh" "$build" 8>&- 9>&-
cd "$build"
# The run starts from prefixes in a known state: the build's own (unless
# another session uses it now) and each of the pool's.
[ -z "$first_wine_session" ] || reset_wine_prefix "$WINEPREFIX"
start_wine_pool "$jobs" "$build/wineprefix.pool/resources.json"
summary="$build/reliability-summary.txt"
rm -f "$summary"
. "$top/scripts/run-ctest.sh"
# CTest's own guard (scripts/ctest-guard.sh) lets it run while this session
# holds the prefix.
status=0
ctest_resource_file=$build/wineprefix.pool/resources.json
run_ctest "$@" || status=$?
# Every case of a table is named by its table: a CTest name carries no
# printed parameter (GoogleTest's "# GetParam() = ...", byte dumps with
# pointers among them) and no bare case number.
if [ -f Testing/Temporary/LastTest.log ]; then
    unnamed=$(sed -n 's/^[0-9]*\/[0-9]* Test: //p' Testing/Temporary/LastTest.log |
              grep -E '# GetParam\(\)|/[0-9]+$' || true)
    if [ -n "$unnamed" ]; then
        echo "Tests named by a printed parameter or a number, not by their table's case name:"
        printf '%s\n' "$unnamed" | sed 's/^/  /'
        status=1
    fi
fi
if [ -s "$summary" ]; then
    # One line per area: the tests of an area add up.
    echo "Reliability summary:"
    awk '{
        # "reliability AREA key=N ... lost=TEXT", the text last.
        at = index($0, " lost=")
        what = substr($0, at + 6)
        n = split(substr($0, 1, at - 1), field, " ")
        area = field[2]; areas[area] = 1
        if (what != "nothing") lost[area] = (nlost[area]++ ? lost[area] "; " : "") what
        for (i = 3; i <= n; i++) {
            split(field[i], kv, "=")
            sum[area, kv[1]] += kv[2]
            if (!(kv[1] in keys)) { keys[kv[1]] = 1; order[++nkeys] = kv[1] }
        }
    } END {
        for (area in areas) {
            line = sprintf("  %-16s", area)
            for (k = 1; k <= nkeys; k++) line = line sprintf(" %s=%d", order[k], sum[area, order[k]])
            print line " lost=" (nlost[area] ? lost[area] : "nothing")
        }
    }' "$summary" | sort
fi
exit "$status"
