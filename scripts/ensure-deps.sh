#!/bin/sh
# Installs what the build and the tests need on a Debian machine, once.
# Quiet when everything is in place.
set -eu
need=""
have() { command -v "$1" >/dev/null 2>&1; }
have x86_64-w64-mingw32-g++-posix || need="$need g++-mingw-w64-x86-64"
have x86_64-w64-mingw32-widl      || need="$need mingw-w64-tools"
have widl-stable                  || need="$need wine64-tools"
have wine                         || need="$need wine"
[ -x /usr/lib/wine/wine64 ]       || need="$need wine64"
have cmake                        || need="$need cmake"
have ninja                        || need="$need ninja-build"
have flock                        || need="$need util-linux"
[ -x /usr/bin/python3 ]           || need="$need python3"  # the benchmark report, the library graph check
# The Windows toolchain's configure (scripts/check-build.sh): clang-cl, the
# MSVC-style compiler driver of clang-14, is in clang-tools-14 on Debian 12;
# llvm-lib, llvm-rc and llvm-mt are in llvm-14.
have clang-cl-14                  || need="$need clang-14 clang-tools-14"
have lld-link-14                  || need="$need lld-14"
have llvm-lib-14 && have llvm-rc-14 && have llvm-mt-14 || need="$need llvm-14"
# The second toolchain's build (scripts/check-clang-build.sh): clang++-14
# for the mingw-w64 target, linked by ld.lld-14.
have clang++-14                   || need="$need clang-14"
have ld.lld-14                    || need="$need lld-14"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
# The installer package (scripts/make-msi.sh) and the archive (scripts/package.sh).
have wixl                         || need="$need wixl"
have msibuild                     || need="$need msitools"
have zip                          || need="$need zip"
# make-msi.sh reads the binaries' version resources; the package test finds
# the service's process.
have x86_64-w64-mingw32-windres   || need="$need binutils-mingw-w64-x86-64"
have pgrep                        || need="$need procps"
[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages:$need (run as root to install them)" >&2
    exit 1
fi
echo "installing:$need"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $need >/dev/null
