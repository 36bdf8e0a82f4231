#!/bin/sh
# fpcompanion.inf's DriverVer is stamped at build time (StampInf.cmake): the
# date of the build with the binaries' version, so that a driver built on a
# later day ranks as newer. The build tree's INF carries the day its DLL was
# linked; the script stamps another day's date when the clock says so
# (SOURCE_DATE_EPOCH stands for the clock), and leaves an unchanged INF
# untouched.
# Usage: stamp_inf_test.sh SOURCE BUILD_PACKAGE_DIR VERSION
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1 package=$2 version=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fpstampinf.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
driver_ver() { sed -n 's/^DriverVer *= *\(.*\)$/\1/p' "$1" | tr -d '\r'; }

# The build's INF: the UTC day on which its DLL was linked.
linked=$(date -u -r "$package/fpcompanion.dll" +%m/%d/%Y)
[ "$(driver_ver "$package/fpcompanion.inf")" = "$linked,$version" ] ||
    fail "the build's DriverVer is '$(driver_ver "$package/fpcompanion.inf")', not $linked,$version (the day of the link)"

stamp() {  # EPOCH OUTPUT
    SOURCE_DATE_EPOCH=$1 cmake -DTEMPLATE="$top/driver/fpcompanion.inf.in" -DOUTPUT="$2" \
        -DVERSION="$version" -DCOMPANY=Quelvarin -P "$top/driver/StampInf.cmake" || fail "StampInf.cmake failed"
}
# 2027-01-04 and 2027-01-05, 12:00 UTC; 2027-02-01 00:30 UTC.
stamp 1799064000 "$scratch/a.inf"
stamp 1799150400 "$scratch/b.inf"
stamp 1801441800 "$scratch/c.inf"
[ "$(driver_ver "$scratch/a.inf")" = "01/04/2027,$version" ] || fail "a build on 2027-01-04 says $(driver_ver "$scratch/a.inf")"
[ "$(driver_ver "$scratch/b.inf")" = "01/05/2027,$version" ] || fail "a build a day later says $(driver_ver "$scratch/b.inf")"
[ "$(driver_ver "$scratch/c.inf")" = "02/01/2027,$version" ] || fail "a build on 2027-02-01 says $(driver_ver "$scratch/c.inf")"
# Stamped again the same day, the file is not rewritten.
touch -d '2000-01-01' "$scratch/b.inf"
stamp 1799150400 "$scratch/b.inf"
[ "$(date -u -r "$scratch/b.inf" +%Y)" = 2000 ] || fail "an unchanged INF was rewritten"
# A version that is not w.x.y.z is refused.
if SOURCE_DATE_EPOCH=1799150400 cmake -DTEMPLATE="$top/driver/fpcompanion.inf.in" -DOUTPUT="$scratch/d.inf" \
        -DVERSION=1.0 -DCOMPANY=Quelvarin -P "$top/driver/StampInf.cmake" >/dev/null 2>&1; then
    fail "StampInf.cmake took the version 1.0"
fi

[ "$failures" -eq 0 ] && echo "DriverVer carries the day of the build and the version $version"
exit "$failures"
