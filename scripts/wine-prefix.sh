#!/bin/sh
# Creates a Wine prefix on first use. Safe to call from parallel test
# processes: the first one creates it under a lock, the others wait.
# Usage: wine-prefix.sh PREFIX [STANDINS [TEMPLATE]]
# STANDINS: the build's stand-ins for system DLLs (winbio.dll, wbemsim.dll),
# copied into the prefix's system32, where Windows keeps its own; each build
# refreshes them there (cmake/FpStandIns.cmake).
# TEMPLATE: a prefix booted once (wineboot -i, 10 to 15 s) and never run
# since, created here when missing; PREFIX is then a copy of it (under a
# second), in the state of a new prefix. The copy is made beside PREFIX and
# renamed into place, so that a prefix is either whole or absent.
set -eu
prefix=$1
standins=${2:-}
template=${3:-}
[ -f "$prefix/.fp-ready" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.fp-ready" ] && exit 0
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A copy or a boot that fails part-way (a full disk) is taken away at once,
# not left holding its 0.7 GB until the next start.
trap 'rm -rf "$prefix.new"' EXIT
if [ -n "$template" ]; then
    sh "$0" "$template" 9>&-
    rm -rf "$prefix.new"
    cp -a "$template" "$prefix.new"
    rm -f "$prefix.new/.fp-ready"
else
    rm -rf "$prefix.new"
    WINEPREFIX="$prefix.new" wineboot -i >/dev/null 2>&1 9>&- || { echo "wineboot failed for $prefix" >&2; exit 1; }
    WINEPREFIX="$prefix.new" wineserver -w 9>&-
    # wineboot can end well on a full disk with the registry never written:
    # such a prefix is no prefix, and marked ready it would be copied into
    # every prefix of the pool.
    for hive in system.reg user.reg; do
        [ -s "$prefix.new/$hive" ] || { echo "wineboot left no $hive in $prefix" >&2; exit 1; }
    done
fi
if [ -n "$standins" ]; then
    for dll in "$standins"/*.dll; do
        [ -f "$dll" ] || continue  # none built yet: the build copies them
        cp "$dll" "$prefix.new/drive_c/windows/system32/"
    done
fi
touch "$prefix.new/.fp-ready"
# A prefix left half made by an earlier start (killed during wineboot).
rm -rf "$prefix"
mv "$prefix.new" "$prefix"
