#!/bin/sh
# The Windows Installer package, as a user meets it: built from the install
# layout, installed with msiexec /qn into a scratch Wine prefix of its own
# (the simulated winbio.dll in its system32, as on Windows), the service
# registered as fpservice -install registers it but with the quoted image
# path, started, answering fpctl status run from the install folder; then
# replaced by a newer package, refused an older one, and uninstalled, leaving
# neither the service nor the files.
# Usage: msi_test.sh SOURCE BUILD
top=$1 build=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fpmsi.XXXXXX")
prefix="$scratch/prefix"
cleanup() {
    [ -f "$prefix/.fp-ready" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
give_up() { fail "$*"; exit 1; }

# Windows Installer's service registration, as `reg query` prints it.
registration='    Type    REG_DWORD    0x10
    Start    REG_DWORD    0x3
    ErrorControl    REG_DWORD    0x1
    ObjectName    REG_SZ    LocalSystem
    ImagePath    REG_SZ    "C:\Program Files\Fingerprint Maintenance\fpservice.exe"'
service_key='HKLM\SYSTEM\CurrentControlSet\Services\KorHsaService'
install_folder="$prefix/drive_c/Program Files/Fingerprint Maintenance"
fpctl='C:\Program Files\Fingerprint Maintenance\fpctl.exe'
unreachable=$(sed -n 's/^ *ServiceUnreachable = \([0-9]*\),.*/\1/p' "$top/fpctl/FpctlTexts.h")

for tool in wixl msibuild; do
    command -v "$tool" >/dev/null || give_up "$tool is missing (scripts/ensure-deps.sh installs it)"
done
cmake --install "$build" --prefix "$scratch/layout" >/dev/null || give_up "cmake --install failed"
version=$(sed -n 's/^#define FP_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/FpVersion.h")
# The same product one build number later: Windows Installer compares the
# first three fields.
newer=$(echo "$version" | awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3 + 1, $4 }')
sh "$top/scripts/make-msi.sh" "$build" "$scratch/layout" "$scratch/fpmaint.msi" || give_up "make-msi.sh failed"
sh "$top/scripts/make-msi.sh" "$build" "$scratch/layout" "$scratch/fpmaint-newer.msi" "$newer" ||
    give_up "make-msi.sh failed for $newer"

sh "$top/scripts/wine-prefix.sh" "$prefix" "$build/standins" || give_up "cannot create the scratch prefix"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent server, and the prefix's own services started detached: started
# by a command below, they would hold its output open.
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1

# Runs a Windows program of the prefix: its exit code in $code, its output in $out.
run() {
    wine "$@" </dev/null >"$scratch/out" 2>&1
    code=$?
    out=$(tr -d '\r' <"$scratch/out")
}
msi=$(winepath -w "$scratch/fpmaint.msi" 2>/dev/null | tr -d '\r')
newer_msi=$(winepath -w "$scratch/fpmaint-newer.msi" 2>/dev/null | tr -d '\r')

check_registration() {  # WHEN
    run reg.exe query "$service_key" /reg:64
    [ "$code" -eq 0 ] || { fail "$1: the service key is missing: $out"; return; }
    printf '%s\n' "$registration" | while IFS= read -r line; do
        printf "%s\n" "$out" | grep -Fqx -- "$line" || printf "%s\n" "$line"
    done >"$scratch/missing"
    if [ -s "$scratch/missing" ]; then
        fail "$1: the service key lacks"
        sed 's/^/  /' "$scratch/missing"
        echo "  it holds:"
        printf '%s\n' "$out" | sed 's/^/  /'
    fi
}

files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

run msiexec /i "$msi" /qn
[ "$code" -eq 0 ] || give_up "msiexec /i exited with $code: $out"
check_registration "installed"
[ "$(files_in "$install_folder" 2>/dev/null)" = "$(files_in "$scratch/layout")" ] ||
    fail "Program Files\\Fingerprint Maintenance holds other files than the install layout"

run sc.exe start KorHsaService
[ "$code" -eq 0 ] || fail "sc start KorHsaService exited with $code: $out"
tries=0
while :; do
    run "$fpctl" status
    [ "$code" != "$unreachable" ] && break
    tries=$((tries + 1))
    [ "$tries" -ge 60 ] && break
    sleep 0.5
done
if [ "$code" -ne 0 ]; then
    fail "fpctl status from the install folder exited with $code: $out"
else
    # The simulated unit's defaults: option 257 is 3, 16 bytes of unit data.
    printf '%s\n' "$out" | grep -Eq '^  option 257 +3$' && printf '%s\n' "$out" | grep -Eq '^  unit data +16 bytes$' ||
        fail "fpctl status did not show the simulated unit: $out"
fi

# A newer package replaces the installed one: one product, the newer, with
# the service registered as before.
run msiexec /i "$newer_msi" /qn
[ "$code" -eq 0 ] || fail "msiexec /i of $newer over $version exited with $code: $out"
run reg.exe query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64
products=$(printf '%s\n' "$out" | grep -A1 -Fx '    DisplayName    REG_SZ    Fingerprint Maintenance' |
    sed -n 's/^    DisplayVersion    REG_SZ    //p')
[ "$products" = "$newer" ] || fail "after the upgrade, installed versions are '$products', not $newer alone"
check_registration "upgraded"
# An older package does not install over a newer one.
run msiexec /i "$msi" /qn
[ "$code" -ne 0 ] || fail "the $version package installed over $newer"

run msiexec /x "$newer_msi" /qn
[ "$code" -eq 0 ] || fail "msiexec /x exited with $code: $out"
run reg.exe query "$service_key" /reg:64
[ "$code" -ne 0 ] && printf '%s\n' "$out" | grep -q 'Unable to find' ||
    fail "the service is still registered after the uninstall: $out"
[ -e "$install_folder" ] && fail "Program Files\\Fingerprint Maintenance is still there after the uninstall: $(files_in "$install_folder")"

[ "$failures" -eq 0 ] && echo "the package installs, registers, serves, upgrades and uninstalls as expected"
exit "$failures"
