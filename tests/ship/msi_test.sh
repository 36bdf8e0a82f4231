#!/bin/sh
# The Windows Installer package, as a user meets it: built from the install
# layout, installed with msiexec /qn into a scratch Wine prefix of its own
# (the simulated winbio.dll in its system32, as on Windows), the service
# registered as fpservice -install registers it but with the quoted image
# path and a description, started by the install and answering fpctl status
# run from the install folder, the install folder on the system's PATH, the
# Programs and Features entry as an administrator expects it; then replaced by a rebuild of the same version,
# repaired, replaced by a newer package, each time with the service running
# after it; refused an older package; and uninstalled, the service stopped
# and removed, leaving neither the service, the files nor the PATH entry.
# With FOLDER (a Windows path, for example with a blank in it), the first
# install is given INSTALLDIR=FOLDER and every later step nothing: the
# package remembers the folder, and the rebuild, the repair, the upgrade and
# the uninstall find it there, and the default folder is never made.
# Usage: msi_test.sh SOURCE BUILD [FOLDER]
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1 build=$2
default_folder='C:\Program Files\Fingerprint Maintenance'
folder=${3:-$default_folder}
folder=${folder%\\}
# The folder in the prefix's drive_c, as Linux sees it.
unix_folder() { printf '%s\n' "$1" | sed 's|^[Cc]:||; s|\\|/|g'; }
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
    ImagePath    REG_SZ    "'"$folder"'\fpservice.exe"'
service_key='HKLM\SYSTEM\CurrentControlSet\Services\KorHsaService'
install_folder="$prefix/drive_c$(unix_folder "$folder")"
default_install_folder="$prefix/drive_c$(unix_folder "$default_folder")"
fpctl="$folder\\fpctl.exe"
company=$(sed -n 's/^FP_COMPANY_NAME:[A-Z]*=//p' "$build/CMakeCache.txt")
. "$build/generated/fpctl-exit-codes.sh"
unreachable=$fpctl_service_unreachable

for tool in wixl msibuild; do
    command -v "$tool" >/dev/null || give_up "$tool is missing (scripts/ensure-deps.sh installs it)"
done
cmake --install "$build" --prefix "$scratch/layout" >/dev/null || give_up "cmake --install failed"
version=$(sed -n 's/^#define FP_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/FpVersion.h")
# The same product one build number later: Windows Installer compares the
# first three fields.
newer=$(echo "$version" | awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3 + 1, $4 }')
sh "$top/scripts/make-msi.sh" "$build" "$scratch/layout" "$scratch/fpmaint.msi" || give_up "make-msi.sh failed"
# Another build of the same version: another package, another product code.
sh "$top/scripts/make-msi.sh" "$build" "$scratch/layout" "$scratch/fpmaint-rebuild.msi" || give_up "make-msi.sh failed"
sh "$top/scripts/make-msi.sh" "$build" "$scratch/layout" "$scratch/fpmaint-newer.msi" "$newer" ||
    give_up "make-msi.sh failed for $newer"

# A copy of the build's template prefix: a new prefix without the wait for
# wineboot.
sh "$top/scripts/wine-prefix.sh" "$prefix" "$build/standins" "$build/wineprefix.template" ||
    give_up "cannot create the scratch prefix"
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
rebuild_msi=$(winepath -w "$scratch/fpmaint-rebuild.msi" 2>/dev/null | tr -d '\r')
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }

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

# The entries of Programs and Features named Fingerprint Maintenance, one
# line each: product code and version.
products() {
    run reg.exe query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64
    printf '%s\n' "$out" | awk '
        /^HKEY_/ { key = $0; sub(/.*\\/, "", key); name = ""; version = "" }
        /^    DisplayName    REG_SZ    / { name = $0; sub(/^    DisplayName    REG_SZ    /, "", name) }
        /^    DisplayVersion    REG_SZ    / { version = $0; sub(/^    DisplayVersion    REG_SZ    /, "", version) }
        /^$/ && name == "Fingerprint Maintenance" { print key, version; name = "" }
        END { if (name == "Fingerprint Maintenance") print key, version }'
}

# The service's state as sc query prints it (4 RUNNING, 1 STOPPED), and the
# Linux process ids of this prefix's fpservice.exe from the install folder.
service_state() {
    run sc.exe query KorHsaService
    printf '%s\n' "$out" | sed -n 's/^ *STATE *: *\([0-9]\).*/\1/p'
}
service_processes() {
    for pid in $(pgrep -f "${folder##*\\}.fpservice\\.exe"); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && echo "$pid"
    done
}

