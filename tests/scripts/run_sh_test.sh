#!/bin/sh
# The README's main command end to end: sh scripts/run.sh shows fpctl status
# once the service answers, goes on serving, and ends on Ctrl+C (SIGINT to
# its process group, as a terminal sends it). After Ctrl+C the prefix's
# wineserver is ended by the last session that uses it: kept while another
# session (a test run) holds the prefix, ended when run.sh was the only one.
# The second half needs a prefix that no test run shares: its own, under
# BUILD_DIR/run_sh_test, with the same programs (the build is not what it
# is about: its build step is a no-op there).
# Usage: run_sh_test.sh SOURCE_DIR BUILD_DIR
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1
build=$2
out=$(mktemp)
group=
holder=
private=$build/run_sh_test
private_top=$private/top
private_build=$private_top/build
hold=$private/hold

# Ends whatever of this test still runs, bounded: the next test must not meet
# a server of ours on the endpoint.
clean_up() {
    for g in $group $holder; do
        /bin/kill -s KILL -- "-$g" 2>/dev/null
        tries=0
        while /bin/kill -s 0 -- "-$g" 2>/dev/null && [ "$tries" -lt 100 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
    done
    rm -f "$hold"
    # Only the private prefix's server: the shared one belongs to the test run.
    [ -d "$private_build/wineprefix" ] && WINEPREFIX=$private_build/wineprefix wineserver -k 2>/dev/null
    rm -f "$out"
}
fail() {
    echo "FAIL: $1"
    echo "--- scripts/run.sh printed:"
    printed
    if [ -s "$private/holder.out" ]; then
        echo "--- the other session printed:"
        tr -d '\r' <"$private/holder.out"
    fi
    clean_up
    exit 1
}
# Lines as printed, without the CR that Windows programs put before LF.
printed() { tr -d '\r' <"$out"; }
# Waits up to $2 tenths of a second for a line matching $1, while run.sh
# runs.
wait_for_line() {
    tries=0
    until printed | grep -q "$1"; do
        tries=$((tries + 1))
        [ "$tries" -gt "$2" ] && return 1
        /bin/kill -s 0 -- "-$group" 2>/dev/null || return 1
        sleep 0.1
    done
}

. "$(dirname "$0")/prefix_server.sh"

# Whether a session other than run.sh's holds the build tree $1's prefix.
other_session_holds() {
    for session in "$1"/wineprefix.sessions/*; do
        [ -e "$session" ] || continue
        flock -n -x "$session" true || return 0
    done
    return 1
}

# Starts scripts/run.sh of tree $1 (build tree $2) in a session and process
# group of its own, as a terminal gives a command; its leader names the
# group (setsid may have forked to get it).
start_run_sh() {
    : >"$out"
    leader=$(mktemp)
    FP_BUILD_DIR=$2 setsid sh -c 'echo $$ >"$1"; exec sh "$2/scripts/run.sh"' sh "$leader" "$1" \
        >"$out" 2>&1 </dev/null &
    tries=0
    until [ -s "$leader" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 100 ] && fail "scripts/run.sh did not start"
        sleep 0.1
    done
    group=$(cat "$leader")
    rm -f "$leader"
    wait_for_line '^Ctrl+C ends it\.$' 900 || fail "no fpctl status within 90 seconds, or scripts/run.sh ended"
}

# Waits up to 30 seconds for every process of group $1 to end; else fails
# with $2.
wait_for_group_end() {
    tries=0
    while /bin/kill -s 0 -- "-$1" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -gt 300 ] && fail "$2"
        sleep 0.1
    done
}

# Ctrl+C, and every process of the group gone.
interrupt_run_sh() {
    /bin/kill -s INT -- "-$group" || fail "cannot send Ctrl+C"
    wait_for_group_end "$group" "still running 30 seconds after Ctrl+C"
    group=
}

# 1. The tree as it is, in the test run's own prefix.
start_run_sh "$top" "$build"
printed | grep -q '^4: Starting Rpc Server\.\.$' || fail "the server's start line is missing"
printed | grep -q '^\$ fpctl status$' || fail "the status heading is missing"
printed | grep -q '^  option 257  *3$' || fail "option 257 is not 3"
printed | grep -q '^  option 256  *0$' || fail "option 256 is not 0"
printed | grep -q '^  unit data  *16 bytes, as the unit declares$' || fail "the unit data length is not 16"
printed | grep -q '^(fpctl exit code 0\.)' || fail "fpctl status did not succeed"
[ "$(printed | grep -c '^\$ fpctl status$')" -eq 1 ] || fail "fpctl status ran more than once"
# Beside status, doctor: under Wine nothing registers KorHsaService or the
# Windows Biometric Service and there is no firmware settings class, so its
# worst finding is a problem; the session through the console server is not.
printed | grep -q '^\$ fpctl doctor$' || fail "the doctor heading is missing"
printed | grep -q '^The unit through the service: ok$' || fail "doctor did not reach the unit through the service"
printed | grep -q '^Worst finding: problem (exit code 19)\.$' || fail "doctor's worst finding is missing"
printed | grep -q '^(fpctl doctor exit code 19\.)' || fail "fpctl doctor's exit code is not shown"

# Still serving after the status.
answer=$("$build/wine-run" "$build/bin/fpctl.exe" option get 257 2>&1 | tr -d '\r') || fail "a later fpctl failed: $answer"
[ "$answer" = "option 257: 3" ] || fail "a later fpctl printed: $answer"

interrupt_run_sh
if other_session_holds "$build"; then
    prefix_server_runs "$build/wineprefix" || fail "Ctrl+C ended the wineserver of a prefix that another session uses"
    shared="kept the test run's wineserver"
else
    shared="(no other session held the prefix)"
fi

# 2. The same scripts and programs in a prefix of this test's own.
mkdir -p "$private_top/scripts" "$private_build"
for script in run.sh wine-session.sh wine-prefix-sessions.sh wine-prefix.sh ensure-deps.sh; do
    ln -sfn "$top/scripts/$script" "$private_top/scripts/$script"
done
printf '#!/bin/sh\n# The tree is built already.\nexit 0\n' >"$private_top/scripts/build.sh"
chmod +x "$private_top/scripts/build.sh"
for entry in "$build"/* "$build"/.[!.]*; do
    case ${entry##*/} in
    run_sh_test | wineprefix* | wine-run | '.[!.]*') continue ;;
    esac
    ln -sfn "$entry" "$private_build/${entry##*/}"
