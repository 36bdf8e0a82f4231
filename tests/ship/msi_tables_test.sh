#!/bin/sh
# The Windows Installer package as Windows Installer reads it, table by table
# (msiinfo), for what Wine's msiexec does not show or does not do as Windows
# does: the versions of the versioned files, the UpgradeCode's letter case,
# the same-version upgrade, each custom action's bits (ICE68), the service's
# control events, description, vital bit and recovery action, the file
# hashes, the remembered install folder, what Programs and Features shows,
# and the PATH entry.
# Usage: msi_tables_test.sh SOURCE BUILD
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1 build=$2
. "$top/tests/ship/built_package.sh"
version=$(sed -n 's/^#define FP_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/FpVersion.h")

# The rows of a table, without its three header lines and carriage returns.
rows() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
# Column N of the row whose first column is KEY.
cell() {  # TABLE KEY N
    rows "$1" | awk -F '\t' -v key="$2" -v n="$3" '$1 == key { print $n; found = 1 } END { exit !found }'
}
property() { cell Property "$1" 2; }
sequence() { cell InstallExecuteSequence "$1" 3; }

# Versioned files: the File table's Version and Language are those of the
# file's own version resource; every other file has neither.
# FILE-KEY VERSION LANGUAGE
versioned_files="fpservice.exe $version 1033
fpctl.exe $version 1033"
# (Loops read from files, not pipes, so that fail counts in this shell.)
printf '%s\n' "$versioned_files" >"$scratch/list"
while read -r key want_version want_language; do
    got=$(cell File "$key" 5) || { fail "no $key in the File table"; continue; }
    [ "$got" = "$want_version" ] || fail "File table: $key has Version '$got', its resource $want_version"
    got=$(cell File "$key" 6)
    [ "$got" = "$want_language" ] || fail "File table: $key has Language '$got', its resource $want_language"
done <"$scratch/list"
rows File | awk -F '\t' '$5 != "" { print $1 }' >"$scratch/list"
while read -r key; do
    printf '%s\n' "$versioned_files" | grep -q "^$key " || fail "File table: the unversioned $key has a Version"
done <"$scratch/list"
# The programs' resources carry that version (read here, not by make-msi.sh).
for program in fpservice.exe fpctl.exe; do
    x86_64-w64-mingw32-windres -i "$scratch/layout/$program" -O rc 2>/dev/null |
        grep -q "VALUE \"FileVersion\", \"$version\"" || fail "$program's resource does not say FileVersion $version"
done

# One UpgradeCode, upper case, in the Property table and in the Upgrade table.
upgrade_code=$(property UpgradeCode) || fail "no UpgradeCode property"
printf '%s\n' "$upgrade_code" | grep -Eqx '\{[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}\}' ||
    fail "the UpgradeCode property '$upgrade_code' is not an upper-case GUID in braces"
rows Upgrade | awk -F '\t' '{ print $1 }' >"$scratch/list"
[ -s "$scratch/list" ] || fail "the Upgrade table is empty"
while read -r code; do
    [ "$code" = "$upgrade_code" ] || fail "the Upgrade table names $code, the Property table $upgrade_code"
done <"$scratch/list"
# The upgrade row reaches up to this version, inclusive (0x200), so that a
# rebuild of the same version replaces the installed one.
upgrade_row=$(rows Upgrade | awk -F '\t' '$7 == "WIX_UPGRADE_DETECTED"')
[ "$(printf '%s\n' "$upgrade_row" | cut -f3)" = "$version" ] || fail "the upgrade row's VersionMax is not $version: $upgrade_row"
attributes=$(printf '%s\n' "$upgrade_row" | cut -f5)
[ $((attributes & 0x200)) -ne 0 ] || fail "the upgrade row's VersionMax is exclusive (Attributes $attributes)"

# ICE68: no-impersonation (0x800) and terminal-server awareness (0x4000)
# apply to deferred actions (in the script, 0x400) only; and each action's
# type is the one it is meant to have.
# ACTION TYPE
custom_actions="SetQuoteServiceImagePathData 51
SetARPINSTALLLOCATION 51
QuoteServiceImagePath 3073
SetServiceRecovery 3073"
rows CustomAction | awk -F '\t' '{ print $1, $2 }' >"$scratch/list"
while read -r action type; do
    if [ $((type & 0x400)) -eq 0 ] && [ $((type & 0x4800)) -ne 0 ]; then
        fail "custom action $action (type $type) is immediate but has a deferred action's bits (ICE68)"
    fi
    printf '%s\n' "$custom_actions" | grep -qx "$action $type" || fail "custom action $action has type $type"
done <"$scratch/list"
printf '%s\n' "$custom_actions" >"$scratch/list"
while read -r action type; do
    cell CustomAction "$action" 2 >/dev/null || fail "no custom action $action"
done <"$scratch/list"

# The service: started when the component installs (0x1: a first install, an
# upgrade and a repair leave it running), stopped before its files change
# (0x2) and before it is removed (0x20), removed on uninstall (0x80); never
# started on uninstall (0x10) nor deleted on install (0x8).
event=$(cell ServiceControl KorHsaService 3) || fail "no ServiceControl row for KorHsaService"
for bit in 0x1 0x2 0x20 0x80; do
    [ $((event & bit)) -ne 0 ] || fail "ServiceControl Event $event lacks $bit"
done
for bit in 0x8 0x10; do
    [ $((event & bit)) -eq 0 ] || fail "ServiceControl Event $event has $bit"
done
[ "$(cell ServiceControl KorHsaService 5)" = 1 ] || fail "the service control does not wait for the service"
[ -n "$(cell ServiceInstall KorHsaService 13)" ] || fail "the service has no description"
# Vital (msidbServiceInstallErrorControlVital, 0x8000) with normal error
# control (1): a service that cannot be installed fails the install there.
[ "$(cell ServiceInstall KorHsaService 6)" = 32769 ] ||
    fail "the service's ErrorControl is '$(cell ServiceInstall KorHsaService 6)', not 32769 (vital, normal)"
# Recovery: set by the deferred custom action once the service is
# registered and its image path quoted, before anything starts it; no row of
# the MsiServiceConfigFailureActions table, which MsiConfigureServices'
# documentation calls not working as expected.
[ -z "$(rows MsiServiceConfigFailureActions 2>/dev/null)" ] ||
    fail "MsiServiceConfigFailureActions has rows: $(rows MsiServiceConfigFailureActions)"
sequence MsiConfigureServices >/dev/null 2>&1 && fail "MsiConfigureServices is in InstallExecuteSequence"
[ "$(cell CustomAction SetServiceRecovery 4)" = SetServiceRecovery ] ||
    fail "SetServiceRecovery does not call the DLL's SetServiceRecovery"
[ "$(cell InstallExecuteSequence SetServiceRecovery 2)" = '$ServiceProgram=3' ] ||
    fail "SetServiceRecovery does not run when the service's component installs"
[ "$(sequence QuoteServiceImagePath)" -lt "$(sequence SetServiceRecovery)" ] 2>/dev/null &&
    [ "$(sequence SetServiceRecovery)" -lt "$(sequence StartServices)" ] ||
    fail "SetServiceRecovery does not run between QuoteServiceImagePath and StartServices"
# A file hash for unversioned files only (ICE60).
rows MsiFileHash | cut -f1 >"$scratch/list"
while read -r key; do
    [ -z "$(cell File "$key" 5)" ] || fail "MsiFileHash holds the versioned $key"
done <"$scratch/list"
[ -s "$scratch/list" ] || fail "MsiFileHash holds no unversioned file"
# The chosen install folder remembered by the service's component and read
# back by AppSearch (raw value, 64-bit view: 2 + 16) from the same value.
remembered=$(rows Registry | awk -F '\t' '$5 == "[INSTALLDIR]" { print $2, $3, $4, $6 }')
[ "$remembered" = "2 Software\\$(property Manufacturer)\\Fingerprint Maintenance InstallDir ServiceProgram" ] ||
    fail "the install folder is not remembered under HKLM by ServiceProgram: '$remembered'"
search=$(cell AppSearch INSTALLDIR 2) || fail "no AppSearch row sets INSTALLDIR"
[ "$(rows RegLocator | awk -F '\t' -v s="$search" '$1 == s { print $2, $3, $4, $5 }')" = \
  "2 Software\\$(property Manufacturer)\\Fingerprint Maintenance InstallDir 18" ] ||
    fail "INSTALLDIR's search does not read the remembered value: $(rows RegLocator)"
[ "$(sequence AppSearch)" -lt "$(sequence CostFinalize)" ] 2>/dev/null || fail "AppSearch runs after CostFinalize"
# The actions in the order that stops, then deletes, then removes files.
[ "$(sequence StopServices)" -lt "$(sequence DeleteServices)" ] &&
    [ "$(sequence DeleteServices)" -lt "$(sequence RemoveFiles)" ] ||
    fail "StopServices, DeleteServices and RemoveFiles are out of order"

# Programs and Features: no Change button, the install folder, the size.
[ "$(property ARPNOMODIFY)" = 1 ] || fail "ARPNOMODIFY is not 1"
[ "$(cell CustomAction SetARPINSTALLLOCATION 3)" = ARPINSTALLLOCATION ] &&
    [ "$(cell CustomAction SetARPINSTALLLOCATION 4)" = "[INSTALLDIR]" ] ||
    fail "ARPINSTALLLOCATION is not set to the install folder"
[ "$(sequence CostFinalize)" -lt "$(sequence SetARPINSTALLLOCATION)" ] 2>/dev/null &&
    [ "$(sequence SetARPINSTALLLOCATION)" -lt "$(sequence InstallValidate)" ] ||
    fail "ARPINSTALLLOCATION is set outside CostFinalize..InstallValidate"
size=$(find "$scratch/layout" -type f -printf '%s\n' | awk '{ b += $1 } END { printf "%d", (b + 1023) / 1024 }')
[ "$(property ARPSIZE)" = "$size" ] || fail "ARPSIZE is '$(property ARPSIZE)', the files take $size KiB"
[ "$(property Manufacturer)" = "$(sed -n 's/^FP_COMPANY_NAME:[A-Z]*=//p' "$build/CMakeCache.txt")" ] ||
    fail "the publisher (Manufacturer) is not the build's FP_COMPANY_NAME"

# The install folder on the system's PATH (*), set on install (=) and taken
# away on uninstall (-), appended ([~];), with the tool's component; the
# actions that write and remove it are sequenced.
[ "$(rows Environment | awk -F '\t' '$2 == "*=-PATH" { print $3, $4 }')" = "[~];[INSTALLDIR] SupportTool" ] ||
    fail "the Environment table does not put the install folder on the system's PATH: $(rows Environment)"
for action in WriteEnvironmentStrings RemoveEnvironmentStrings; do
    sequence "$action" >/dev/null || fail "$action is not in InstallExecuteSequence"
done

[ "$failures" -eq 0 ] && echo "the package's tables say what Windows Installer needs"
exit "$failures"
