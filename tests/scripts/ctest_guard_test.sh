#!/bin/sh
# A bare ctest in a build tree refuses at once, naming scripts/test.sh,
# unless a Wine session holds the tree's prefix; with one, it runs. Tried on
# a scratch tree of one test, whose CTestCustom.cmake is the build tree's
# own with the tree's path changed.
# Usage: ctest_guard_test.sh SOURCE_DIR BUILD_DIR
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1
build=$2
work=$(mktemp -d)
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

grep -q "ctest-guard.sh" "$build/CTestCustom.cmake" || fail "the build tree's CTestCustom.cmake does not run the guard"
sed "s|$build|$work|g" "$build/CTestCustom.cmake" >"$work/CTestCustom.cmake"
echo 'add_test(probe sh -c "echo ran >>ran.txt")' >"$work/CTestTestfile.cmake"
mkdir -p "$work/wineprefix.sessions"

run_ctest() {
    rm -f "$work/ran.txt"
    (cd "$work" && ctest >"$work/out.txt" 2>&1)
}

# No session, then a session file left by one that has ended: refused.
for state in none stale; do
    [ "$state" = stale ] && : >"$work/wineprefix.sessions/12345"
    if run_ctest; then
        fail "ctest ran with $state session"
    fi
    [ ! -e "$work/ran.txt" ] || fail "a test ran with $state session"
    grep -q "sh scripts/test.sh -R NAME" "$work/out.txt" || fail "the refusal does not name scripts/test.sh"
done

# A session that holds its file, as wine-session.sh does: ctest runs.
(
    exec 9>"$work/wineprefix.sessions/12345"
    flock -x 9
    exec sleep 60
) &
holder=$!
for _ in $(seq 50); do
    flock -n -x "$work/wineprefix.sessions/12345" true 2>/dev/null || break
    sleep 0.1
done
run_ctest || fail "ctest refused while a session held the prefix: $(cat "$work/out.txt")"
[ -e "$work/ran.txt" ] || fail "the test did not run while a session held the prefix"
[ "$failures" -eq 0 ]
