#!/bin/sh
# Builds the tree and makes what a user downloads, named with the product
# version (project(VERSION) in CMakeLists.txt):
#   <build>/package/fpmaint-<version>-x64.zip  the install layout in a folder
#                                                of the same name
#   <build>/package/fpmaint-<version>-x64.msi  the Windows Installer package
# Both hold what `cmake --install` lays out (stripped of debug information),
# nothing else.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
version=$(sed -n 's/^#define FP_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/FpVersion.h")
name="fpmaint-$version-x64"
out="$build/package"
layout="$out/layout/$name"
rm -rf "$out"
mkdir -p "$out/layout"
cmake --install "$build" --prefix "$layout" --strip >/dev/null
(cd "$out/layout" && zip -qr -X "$out/$name.zip" "$name")
"$top/scripts/make-msi.sh" "$build" "$layout" "$out/$name.msi"
echo "$out/$name.zip"
echo "$out/$name.msi"
