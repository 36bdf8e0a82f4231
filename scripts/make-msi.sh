#!/bin/sh
# Builds the Windows Installer package from an install layout with wixl.
# Usage: scripts/make-msi.sh BUILD LAYOUT OUTPUT.msi [VERSION]
# BUILD: the build tree (its custom action DLL, its version); LAYOUT: what
# `cmake --install BUILD --prefix LAYOUT` wrote; VERSION: the build's own
# (from its FpVersion.h) unless given. The manufacturer is FP_COMPANY_NAME
# from the build's cache, or Quelvarin.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1 layout=$2 output=$3 version=$4
if [ -z "$output" ]; then
    echo "usage: $0 BUILD LAYOUT OUTPUT.msi [VERSION]" >&2
    exit 2
fi
if [ -z "$version" ]; then
    version=$(sed -n 's/^#define FP_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/FpVersion.h")
fi
company=$(sed -n 's/^FP_COMPANY_NAME:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ -n "$company" ] || company=Quelvarin
actions="$build/installer/fpmsi_actions.dll"
for need in "$layout/fpservice.exe" "$actions"; do
    [ -f "$need" ] || { echo "$0: $need is missing" >&2; exit 1; }
done
output=$(realpath "$output")
actions=$(realpath "$actions")
# The custom action goes into the package without its debug information.
work=$(mktemp -d "${TMPDIR:-/tmp}/fpmsi-actions.XXXXXX")
trap 'rm -rf "$work"' EXIT
if command -v x86_64-w64-mingw32-strip >/dev/null; then
    x86_64-w64-mingw32-strip -o "$work/fpmsi_actions.dll" "$actions"
    actions="$work/fpmsi_actions.dll"
fi
# wixl finds the files of the package relative to the working folder only.
cd "$layout"
wixl --arch x64 -D Version="$version" -D Manufacturer="$company" \
    -D ActionsDll="$(realpath --relative-to=. "$actions")" \
    -o "$output" "$top/installer/fpmaint.wxs"
# wixl places RemoveExistingProducts after InstallFinalize and takes no other
# place: move it to right after InstallInitialize, so that an upgrade removes
# the older product (its service stopped and deleted, its files gone) before
# it installs the newer one.
msibuild "$output" -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1501 WHERE \`Action\` = 'RemoveExistingProducts'"