# fpctl status from the install folder shows the simulated unit; the service
# may still be starting, and is asked again then.
check_serves() {  # WHEN
    tries=0
    while :; do
        run "$fpctl" status
        [ "$code" != "$unreachable" ] && break
        tries=$((tries + 1))
        [ "$tries" -ge 60 ] && break
        sleep 0.5
    done
    if [ "$code" -ne 0 ]; then
        fail "$1: fpctl status from the install folder exited with $code: $out"
    else
        # The simulated unit's defaults: option 257 is 3, 16 bytes of unit data.
        printf '%s\n' "$out" | grep -Eq '^  option 257 +3$' && printf '%s\n' "$out" | grep -Eq '^  unit data +16 bytes, as the unit declares$' ||
            fail "$1: fpctl status did not show the simulated unit: $out"
    fi
}

check_running() {  # WHEN
    state=$(service_state)
    [ "$state" = 4 ] || fail "$1: the service's state is '$state', not 4 (RUNNING)"
    check_serves "$1"
}

# Before a step that must keep a running service running: it runs, whatever
# the step before left.
start_if_stopped() {
    [ "$(service_state)" = 4 ] && return
    run sc.exe start KorHsaService
    check_serves "started by hand"
}

# How often the system's PATH names the install folder.
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
on_path() {
    run reg.exe query "$environment_key" /v PATH /reg:64
    printf '%s\n' "$out" | sed -n 's/^    PATH    REG_[A-Z_]*    //p' | tr ';' '\n' |
        grep -Fcx "$folder\\"
}
check_on_path() {  # WHEN COUNT
    count=$(on_path)
    [ "$count" = "$2" ] || fail "$1: the system's PATH names the install folder $count times, not $2"
}

check_products() {  # WHEN PRODUCT-CODE VERSION
    listed=$(products)
    [ "$listed" = "$2 $3" ] || fail "$1: Programs and Features lists '$listed', not $2 $3 alone"
}

# The deployment lines of docs/operations.md, run as written there for the
# first install, the upgrade and the uninstall: the package in place of
# fpmaint-<version>-x64.msi or fpmaint-<newer>-x64.msi, the rest as typed
# (their logs go to C:\Windows\Temp of the scratch prefix).
doc_options() {  # ACTION PLACEHOLDER
    tr -d '\r' <"$top/docs/operations.md" | sed -n "s/^msiexec \/$1 fpmaint-<$2>-x64\.msi \(.*\)$/\1/p" | head -n 1
}
install_options=$(doc_options i version)
upgrade_options=$(doc_options i newer)
uninstall_options=$(doc_options x newer)
[ -n "$install_options" ] && [ -n "$upgrade_options" ] && [ -n "$uninstall_options" ] ||
    give_up "docs/operations.md lacks its msiexec lines for an install, an upgrade and an uninstall"
# The log a line names, in the scratch prefix.
check_log() {  # WHEN OPTIONS
    log=$(printf '%s\n' "$2" | sed -n 's/.*\/l\*v \([^ ]*\).*/\1/p')
    unix=$(WINEPREFIX="$prefix" winepath -u "$log" 2>/dev/null)
    [ -n "$log" ] && [ -s "$unix" ] || fail "$1: the log that the line names ($log) was not written"
}
# No pathname expansion of the options' /l*v.
set -f

# A first install registers the service and starts it.
if [ "$folder" = "$default_folder" ]; then
    run msiexec /i "$msi" $install_options
else
    run msiexec /i "$msi" "INSTALLDIR=$folder" $install_options
fi
[ "$code" -eq 0 ] || give_up "msiexec /i exited with $code: $out"
check_log "the first install" "$install_options"
check_registration "installed"
[ "$(files_in "$install_folder" 2>/dev/null)" = "$(files_in "$scratch/layout")" ] ||
    fail "$folder holds other files than the install layout"
run reg.exe query "$service_key" /v Description /reg:64
description=$(msiinfo export "$scratch/fpmaint.msi" ServiceInstall | tr -d '\r' | awk -F '\t' '$1 == "KorHsaService" { print $13 }')
printf '%s\n' "$out" | grep -Fqx "    Description    REG_SZ    $description" ||
    fail "the service's description is not the package's: $out"
check_running "after the first install"
check_default_folder_unused() {  # WHEN
    [ "$folder" = "$default_folder" ] || [ ! -e "$default_install_folder" ] ||
        fail "$1: the default folder $default_folder was made: $(files_in "$default_install_folder")"
}
check_default_folder_unused "after the first install"
check_on_path "after the first install" 1
check_products "installed" "$(product_code "$scratch/fpmaint.msi")" "$version"

