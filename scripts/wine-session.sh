# Sourced by test.sh, run.sh and bench.sh, in their shell (which sets the
# shell's options): builds the tree in $build and starts a persistent
# wineserver for the build's own prefix, with the prefix's services already
# running. Expects $top and $build. Sets first_wine_session to 1 when no
# other session used the prefix (the server was started here), else empty.
"$top/scripts/build.sh"
export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
"$top/scripts/wine-prefix.sh" "$WINEPREFIX" "$build/standins" "$WINEPREFIX.template"

# Sessions of one build tree (a second test.sh, the main job) share the
# prefix's wineserver, and a wine process dies at once, without a word, when
# that server ends under it. So each session holds a lock of its own (fd 9)
# for as long as it lasts, and the wineserver is ended only by a session that
# finds no other alive: the last one to leave, or the first to come, which
# ends a server left over without a session (a short-lived one would end by
# itself between two tests and take the next to start with it). fd 8 keeps
# two sessions from doing this at once. Processes started here get neither
# descriptor, or they would keep a session alive after it has ended.
. "$top/scripts/wine-prefix-sessions.sh"
mkdir -p "$prefix_sessions"
exec 8>"$WINEPREFIX.session-lock"
flock -x 8
exec 9>"$prefix_sessions/$$"
flock -x 9
# wine-run, run inside this session, leaves the server to it.
export FP_WINE_SESSION="$WINEPREFIX"

other_wine_sessions() { prefix_used_by_other_than "$$"; }

# Ends the prefix's wineserver unless another session still uses it.
end_wine_session() {
    flock -x 8
    if ! other_wine_sessions; then
        wineserver -k 2>/dev/null || true
    fi
    rm -f "$prefix_sessions/$$"
    flock -u 8
}

first_wine_session=
if ! other_wine_sessions; then
    first_wine_session=1
    wineserver -k 2>/dev/null || true
fi
# A persistent wineserver makes each test start in a fraction of a second.
wineserver -p 8>&- 9>&- 2>/dev/null || true  # another session's is running
# Start the prefix's own services (rpcss, services.exe, ...) now, detached from
# any pipe: started by a test they would hold CTest's output pipe open.
wine wineboot </dev/null >/dev/null 2>&1 8>&- 9>&-
flock -u 8
