#!/bin/sh
# Checks of the build's own structure, run by scripts/test.sh before the
# tests (README.md, "Architecture" and "Building for Windows"):
#  1. The project's targets depend one way: the library graph of the cross
#     build in $1 (every target, the tests' included) has no circle, no
#     target but test code (the product, the stand-ins, the benchmarks)
#     links test code, and nothing but the tests and the benchmarks links
#     the harness (harness/).
#  2. The Windows toolchain path configures and generates: FP_PLATFORM=windows
#     with clang-cl and lld-link standing in for Visual Studio's compiler and
#     linker (cmake/clang-cl-x86_64.cmake), against an empty Windows Kits
#     tree; it links the C run time statically, and its library graph has no
#     circle and is the one README.md shows.
#  3. The same with a multi-config generator: the driver package is one
#     folder in every configuration (scripts/check-multi-config.sh).
#  4. Every target builds with clang-14 and lld-14 as well, warnings as
#     errors (scripts/check-clang-build.sh).
# Nothing is compiled with the Windows toolchain here: no Windows headers or
# libraries exist on this machine.
# Usage: scripts/check-build.sh BUILD_DIR
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
graph="python3 -B $top/scripts/library-graph.py"

cmake --graphviz="$build/library-graph/targets.dot" "$build" >/dev/null
if ! $graph "$build/library-graph/targets.dot" >"$build/library-graph/targets.txt"; then
    cat "$build/library-graph/targets.txt"
    echo "check-build: the cross build's targets depend on each other in a circle" >&2
    exit 1
fi
if ! $graph "$build/library-graph/targets.dot" --folders "$build/library-graph/target-folders.txt"; then
    echo "check-build: a target of the cross build links test code or the harness, which it may not" >&2
    exit 1
fi

# An empty Windows Kits tree: the folders and file names the SDK and WDK
# paths are looked up by (cmake/FpWindowsKits.cmake), every file empty.
windows=$build/windows-configure
kits=$windows/windows-kits
rm -rf "$windows"
mkdir -p "$kits/Include/wdf/umdf/2.15" "$kits/Lib/wdf/umdf/x64/2.15"
: >"$kits/Include/wdf/umdf/2.15/wdf.h"
: >"$kits/Lib/wdf/umdf/x64/2.15/WdfDriverStubUm.lib"
if ! cmake -S "$top" -B "$windows/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/clang-cl-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DFP_PLATFORM=windows -DFP_WINDOWS_KITS_ROOT="$kits" \
        --graphviz="$windows/library-graph/targets.dot" >"$windows/configure.log" 2>&1; then
    cat "$windows/configure.log"
    echo "check-build: FP_PLATFORM=windows does not configure with clang-cl and lld-link" >&2
    exit 1
fi
# Every step the generated build would run has its inputs or a rule for them.
ninja -C "$windows/build" -n >/dev/null
# The run time: /MT in every C and C++ compile, /MD in none.
flags=$(awk '/^build / { compile = $0 ~ /: (C|CXX)_COMPILER__/ }
             compile && /^  FLAGS = / { print }' "$windows/build/build.ninja")
if [ -z "$flags" ] || printf '%s\n' "$flags" | grep -q -- '[-/]MDd\?\( \|$\)' ||
    printf '%s\n' "$flags" | grep -v -q -- '[-/]MT\( \|$\)'; then
    printf '%s\n' "$flags" | sort | uniq -c
    echo "check-build: the Windows build does not link the C run time statically (/MT) everywhere" >&2
    exit 1
fi
if ! $graph "$windows/library-graph/targets.dot" --readme "$top/README.md"; then
    echo "check-build: the deliverables' library graph (FP_PLATFORM=windows) is not as README.md shows it" >&2
    exit 1
fi

# 3. A multi-config generator (Ninja Multi-Config, as Visual Studio's) puts
#    the driver's DLL into the one package folder with its INF, in every
#    configuration, not into a folder per configuration.
sh "$top/scripts/check-multi-config.sh" "$windows" "$kits"
# 4. The second toolchain, clang-14 and lld-14, builds every target.
sh "$top/scripts/check-clang-build.sh" "$build"
