#!/bin/sh
# The FP_PLATFORM=windows build configured with a multi-config generator
# (Ninja Multi-Config; Visual Studio's generators are multi-config too): in
# every configuration fpcompanion.dll is built into driver-package/, the
# folder that holds its INF and tmf/, where inf2cat and pnputil expect the
# whole package.
# Usage: scripts/check-multi-config.sh WORK_DIR WINDOWS_KITS_ROOT
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
work=$1/multi-config
kits=$2
rm -rf "$work"
mkdir -p "$work"
if ! cmake -S "$top" -B "$work" -G "Ninja Multi-Config" \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/clang-cl-x86_64.cmake" \
        -DFP_PLATFORM=windows -DFP_WINDOWS_KITS_ROOT="$kits" >"$work.log" 2>&1; then
    cat "$work.log"
    echo "check-multi-config: FP_PLATFORM=windows does not configure with Ninja Multi-Config" >&2
    exit 1
fi
configs=0
for file in "$work"/build-*.ninja; do
    config=${file##*/build-}
    config=${config%.ninja}
    configs=$((configs + 1))
    if ! grep -qx 'build fpcompanion.dll: phony driver-package/fpcompanion.dll' "$file"; then
        grep '^build fpcompanion.dll: ' "$file" >&2 || true
        echo "check-multi-config: the $config configuration builds fpcompanion.dll outside driver-package/" >&2
        exit 1
    fi
    # The link writes the DLL and, after it, stamps the INF beside it.
    if ! grep -q '^build driver-package/fpcompanion\.dll .* driver-package/fpcompanion\.inf[ :]' \
            "$work/CMakeFiles/impl-$config.ninja"; then
        echo "check-multi-config: the $config configuration stamps no driver-package/fpcompanion.inf" >&2
        exit 1
    fi
done
[ "$configs" -gt 1 ] || { echo "check-multi-config: no configurations generated in $work" >&2; exit 1; }
