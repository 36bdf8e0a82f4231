#!/bin/sh
# The main job: builds everything and runs fpservice in console mode under
# Wine, against the simulated fingerprint unit. Once the service answers,
# fpctl status shows it at work and fpctl doctor what this machine lacks;
# the service goes on serving until Ctrl+C.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
. "$top/scripts/wine-session.sh"
run="$build/wine-run"
fpctl="$build/bin/fpctl.exe"
# fpctl's exit code for a service it cannot reach, from its one definition
# (fpctl/CMakeLists.txt).
. "$build/generated/fpctl-exit-codes.sh"
unreachable=$fpctl_service_unreachable
server=$$
# Ctrl+C reaches the server and this shell alike: once the server has ended,
# leave the prefix's wineserver running only if another session (a test run)
# still uses it, as a test run does when it ends.
trap end_wine_session EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# Beside the server, bounded: ask until the service answers, then show fpctl
# status and fpctl doctor once.
(
    tries=0
    while :; do
        code=0
        answer=$("$run" "$fpctl" status 2>&1) || code=$?
        [ "$code" != "$unreachable" ] && break
        kill -0 "$server" 2>/dev/null || exit 0
        tries=$((tries + 1))
        if [ "$tries" -ge 150 ]; then
            echo "fpctl status: the service did not answer within 30 seconds:"
            echo "$answer"
            exit 1
        fi
        sleep 0.2
    done
    # Ended meanwhile (Ctrl+C): the answer is of no use.
    kill -0 "$server" 2>/dev/null || exit 0
    echo "\$ fpctl status"
    echo "$answer"
    echo "(fpctl exit code $code.)"
    echo "\$ fpctl doctor"
    doctor=0
    "$run" "$fpctl" doctor || doctor=$?
    echo "(fpctl doctor exit code $doctor.) fpservice goes on serving; from another terminal:"
    echo "  $run $fpctl --help"
    echo "Ctrl+C ends it."
) 8>&- 9>&- &
# In the foreground, so that Ctrl+C reaches it; without the session's locks,
# which only this shell holds.
"$run" "$build/bin/fpservice.exe" -console 8>&- 9>&-
