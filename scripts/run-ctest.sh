# Sourced by test.sh, in its shell (which sets the shell's options): run_ctest
# runs CTest in the current build tree with the given arguments and returns
# its status (kept in ./ctest-status too): FP_JOBS tests at once
# (scripts/jobs.sh), and with the resource file $ctest_resource_file when
# set (the pool of Wine prefixes, scripts/wine-pool.sh). Expects $top.
#
# Now and then, under many parallel starts, a Wine process ends with a
# non-zero status within a few tens of milliseconds and without a word,
# before the test program has started (seen at 10 to 50 ms; a test program
# that fails always prints its failure). Rarer, a test program that has
# passed ends with glibc's loader failing its own check as the Wine process
# exits ("Inconsistency detected by ld.so: dl-fini.c: ..." as the last line,
# after GoogleTest's "[  PASSED  ]"). When every failure is one of these,
# those tests run once more, and say so; any other failure stands, and then
# nothing runs again. tests/scripts/run_ctest_test.sh holds the rule to its
# boundary with CTest logs made for it.

. "$top/scripts/jobs.sh"

# One CTest run. CTest pads each test's line with dots to the longest name
# of the run; here a line is as long as its own test's name.
ctest_once() {
    {
        once_status=0
        ctest "$@" 7>&- 8>&- 9>&- || once_status=$?
        echo "$once_status" >ctest-status
    } | sed -u 's/^\( *[0-9]*\/[0-9]* *Test *#[0-9]*: [^ ]*\) \.\.*/\1 .../'
    return "$(cat ctest-status)"
}

run_ctest() {
    ctest_status=0
    ctest_jobs=$(fp_jobs) || return 1
    # Set: the arguments for the resource file, then the caller's.
    if [ -n "${ctest_resource_file:-}" ]; then
        set -- --resource-spec-file "$ctest_resource_file" "$@"
    fi
    ctest_once --output-on-failure -j "$ctest_jobs" --timeout 300 "$@" || ctest_status=$?
    if [ "$ctest_status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
        unstarted=$(awk '
            /^[0-9]+\/[0-9]+ Test: / {
                name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); lines = -1; output = -1; passed = 0; last = ""
            }
            /^Output:$/ { lines = 0; next }
            lines >= 0 && /^<end of output>$/ { output = lines; lines = -1 }
            lines >= 0 && /^\[  PASSED  \] / { passed = 1 }
            lines >= 0 && !/^-+$/ { lines++; last = $0 }
            /^Test time = / { time = $4 }
            /^Test Failed/ {
                unstarted = output == 0 && time + 0 < 0.1
                loader_at_exit = passed && last ~ /^Inconsistency detected by ld\.so: /
                if (unstarted || loader_at_exit) quick = quick name "\n"; else real++
            }
            END { if (!real) printf "%s", quick }' Testing/Temporary/LastTest.log)
        if [ -n "$unstarted" ]; then
            echo "Running again, once, the tests whose Wine process ended before the program started or after it passed:"
            printf '%s\n' "$unstarted" | sed 's/^/  /'
            ctest_status=0
            ctest_once --output-on-failure --rerun-failed --timeout 300 \
                ${ctest_resource_file:+--resource-spec-file "$ctest_resource_file"} || ctest_status=$?
        fi
    fi
    return "$ctest_status"
}
