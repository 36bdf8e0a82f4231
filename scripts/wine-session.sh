# Sourced by test.sh and run.sh: builds the tree in $build and starts a
# persistent wineserver for the build's own prefix, with the prefix's
# services already running. Expects $top and $build.
"$top/scripts/build.sh"
export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
"$top/scripts/wine-prefix.sh" "$WINEPREFIX"
# A persistent wineserver makes each test start in a fraction of a second.
wineserver -p 2>/dev/null || true  # one may already be running
# Start the prefix's own services (rpcss, services.exe, ...) now, detached from
# any pipe: started by a test they would hold CTest's output pipe open.
wine wineboot </dev/null >/dev/null 2>&1
