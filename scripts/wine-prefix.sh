#!/bin/sh
# Creates the build's Wine prefix on first use. Safe to call from parallel
# test processes: the first one creates it under a lock, the others wait.
# Usage: wine-prefix.sh PREFIX [STANDINS]
# STANDINS: the build's stand-ins for system DLLs (winbio.dll, wbemsim.dll),
# copied into the prefix's system32, where Windows keeps its own; each build
# refreshes them there (cmake/FpStandIns.cmake).
prefix="$1"
standins="$2"
[ -f "$prefix/.fp-ready" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.fp-ready" ] && exit 0
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1 || { echo "wineboot failed for $prefix" >&2; exit 1; }
wineserver -w
if [ -n "$standins" ]; then
    for dll in "$standins"/*.dll; do
        [ -f "$dll" ] || continue  # none built yet: the build copies them
        cp "$dll" "$prefix/drive_c/windows/system32/" || exit 1
    done
fi
touch "$prefix/.fp-ready"
