#!/bin/sh
# The README's main command end to end: sh scripts/run.sh shows fpctl status
# once the service answers, goes on serving, and ends on Ctrl+C (SIGINT to
# its process group, as a terminal sends it).
# Usage: run_sh_test.sh SOURCE_DIR BUILD_DIR
top=$1
build=$2
out=$(mktemp)
fail() {
    echo "FAIL: $1"
    echo "--- scripts/run.sh printed:"
    printed
    if [ -n "${group:-}" ]; then
        /bin/kill -s KILL -- "-$group" 2>/dev/null
        # Bounded: the next test must not meet this server on the endpoint.
        tries=0
        while /bin/kill -s 0 -- "-$group" 2>/dev/null && [ "$tries" -lt 100 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
    fi
    rm -f "$out"
    exit 1
}
# Lines as printed, without the CR that Windows programs put before LF.
printed() { tr -d '\r' <"$out"; }
# Waits up to $2 tenths of a second for a line matching $1.
wait_for_line() {
    tries=0
    until printed | grep -q "$1"; do
        tries=$((tries + 1))
        [ "$tries" -gt "$2" ] && return 1
        sleep 0.1
    done
}

# A session and process group of its own, as a terminal gives a command;
# its leader names the group (setsid may have forked to get it).
leader=$(mktemp)
FP_BUILD_DIR=$build setsid sh -c 'echo $$ >"$1"; exec sh "$2/scripts/run.sh"' sh "$leader" "$top" \
    >"$out" 2>&1 </dev/null &
tries=0
until [ -s "$leader" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 100 ] && fail "scripts/run.sh did not start"
    sleep 0.1
done
group=$(cat "$leader")
rm -f "$leader"

wait_for_line '^Ctrl+C ends it\.$' 900 || fail "no fpctl status within 90 seconds"
printed | grep -q '^4: Starting Rpc Server\.\.$' || fail "the server's start line is missing"
printed | grep -q '^\$ fpctl status$' || fail "the status heading is missing"
printed | grep -q '^  option 257  *3$' || fail "option 257 is not 3"
printed | grep -q '^  option 256  *0$' || fail "option 256 is not 0"
printed | grep -q '^  unit data  *16 bytes$' || fail "the unit data length is not 16"
printed | grep -q '^(fpctl exit code 0\.)' || fail "fpctl status did not succeed"
[ "$(printed | grep -c '^\$ fpctl status$')" -eq 1 ] || fail "fpctl status ran more than once"

# Still serving after the status.
answer=$("$build/wine-run" "$build/bin/fpctl.exe" option get 257 2>&1 | tr -d '\r') || fail "a later fpctl failed: $answer"
[ "$answer" = "option 257: 3" ] || fail "a later fpctl printed: $answer"

/bin/kill -s INT -- "-$group" || fail "cannot send Ctrl+C"
tries=0
while /bin/kill -s 0 -- "-$group" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -gt 300 ] && fail "still running 30 seconds after Ctrl+C"
    sleep 0.1
done
group=
rm -f "$out"
echo "scripts/run.sh: status shown once, served on, ended by Ctrl+C"