# Programs and Features: where it lies, no Change, who made it, its version
# and size (Wine writes ARPSIZE as Size, where Windows keeps EstimatedSize).
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"$(product_code "$scratch/fpmaint.msi")"
run reg.exe query "$entry" /reg:64
size=$(msiinfo export "$scratch/fpmaint.msi" Property | tr -d '\r' | sed -n 's/^ARPSIZE\t//p')
for line in "    InstallLocation    REG_SZ    $folder\\" \
            '    NoModify    REG_DWORD    0x1' \
            "    Publisher    REG_SZ    $company" \
            "    DisplayVersion    REG_SZ    $version" \
            "    Size    REG_SZ    $size"; do
    printf '%s\n' "$out" | grep -Fqx -- "$line" || fail "the Programs and Features entry lacks '$line'"
done

# A rebuild of the same version replaces the installed build: one entry, the
# rebuild's, and the service that ran before runs after.
[ "$(product_code "$scratch/fpmaint-rebuild.msi")" != "$(product_code "$scratch/fpmaint.msi")" ] ||
    fail "the rebuild has the first build's product code: it would be a reinstall, not a replacement"
start_if_stopped
run msiexec /i "$rebuild_msi" /qn
[ "$code" -eq 0 ] || fail "msiexec /i of a rebuild of $version exited with $code: $out"
check_products "after a rebuild of the same version" "$(product_code "$scratch/fpmaint-rebuild.msi")" "$version"
check_registration "after a rebuild of the same version"
check_running "after a rebuild of the same version"
check_on_path "after a rebuild of the same version" 1

# A repair (REINSTALL=ALL: Wine's msiexec has no /fa with a package path)
# leaves the running service running.
start_if_stopped
run msiexec /i "$rebuild_msi" REINSTALL=ALL REINSTALLMODE=amus /qn
[ "$code" -eq 0 ] || fail "the repair exited with $code: $out"
check_registration "repaired"
check_running "after a repair"
check_default_folder_unused "after a repair"

# A newer package replaces the installed one: one product, the newer, with
# the service registered as before and running.
start_if_stopped
run msiexec /i "$newer_msi" $upgrade_options
[ "$code" -eq 0 ] || fail "msiexec /i of $newer over $version exited with $code: $out"
check_log "the upgrade" "$upgrade_options"
check_products "after the upgrade" "$(product_code "$scratch/fpmaint-newer.msi")" "$newer"
check_registration "upgraded"
check_running "after the upgrade"
check_default_folder_unused "after the upgrade"
check_on_path "after the upgrade" 1
# An older package does not install over a newer one.
run msiexec /i "$msi" /qn
[ "$code" -ne 0 ] || fail "the $version package installed over $newer"
# 1603, as docs/operations.md says; a Unix exit status keeps its low 8 bits.
[ "$code" -eq $((1603 % 256)) ] || fail "the $version package over $newer returned $code, not 1603 (67 here)"

# Uninstall: the service stopped (its process gone) and removed, the files
# and the entry gone.
start_if_stopped
[ -n "$(service_processes)" ] || fail "before the uninstall, no fpservice.exe process of this prefix is seen"
run msiexec /x "$newer_msi" $uninstall_options
[ "$code" -eq 0 ] || fail "msiexec /x exited with $code: $out"
check_log "the uninstall" "$uninstall_options"
remaining=$(service_processes)
[ -z "$remaining" ] || fail "the service's process $remaining still runs after the uninstall"
run reg.exe query "$service_key" /reg:64
[ "$code" -ne 0 ] && printf '%s\n' "$out" | grep -q 'Unable to find' ||
    fail "the service is still registered after the uninstall: $out"
[ -e "$install_folder" ] && fail "$folder is still there after the uninstall: $(files_in "$install_folder")"
[ -e "$default_install_folder" ] && fail "$default_folder is there after the uninstall"
run reg.exe query "HKLM\\Software\\$company\\Fingerprint Maintenance" /reg:64
[ "$code" -ne 0 ] || fail "the remembered install folder is still in the registry after the uninstall: $out"
check_on_path "after the uninstall" 0
[ -z "$(products)" ] || fail "Programs and Features still lists '$(products)' after the uninstall"

[ "$failures" -eq 0 ] && echo "the package installs, serves, replaces itself, repairs, upgrades and uninstalls as expected"
exit "$failures"
