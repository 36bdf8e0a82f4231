#!/bin/sh
# Builds the Windows Installer package from an install layout with wixl.
# Usage: scripts/make-msi.sh BUILD LAYOUT OUTPUT.msi [VERSION]
# BUILD: the build tree (its custom action DLL, its version); LAYOUT: what
# `cmake --install BUILD --prefix LAYOUT` wrote; VERSION: the build's own
# (from its FpVersion.h) unless given. The manufacturer is FP_COMPANY_NAME
# from the build's cache, or Quelvarin.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-} layout=${2:-} output=${3:-} version=${4:-}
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
# What wixl does not write, added to its tables with msibuild (SQL where a
# column outside the primary key changes, an .idt import where a table is
# new or a key column changes).
tables="$work/tables"
mkdir -p "$tables"
tab=$(printf '\t')
query() { msibuild "$output" -q "$1"; }
# Writes a table as an .idt file (its column names, their types, the table's
# name with its key columns, then the rows; fields tab-separated) and
# imports it, in place of the table of that name.
import_table() {  # NAME "COLUMNS" "TYPES" "KEYS" ROW...
    idt="$tables/$1.idt"
    printf '%s\n' "$2" "$3" "$1$tab$4" >"$idt"
    shift 4
    printf '%s\n' "$@" >>"$idt"
    msibuild "$output" -i "$idt"
}
schedule() {  # ACTION CONDITION SEQUENCE
    query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$2', $3)"
}

# wixl places RemoveExistingProducts after InstallFinalize and takes no other
# place: move it to right after InstallInitialize, so that an upgrade removes
# the older product (its service stopped and deleted, its files gone) before
# it installs the newer one.
query "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1501 WHERE \`Action\` = 'RemoveExistingProducts'"

# A rebuild of the same version replaces the installed one: the upgrade row's
# upper bound (this version) is inclusive, msidbUpgradeAttributesVersionMaxInclusive
# (0x200) beside msidbUpgradeAttributesMigrateFeatures (0x1). wixl has no
# AllowSameVersionUpgrades, and Attributes is part of the key.
msiinfo export "$output" Upgrade >"$tables/Upgrade.idt"
awk -F '\t' -v OFS='\t' 'NR > 3 && $7 ~ /^WIX_UPGRADE_DETECTED\r?$/ && $5 % 1024 < 512 { $5 += 512 } { print }' \
    "$tables/Upgrade.idt" >"$tables/Upgrade.new"
msibuild "$output" -i "$tables/Upgrade.new"

# The File table's Version and Language of every program and DLL, read from
# the file's own version resource (FILEVERSION, and the language of its
# string block), as Windows Installer's File table asks: without them it
# takes versioned files for unversioned ones when it decides, on a repair or
# an upgrade, whether to replace them.
windres=$(command -v x86_64-w64-mingw32-windres) ||
    { echo "$0: windres is missing; it reads the version resources" >&2; exit 1; }
msiinfo export "$output" File | awk -F '\t' 'NR > 3 { print $1 "\t" $3 }' |
while IFS="$(printf '\t')" read -r key name; do
    name=${name#*|}
    case "$name" in *.exe|*.dll) ;; *) continue ;; esac
    file=$(find . -type f -name "$name" | head -n 1)
    [ -n "$file" ] || { echo "$0: no $name in $layout" >&2; exit 1; }
    resource=$("$windres" -i "$file" -O rc 2>/dev/null)
    file_version=$(printf '%s\n' "$resource" | sed -n 's/^ *FILEVERSION \([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1.\2.\3.\4/p' | head -n 1)
    # "Translation", 0x409, 1200: the language of the string block, as LANGID.
    language=$(printf '%s\n' "$resource" | sed -n 's/.*"Translation", *\(0x[0-9A-Fa-f]*\).*/\1/p' | head -n 1)
    [ -n "$file_version" ] && [ -n "$language" ] || { echo "$0: $name has no version resource" >&2; exit 1; }
    query "UPDATE \`File\` SET \`Version\` = '$file_version', \`Language\` = '$((language))' WHERE \`File\` = '$key'"
    # A file hash is for unversioned files only (ICE60: "The file [1] is
    # Versioned. It cannot be hashed"); a versioned file is compared by its
    # version.
    query "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$key'"
done

# The service vital (msidbServiceInstallErrorControlVital, 0x8000, beside
# its normal error control): a service that cannot be installed fails the
# installation at InstallServices, not later at a custom action that opens
# it. wixl ignores ServiceInstall's Vital attribute.
query "UPDATE \`ServiceInstall\` SET \`ErrorControl\` = 32769 WHERE \`ServiceInstall\` = 'KorHsaService'"

# Programs and Features' size (ARPSIZE, in KiB): the installed files.
size=$(find . -type f -printf '%s\n' | awk '{ bytes += $1 } END { printf "%d", (bytes + 1023) / 1024 }')
query "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('ARPSIZE', '$size')"

# The install folder at the end of the system's PATH, so that fpctl and
# fpservice run by name in a new command prompt, as the docs show them: "*"
# the system's environment, "=" set on install, "-" taken away on uninstall,
# "[~];" appended to what is there. wixl has no Environment element.
import_table Environment "Environment${tab}Name${tab}Value${tab}Component_" "s72${tab}l255${tab}L255${tab}s72" \
    Environment "InstallFolderOnPath${tab}*=-PATH${tab}[~];[INSTALLDIR]${tab}SupportTool"
schedule RemoveEnvironmentStrings '' 3300
schedule WriteEnvironmentStrings '' 5200