done
sed "s|=\"$build/wineprefix\"|=\"$private_build/wineprefix\"|" "$build/wine-run" >"$private_build/wine-run"
chmod +x "$private_build/wine-run"
grep -q "$private_build/wineprefix" "$private_build/wine-run" || fail "cannot point wine-run at the test's prefix"

# 2a. Another session holds the prefix, as a test run does: run.sh leaves
# its wineserver running after Ctrl+C; the other session, last to leave,
# ends it.
touch "$hold"
setsid sh -c 'echo "leader $$"; top=$1 build=$2; . "$top/scripts/wine-session.sh"; echo holding
              while [ -e "$3" ]; do sleep 0.1; done; end_wine_session; echo left' \
    sh "$private_top" "$private_build" "$hold" >"$private/holder.out" 2>&1 </dev/null &
tries=0
until grep -q '^holding$' "$private/holder.out" 2>/dev/null; do
    [ -z "$holder" ] && holder=$(sed -n 's/^leader //p' "$private/holder.out" 2>/dev/null)
    tries=$((tries + 1))
    # The first run creates the prefix (wineboot), slow on a loaded machine.
    [ "$tries" -gt 1800 ] && fail "the other session did not start within 180 seconds"
    sleep 0.1
done
[ -n "$holder" ] || holder=$(sed -n 's/^leader //p' "$private/holder.out")
start_run_sh "$private_top" "$private_build"
printed | grep -q '^(fpctl exit code 0\.)' || fail "fpctl status did not succeed in the test's prefix"
interrupt_run_sh
prefix_server_runs "$private_build/wineprefix" || fail "Ctrl+C ended the wineserver while another session held the prefix"
rm -f "$hold"
wait_for_group_end "$holder" "the other session did not end"
holder=
grep -q '^left$' "$private/holder.out" || fail "the other session did not end its session"
! prefix_server_runs "$private_build/wineprefix" || fail "the last session to leave did not end the wineserver"

# 2b. run.sh alone: after Ctrl+C no wineserver is left for the prefix.
start_run_sh "$private_top" "$private_build"
printed | grep -q '^(fpctl exit code 0\.)' || fail "fpctl status did not succeed alone in the test's prefix"
interrupt_run_sh
prefix_server_ends "$private_build/wineprefix" || fail "Ctrl+C left the wineserver running with no other session"

clean_up
echo "scripts/run.sh: status shown once, served on, ended by Ctrl+C; $shared;" \
    "in a prefix of its own: kept the wineserver for another session, ended it when alone"
