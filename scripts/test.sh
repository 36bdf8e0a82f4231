#!/bin/sh
# Builds everything, checks the build's structure (scripts/check-build.sh:
# no circle among the targets, the Windows toolchain path configures), runs
# every test under Wine through CTest, then prints the reliability suite's
# summary, one line per area.
# Usage: scripts/test.sh [extra ctest arguments]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
. "$top/scripts/wine-session.sh"
trap end_wine_session EXIT
sh "$top/scripts/check-build.sh" "$build" 8>&- 9>&-
cd "$build"
summary="$build/reliability-summary.txt"
rm -f "$summary"
# CTest pads each test's line with dots to the longest name of the run;
# here a line is as long as its own test's name. Sets $status to CTest's.
ctest_status="$build/ctest-status"
run_ctest() {
    {
        status=0
        ctest "$@" 8>&- 9>&- || status=$?
        echo "$status" >"$ctest_status"
    } | sed -u 's/^\( *[0-9]*\/[0-9]* *Test *#[0-9]*: [^ ]*\) \.\.*/\1 .../'
    status=$(cat "$ctest_status")
}
run_ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
# Now and then, under many parallel starts, a Wine process ends with a
# non-zero status within a few milliseconds and without a word, before the
# test program has started (no Windows program starts under Wine in under
# 50 ms here). When every failure is of that kind, those tests run once more,
# and say so; a failure with any output, or that took longer, stands.
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
    unstarted=$(awk '
        /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); lines = -1 }
        /^Output:$/ { lines = 0; next }
        lines >= 0 && /^<end of output>$/ { output = lines; lines = -1 }
        lines >= 0 && !/^-+$/ { lines++ }
        /^Test time = / { time = $4 }
        /^Test Failed/ {
            if (output == 0 && time + 0 < 0.05) quick = quick name "\n"; else real++
        }
        END { if (!real) printf "%s", quick }' Testing/Temporary/LastTest.log)
    if [ -n "$unstarted" ]; then
        echo "Running again, once, the tests whose Wine process ended before the program started:"
        printf '%s\n' "$unstarted" | sed 's/^/  /'
        run_ctest --output-on-failure --rerun-failed --timeout 300
    fi
fi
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
