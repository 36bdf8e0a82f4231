#!/bin/sh
# test.sh's rule for tests whose Wine process never started (run_ctest of
# scripts/run-ctest.sh), at its boundary: a stand-in for ctest writes the
# CTest log of a case and records whether it was asked to run failed tests
# again. Each case names its failures as "time:output[:ending]" (output: the
# number of lines the test printed; ending: see entry), and whether they run
# again.
# Usage: run_ctest_test.sh SOURCE_DIR
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/ctest" <<'STUB'
#!/bin/sh
case " $* " in
*" --rerun-failed "*) echo rerun >>"$CASE_DIR/calls"; exit 0 ;;
esac
echo run >>"$CASE_DIR/calls"
mkdir -p Testing/Temporary
cp "$CASE_DIR/LastTest.log" Testing/Temporary/LastTest.log
exit 8
STUB
chmod +x "$work/bin/ctest"

# One test's entry as CTest writes it in LastTest.log. The ending, when
# given: "passed" (GoogleTest's last line), "passed-loader" (then glibc's
# loader fails its check as the process exits) or "loader" (that line
# without a pass).
entry() {  # number name seconds output-lines result [ending]
    printf '%s/9 Testing: %s\n%s/9 Test: %s\n' "$1" "$2" "$1" "$2"
    printf 'Command: "wine-run" "x.exe" "--gtest_filter=%s"\nDirectory: /tmp\n' "$2"
    printf '"%s" start time: Dec 21 13:19 UTC\nOutput:\n----------------------------------------------------------\n' "$2"
    i=0
    while [ "$i" -lt "$4" ]; do
        echo "[ RUN      ] $2 line $i"
        i=$((i + 1))
    done
    case "${6:-}" in *passed*) echo "[  PASSED  ] 1 test." ;; esac
    case "${6:-}" in *loader) echo "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion \`ns != LM_ID_BASE || i == nloaded' failed!" ;; esac
    printf '<end of output>\nTest time =   %s sec\n----------------------------------------------------------\n' "$3"
    printf 'Test %s.\n"%s" end time: Dec 21 13:19 UTC\n' "$5" "$2"
    printf '"%s" time elapsed: 00:00:00\n----------------------------------------------------------\n\n' "$2"
}

failures=0
check() {  # name expected-calls expected-status failure...
    name=$1 expected=$2 expected_status=$3
    shift 3
    dir="$work/$name"
    mkdir -p "$dir"
    {
        echo "Start testing: Dec 21 13:19 UTC"
        echo "----------------------------------------------------------"
        # A test that passed, as GoogleTest ends one: what it printed must not
        # count for the failures after it.
        entry 1 Passing.Test 0.30 12 Passed passed
        n=2
        for failure in "$@"; do
            rest=${failure#*:}
            ending=""
            case "$rest" in *:*) ending=${rest#*:}; rest=${rest%%:*} ;; esac
            entry "$n" "Failing.Test$n" "${failure%%:*}" "$rest" Failed "$ending"
            n=$((n + 1))
        done
        echo "End testing: Dec 21 13:19 UTC"
    } >"$dir/LastTest.log"
    status=$(cd "$dir" && PATH="$work/bin:$PATH" CASE_DIR="$dir" sh -c \
        'top=$1; . "$1/scripts/run-ctest.sh"; run_ctest >output.txt 2>&1; echo $?' sh "$top")
    calls=$(tr '\n' ' ' <"$dir/calls")
    if [ "$calls" = "$expected" ] && [ "$status" = "$expected_status" ]; then
        echo "ok: $name"
    else
        echo "FAILED: $name: ctest called as '$calls', status $status; expected '$expected', status $expected_status"
        sed 's/^/  | /' "$dir/output.txt"
        failures=$((failures + 1))
    fi
}

# A silent failure within 10 ms alone runs again, and the run's status is
# the second run's.
check SilentQuickFailureAloneRunsAgain "run rerun " 0 0.01:0
check TwoSilentQuickFailuresRunAgain "run rerun " 0 0.01:0 0.04:0
# Beside a failure with output, nothing runs again, and the failure stands.
check BesideAFailureWithOutputNothingRunsAgain "run " 8 0.01:0 0.30:9
# A silent failure of 50 ms (seen on a fresh clone) runs again; one that
# took 200 ms stands, and so does one at the 100 ms limit.
check SilentFailureOf50MsRunsAgain "run rerun " 0 0.05:0
check SilentFailureOf200MsStands "run " 8 0.20:0
check SilentFailureAtTheLimitStands "run " 8 0.10:0
# A failure within 10 ms that printed a line stands.
check QuickFailureWithOutputStands "run " 8 0.01:1
# A program that passed and whose process then failed the loader's check
# at exit runs again, alone or beside a silent quick failure; the loader's
# line without a pass, a pass followed by other output, or either beside a
# failure with output, stands.
check LoaderCheckAfterAPassRunsAgain "run rerun " 0 0.29:3:passed-loader
check LoaderCheckAfterAPassBesideAnUnstartedTestRunAgain "run rerun " 0 0.29:3:passed-loader 0.01:0
check LoaderCheckWithoutAPassStands "run " 8 0.29:3:loader
check PassWithoutTheLoaderCheckStands "run " 8 0.29:3:passed
check LoaderCheckBesideAFailureWithOutputStands "run " 8 0.29:3:passed-loader 0.30:9
# Each failure is judged by its own output: the loader's line without a pass
# stands after a failure that passed and then failed the loader's check.
check LoaderCheckWithoutAPassAfterOneWithAPassStands "run " 8 0.29:3:passed-loader 0.29:3:loader
if [ "$failures" -ne 0 ]; then
    exit 1
fi
# The run names the tests it runs again.
grep -q "^  Failing.Test2$" "$work/SilentQuickFailureAloneRunsAgain/output.txt" || {
    echo "FAILED: the tests run again are not named"
    exit 1
}
