#!/bin/sh
# What a test run takes away before its tests start (scripts/wine-pool.sh's
# reset_wine_prefix, run by scripts/test.sh on every prefix of its pool and
# on the build's own): in a scratch copy of the build's template prefix, the
# simulated unit's Script and Journal values and the driver's Sso value, as
# a test killed half-way leaves them, are gone afterwards, each named; the
# key's other values stay; a clean prefix is left as it is, with nothing
# said.
# Usage: prefix_reset_test.sh SOURCE_DIR BUILD_DIR
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1
build=$2
work=$(mktemp -d)
prefix=$work/prefix
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $1"
    [ -s "$work/out" ] && tr -d '\r' <"$work/out"
    exit 1
}
sim='HKLM\SOFTWARE\FingerprintMaintenance\WinBioSim'
sso='HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\WUDF\Services\TvkFPR\Parameters'
# Whether value $2 of key $1 is there (64-bit view).
has_value() { wine reg.exe query "$1" /v "$2" /reg:64 >/dev/null 2>&1 </dev/null; }
add_value() { wine reg.exe add "$1" /v "$2" /d "$3" /f /reg:64 >/dev/null 2>&1 </dev/null || fail "cannot set $1\\$2"; }

sh "$top/scripts/wine-prefix.sh" "$prefix" "" "$build/wineprefix.template" || fail "no scratch prefix"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1
. "$top/scripts/wine-pool.sh"

add_value "$sim" Script 'C:\left\script.txt'
add_value "$sim" Journal 'C:\left\journal.txt'
add_value "$sim" Kept yes
add_value "$sso" Sso 1
reset_wine_prefix "$prefix" >"$work/out" 2>&1 || fail "reset_wine_prefix failed"
for value in "$sim Script" "$sim Journal" "$sso Sso"; do
    key=${value% *} name=${value##* }
    ! has_value "$key" "$name" || fail "$key\\$name is still there"
    tr -d '\r' <"$work/out" | grep -qF "deleted $key\\$name, left by an earlier test" ||
        fail "the reset did not name $key\\$name"
done
has_value "$sim" Kept || fail "the reset took away a value it does not own"

reset_wine_prefix "$prefix" >"$work/out" 2>&1 || fail "reset_wine_prefix failed on a clean prefix"
[ ! -s "$work/out" ] || fail "the reset of a clean prefix said something"
echo "a test run's reset took away Script, Journal and Sso, naming each, and left the rest"
