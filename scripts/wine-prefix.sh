#!/bin/sh
# Creates the build's Wine prefix on first use. Safe to call from parallel
# test processes: the first one creates it under a lock, the others wait.
prefix="$1"
[ -f "$prefix/.fp-ready" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.fp-ready" ] && exit 0
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1 || { echo "wineboot failed for $prefix" >&2; exit 1; }
wineserver -w
touch "$prefix/.fp-ready"
