# Sourced by test.sh, in its shell (which sets the shell's options), after
# wine-session.sh: the pool of Wine prefixes in which the tests that use what
# is global to a prefix (the service's fixed endpoint, the SCM, HKLM values)
# run in parallel, each alone in one (cmake/FpTesting.cmake). Every prefix
# has a wineserver of its own, so endpoints, an endpoint mapper, an SCM and a
# registry of its own. Prefix N is $WINEPREFIX.pool/N, a copy of the build's
# template prefix made on first use (scripts/wine-prefix.sh), kept from run
# to run. A test run starts a persistent wineserver and the services for
# each, takes away what a test killed half-way can have left in it, gives
# CTest the resource file that names the prefixes, and ends their servers
# when it ends. One test run at a time uses a build tree's pool: a second
# waits for the first (fd 7). Expects $top, $build and WINEPREFIX (the
# build's prefix).
. "$build/wineprefix-pool.sh"
wine_pool=$WINEPREFIX.pool
wine_pool_size=0
# More prefixes than this cost memory and disk (about 0.7 GB each) for
# little: the longest tests set the run's length by then.
wine_pool_most=8

# Takes away what a killed test can leave in the prefix $1 (fp_prefix_reset
# says what); its wineserver runs.
reset_wine_prefix() {
    WINEPREFIX=$1 wine "$build/bin/fp_prefix_reset.exe" </dev/null 8>&- 9>&- 7>&-
}

# Prefix $1 of the pool made if missing, its stand-ins those of this build
# (put there as every build puts them in the build's prefix),
# its wineserver and services started, its leftovers taken away.
start_pool_prefix() {
    prefix=$wine_pool/$1
    sh "$top/scripts/wine-prefix.sh" "$prefix" "$build/standins" "$WINEPREFIX.template" 7>&- 8>&- 9>&-
    for dll in "$build/standins"/*.dll; do
        [ -f "$dll" ] || continue
        cmp -s "$dll" "$prefix/drive_c/windows/system32/${dll##*/}" && continue
        cmake -DDLL="$dll" -DPREFIX="$prefix" -P "$top/cmake/FpRefreshStandIn.cmake" 7>&- 8>&- 9>&-
    done
    # A server left by a run that was killed: this run owns the pool now.
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1 7>&- 8>&- 9>&- || true  # 2: the old one still ends
    WINEPREFIX=$prefix wine wineboot </dev/null >/dev/null 2>&1 7>&- 8>&- 9>&-
    reset_wine_prefix "$prefix"
}

# start_wine_pool SIZE RESOURCE_FILE: SIZE prefixes (at most wine_pool_most),
# started side by side; the resource file for CTest written to RESOURCE_FILE.
start_wine_pool() {
    exec 7>"$wine_pool.lock"
    if ! flock -n -x 7; then
        echo "waiting for the other test run of $build to end: it uses the pool of Wine prefixes"
        flock -x 7
    fi
    wine_pool_size=$1
    [ "$wine_pool_size" -gt "$wine_pool_most" ] && wine_pool_size=$wine_pool_most
    mkdir -p "$wine_pool"
    slots=
    pids=
    n=1
    while [ "$n" -le "$wine_pool_size" ]; do
        start_pool_prefix "$n" >"$wine_pool/$n.start" 2>&1 &
        pids="$pids $!"
        slots="$slots${slots:+,}{\"id\":\"$n\",\"slots\":1}"
        n=$((n + 1))
    done
    failed=
    for pid in $pids; do
        wait "$pid" || failed=1
    done
    n=1
    while [ "$n" -le "$wine_pool_size" ]; do
        # What a prefix's start printed: what it took away, or why it failed.
        sed "s|^|wine prefix $n: |" "$wine_pool/$n.start"
        n=$((n + 1))
    done
    if [ -n "$failed" ]; then
        echo "the pool of Wine prefixes did not start" >&2
        return 1
    fi
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"%s": [%s]}]}\n' \
        "$fp_prefix_resource" "$slots" >"$2"
    export "$fp_prefix_pool_env=$wine_pool_size"
}

# Ends every wineserver of the pool, and with it every Wine process there.
end_wine_pool() {
    n=1
    while [ "$n" -le "$wine_pool_size" ]; do
        WINEPREFIX=$wine_pool/$n wineserver -k 2>/dev/null || true
        n=$((n + 1))
    done
    exec 7>&-
}
