#!/bin/sh
# What ships: `cmake --install` into a scratch folder lays out exactly the
# files of the table below; every shipped binary imports Windows system DLLs
# only, none of which lies in the package; and the build's program folder
# holds no stand-in for a system DLL, which lie in the prefix's system32, and
# no part of the test build's driver package, which lies in driver-testbuild/.
# Usage: install_test.sh SOURCE BUILD
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1 build=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fpship.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

# The default install: the product, its contract, its docs and notices.
ship_set='THIRD-PARTY-NOTICES.txt
docs/client-guide.md
docs/operations.md
docs/security.md
fpctl.exe
fpservice.exe
rpc/HsaKorRpc.acf
rpc/HsaKorRpc.idl'
# Asked for by name only: the mingw-w64 build's driver package, a test build.
driver_testbuild_set='driver-testbuild/README.txt
driver-testbuild/fpcompanion.dll
driver-testbuild/fpcompanion.inf
driver-testbuild/tmf/2fc879e5-95f5-3269-cf06-41514c9dde91.tmf
driver-testbuild/tmf/c01937c9-192c-3044-6060-21c80f30cedf.tmf'
# Every DLL a shipped binary may import: Windows' own, in System32.
system_dlls='advapi32.dll
bcrypt.dll
kernel32.dll
msi.dll
msvcrt.dll
ntdll.dll
ole32.dll
oleaut32.dll
rpcrt4.dll
version.dll
winbio.dll'
# The stand-ins for system DLLs that the build makes for the tests.
stand_ins='wbemsim.dll
winbio.dll'

files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

check_layout() {  # NAME FOLDER EXPECTED
    actual=$(files_in "$2")
    if [ "$actual" != "$3" ]; then
        fail "$1 lays out other files than its table (- table, + installed):"
        printf '%s\n' "$3" >"$scratch/expected"
        printf '%s\n' "$actual" >"$scratch/actual"
        diff "$scratch/expected" "$scratch/actual" | grep '^[<>]' | sed 's/^</  -/; s/^>/  +/'
    fi
}

# The DLL names in a PE file's import directory, lower case.
imports_of() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | LC_ALL=C sort -u
}

check_imports() {  # BINARY PACKAGE-FOLDER
    imports=$(imports_of "$1")
    [ -n "$imports" ] || fail "$(basename "$1"): no import table found"
    for dll in $imports; do
        printf '%s\n' "$system_dlls" | grep -qx "$dll" ||
            fail "$(basename "$1") imports $dll, which is not a Windows system DLL"
        if [ -n "$(find "$2" -iname "$dll")" ]; then
            fail "$(basename "$1") imports $dll, and the package holds a $dll"
        fi
    done
}

cmake --install "$build" --prefix "$scratch/default" >/dev/null || fail "cmake --install failed"
check_layout "cmake --install" "$scratch/default" "$ship_set"
cmake --install "$build" --prefix "$scratch/driver" --component driver_testbuild >/dev/null ||
    fail "cmake --install --component driver_testbuild failed"
check_layout "the driver_testbuild component" "$scratch/driver" "$driver_testbuild_set"
grep -q '^TEST BUILD' "$scratch/driver/driver-testbuild/README.txt" 2>/dev/null ||
    fail "driver-testbuild/README.txt does not begin with TEST BUILD"

# The docs that ship speak of what ships: no path into the source or build
# tree, no command run through the build's Wine wrapper, no source file but
# the client guide's own example, the stubs it generates and the system
# headers it includes.
# PATTERN WHAT
unshipped='build/ a path into the build tree
wine-run the build'"'"'s Wine wrapper
\.\./README the source tree'"'"'s README
[A-Za-z]*\.cpp a source file
[A-Za-z]*\.h\b a header
platform/ the source tree'"'"'s stand-ins'
# What the docs may name: the client guide's whole client and its stubs.
docs_may_name='<[a-z]+\.h>|hsakor_client\.cpp|HsaKorRpc(_c)?\.h\b|HsaKorRpc_c\.c'
printf '%s\n' "$unshipped" >"$scratch/unshipped"
while read -r pattern what; do
    for doc in "$scratch/default/docs"/*.md; do
        # The allowed names taken out first: a line may name both kinds.
        grep -nE "$pattern" "$doc" | sed -E "s/$docs_may_name//g" | grep -E "$pattern" >"$scratch/hits"
        if [ -s "$scratch/hits" ]; then
            fail "docs/$(basename "$doc") names $what:"
            sed 's/^/  /' "$scratch/hits"
        fi
    done
done <"$scratch/unshipped"

for binary in "$scratch/default"/*.exe; do
    check_imports "$binary" "$scratch/default"
done
check_imports "$scratch/driver/driver-testbuild/fpcompanion.dll" "$scratch/driver"
# Not installed, but inside the installer package, where it runs.
check_imports "$build/installer/fpmsi_actions.dll" "$scratch/default"

# A copy of the program folder would load a stand-in beside the programs in
# place of the system's DLL.
for dll in $stand_ins; do
    [ -e "$build/bin/$dll" ] && fail "the program folder $build/bin holds the stand-in $dll"
    [ -f "$build/standins/$dll" ] || fail "the build made no $build/standins/$dll"
done
# The test build of the driver package lies apart, in a folder that says what
# it is, and nothing of it beside the programs, where a driver package next
# to its INF would look like one to install.
for file in fpcompanion.dll fpcompanion.inf tmf; do
    [ -e "$build/bin/$file" ] && fail "the program folder $build/bin holds the driver's $file"
done
for file in fpcompanion.dll fpcompanion.inf README.txt; do
    [ -f "$build/driver-testbuild/$file" ] || fail "the build's driver-testbuild/ holds no $file"
done
grep -q '^TEST BUILD' "$build/driver-testbuild/README.txt" 2>/dev/null ||
    fail "the build's driver-testbuild/README.txt does not begin with TEST BUILD"

# The stand-ins lie where Windows keeps its own DLLs, as the last build made them.
sh "$top/scripts/wine-prefix.sh" "$build/wineprefix" "$build/standins" "$build/wineprefix.template" || fail "no Wine prefix"
for dll in $stand_ins; do
    cmp -s "$build/standins/$dll" "$build/wineprefix/drive_c/windows/system32/$dll" ||
        fail "the prefix's system32 does not hold the last build's $dll"
done

[ "$failures" -eq 0 ] && echo "ship set, import tables and stand-in placement as expected"
exit "$failures"
