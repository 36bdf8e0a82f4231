# Sourced by wine-run, in its shell (which sets the shell's options): its
# hold on the persistent wineserver of the prefix $WINEPREFIX, for programs
# started one at a time outside a session of test.sh, run.sh or bench.sh.
# Expects $fp_scripts, this folder.
#
# The hold is the file "wine-run" among the prefix's sessions, locked by a
# holder process that waits for the wineserver to end (wineserver -w): the
# hold lasts exactly as long as the server, a session of the scripts sees it
# and leaves the server running when it ends, and "wine-run --end" ends it.
# The holder runs in a session of its own, on no terminal and no pipe of
# the caller's, so that $(wine-run ...) still returns.
. "$fp_scripts/wine-prefix-sessions.sh"
wine_run_hold="$prefix_sessions/wine-run"

wine_run_holds() { [ -e "$wine_run_hold" ] && ! flock -n -x "$wine_run_hold" true; }

# A persistent wineserver for the prefix (one that runs already is kept) and
# the hold on it.
hold_wine_prefix() {
    wine_run_holds && return 0
    mkdir -p "$prefix_sessions"
    exec 8>"$WINEPREFIX.session-lock"
    flock -x 8
    if ! wine_run_holds; then
        wineserver -p 8>&- </dev/null >/dev/null 2>&1 || true  # returns 2 when one runs
        # The prefix's own services (services.exe, rpcss, plugplay) live as
        # long as the server and keep the streams of the process that started
        # them: started here, detached, and not by the caller's program, whose
        # output may be a pipe (wine-run x 2>&1 | tail) that would then never
        # end.
        wine wineboot 8>&- </dev/null >/dev/null 2>&1 || true
        setsid sh -c 'exec 9>"$1" && flock -x 9 && echo $$ >&9 && exec wineserver -w' sh "$wine_run_hold" \
            8>&- </dev/null >/dev/null 2>&1 &
        tries=0
        until wine_run_holds || [ "$tries" -ge 50 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
    fi
    flock -u 8
    exec 8>&-
}

# wine-run --end: the hold goes, and the server with it unless a session of
# the scripts still uses the prefix; that session ends it when it leaves.
end_wine_run_hold() {
    [ -d "$prefix_sessions" ] || { echo "wine-run: no wineserver of this build's prefix to end"; return 0; }
    exec 8>"$WINEPREFIX.session-lock"
    flock -x 8
    if wine_run_holds; then
        kill "$(cat "$wine_run_hold")" 2>/dev/null || true  # gone meanwhile
    fi
    rm -f "$wine_run_hold"
    if prefix_used_by_other_than wine-run; then
        echo "wine-run: a session of scripts/test.sh, run.sh or bench.sh still uses the prefix;" \
            "its wineserver stays until that session ends"
    else
        wineserver -k 8>&- 2>/dev/null || true  # none ran
        echo "wine-run: ended the wineserver of $WINEPREFIX and every Wine process in it"
    fi
    flock -u 8
    exec 8>&-
}
