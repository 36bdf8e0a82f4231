#!/bin/sh
# CTest's pre-test command (CTestCustom.cmake in the build tree): the tests
# share the prefix's wineserver, which a test that ends a Wine session of
# its own (run_sh_shows_status_and_serves) ends when no session holds the
# prefix, taking every other test's Wine process with it. So CTest runs only
# while a session holds it (scripts/test.sh, or scripts/run.sh beside), and
# otherwise refuses at once, before any test.
# Usage: ctest-guard.sh BUILD_DIR
set -eu
sessions="$1/wineprefix.sessions"
for session in "$sessions"/*; do
    # A session holds its file locked for as long as it lasts.
    if [ -e "$session" ] && ! flock -n -x "$session" true 2>/dev/null; then
        exit 0
    fi
done
echo "ctest: no Wine session holds this build tree's prefix, so the tests' shared wineserver could end" >&2
echo "under them. Run the tests with: sh scripts/test.sh (one test: sh scripts/test.sh -R NAME)" >&2
exit 1
