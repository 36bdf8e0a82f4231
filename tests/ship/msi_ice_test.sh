#!/bin/sh
# The ICE rules of Windows Installer's validation against the package
# (scripts/msi-ice-check.py): the package passes them, taking only the
# warnings the check lists with their reasons; and each rule, broken once in
# a copy of the package by the change in its row below, is reported by
# number and fails the check.
# Usage: msi_ice_test.sh SOURCE BUILD
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1 build=$2
. "$top/tests/ship/built_package.sh"
check="python3 -B $top/scripts/msi-ice-check.py"

if ! $check "$msi" >"$scratch/out" 2>&1; then
    fail "the package does not pass the ICE rules:"
    sed 's/^/  /' "$scratch/out"
fi
# The one warning taken, and said so.
grep -q '^ICE61 WARNING (accepted): This product should remove only older versions of itself' "$scratch/out" ||
    fail "the check does not show the accepted ICE61 warning: $(cat "$scratch/out")"

# ICE, the level its page gives the finding (ERROR or WARNING), then the SQL
# that breaks it (one line each; tab-separated). ICE03 four times: a foreign
# key, a null where the column is not nullable, a string beyond its column's
# length, a GUID in lower case.
q='`'
long_title=$(printf 'x%.0s' $(seq 1 65))
breaks="ICE03	ERROR	UPDATE ${q}Component${q} SET ${q}Directory_${q} = 'NOSUCHFOLDER' WHERE ${q}Component${q} = 'Docs'
ICE03	ERROR	UPDATE ${q}File${q} SET ${q}FileName${q} = '' WHERE ${q}File${q} = 'security.md'
ICE03	ERROR	UPDATE ${q}Feature${q} SET ${q}Title${q} = '$long_title' WHERE ${q}Feature${q} = 'Product'
ICE03	ERROR	UPDATE ${q}Component${q} SET ${q}ComponentId${q} = '{be654977-97cf-4021-b1ae-d55fe989a2df}' WHERE ${q}Component${q} = 'ServiceProgram'
ICE08	ERROR	UPDATE ${q}Component${q} SET ${q}ComponentId${q} = '{BE654977-97CF-4021-B1AE-D55FE989A2DF}' WHERE ${q}Component${q} = 'Docs'
ICE18	ERROR	INSERT INTO ${q}Component${q} (${q}Component${q}, ${q}ComponentId${q}, ${q}Directory_${q}, ${q}Attributes${q}) VALUES ('EmptyFolder', '{6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}', 'DOCSDIR', 256)
ICE21	ERROR	DELETE FROM ${q}FeatureComponents${q} WHERE ${q}Component_${q} = 'Docs'
ICE27	ERROR	UPDATE ${q}InstallExecuteSequence${q} SET ${q}Sequence${q} = 6700 WHERE ${q}Action${q} = 'InstallFiles'
ICE27	ERROR	INSERT INTO ${q}InstallExecuteSequence${q} (${q}Action${q}, ${q}Sequence${q}) VALUES ('NoSuchAction', 1300)
ICE27	ERROR	UPDATE ${q}AdminExecuteSequence${q} SET ${q}Sequence${q} = 10 WHERE ${q}Action${q} = 'FileCost'
ICE30	ERROR	UPDATE ${q}File${q} SET ${q}FileName${q} = 'fpctl.exe' WHERE ${q}File${q} = 'THIRD_PARTY_NOTICES.txt'
ICE45	ERROR	UPDATE ${q}File${q} SET ${q}Attributes${q} = 520 WHERE ${q}File${q} = 'fpctl.exe'
ICE60	ERROR	INSERT INTO ${q}MsiFileHash${q} (${q}File_${q}, ${q}Options${q}, ${q}HashPart1${q}, ${q}HashPart2${q}, ${q}HashPart3${q}, ${q}HashPart4${q}) VALUES ('fpservice.exe', 0, 1, 2, 3, 4)
ICE61	ERROR	UPDATE ${q}Property${q} SET ${q}Value${q} = 'WIX_UPGRADE_DETECTED' WHERE ${q}Property${q} = 'SecureCustomProperties'
ICE61	ERROR	INSERT INTO ${q}Property${q} (${q}Property${q}, ${q}Value${q}) VALUES ('WIX_UPGRADE_DETECTED', '1')
ICE63	WARNING	UPDATE ${q}InstallExecuteSequence${q} SET ${q}Sequence${q} = 1700 WHERE ${q}Action${q} = 'RemoveExistingProducts'
ICE63	ERROR	UPDATE ${q}InstallExecuteSequence${q} SET ${q}Sequence${q} = 1300 WHERE ${q}Action${q} = 'RemoveExistingProducts'
ICE68	ERROR	UPDATE ${q}CustomAction${q} SET ${q}Type${q} = 2099 WHERE ${q}Action${q} = 'SetARPINSTALLLOCATION'
ICE69	ERROR	UPDATE ${q}Registry${q} SET ${q}Value${q} = '[#fpctl.exe]' WHERE ${q}Registry${q} = 'RememberInstallDir'
ICE69	WARNING	UPDATE ${q}Registry${q} SET ${q}Value${q} = '[\$SupportTool]' WHERE ${q}Registry${q} = 'RememberInstallDir'
ICE77	ERROR	UPDATE ${q}InstallExecuteSequence${q} SET ${q}Sequence${q} = 6700 WHERE ${q}Action${q} = 'SetServiceRecovery'
ICE80	ERROR	UPDATE ${q}Component${q} SET ${q}Attributes${q} = 0 WHERE ${q}Component${q} = 'Docs'
ICE80	ERROR	UPDATE ${q}Directory${q} SET ${q}Directory_Parent${q} = 'ProgramFilesFolder' WHERE ${q}Directory${q} = 'DOCSDIR'
ICE82	WARNING	UPDATE ${q}InstallExecuteSequence${q} SET ${q}Sequence${q} = 5801 WHERE ${q}Action${q} = 'SetServiceRecovery'
ICE82	ERROR	DELETE FROM ${q}InstallExecuteSequence${q} WHERE ${q}Action${q} = 'RegisterUser'"
# The broken copy fails the check, which reports the finding expected
# ("ICE<n> <LEVEL>").
expect_finding() {  # WHAT FINDING
    if $check "$scratch/broken.msi" >"$scratch/out" 2>&1; then
        fail "$1 and the check passed"
    elif ! grep -q "^$2:" "$scratch/out"; then
        fail "$1 and the check did not report an $2: $(cat "$scratch/out")"
    fi
}
printf '%s\n' "$breaks" >"$scratch/breaks"
while IFS="$(printf '\t')" read -r ice level sql; do
    cp "$msi" "$scratch/broken.msi"
    msibuild "$scratch/broken.msi" -q "$sql" || { fail "$ice: msibuild refused the breaking change: $sql"; continue; }
    expect_finding "$ice broken ($sql)" "$ice $level"
done <"$scratch/breaks"

# ICE102: a recovery actions' table (Event, Actions, DelayActions; the rest
# as a row has them): as the package once had it, its arrays separated by
# bare tildes; with a delay fewer than its actions; with an event that is
# not install, uninstall or reinstall; and, passing, as the table's page
# writes it.
tab=$(printf '\t')
printf '%s\n' "bare tildes	5	1~1~0	60000~60000~0	ICE102 ERROR" \
    "a delay missing	5	1[~]1[~]0	60000[~]60000	ICE102 ERROR" \
    "event 8	8	1[~]1[~]0	60000[~]60000[~]0	ICE102 ERROR" \
    "as documented	5	1[~]1[~]0	60000[~]60000[~]0	pass" >"$scratch/recovery-rows"
while IFS="$tab" read -r what event actions delays expected; do
    cp "$msi" "$scratch/broken.msi"
    printf '%s\n' "MsiServiceConfigFailureActions${tab}Name${tab}Event${tab}ResetPeriod${tab}RebootMessage${tab}Command${tab}Actions${tab}DelayActions${tab}Component_" \
        "s72${tab}l255${tab}i2${tab}I4${tab}L255${tab}L255${tab}S255${tab}S255${tab}s72" \
        "MsiServiceConfigFailureActions${tab}MsiServiceConfigFailureActions" \
        "Recovery${tab}KorHsaService${tab}$event${tab}86400${tab}${tab}${tab}$actions${tab}$delays${tab}ServiceProgram" \
        >"$scratch/MsiServiceConfigFailureActions.idt"
    msibuild "$scratch/broken.msi" -i "$scratch/MsiServiceConfigFailureActions.idt" ||
        { fail "ICE102 ($what): msibuild refused the table"; continue; }
    if [ "$expected" = pass ]; then
        $check "$scratch/broken.msi" >"$scratch/out" 2>&1 ||
            fail "ICE102: the recovery table $what fails the check: $(cat "$scratch/out")"
    else
        expect_finding "ICE102 broken ($what)" "$expected"
    fi
done <"$scratch/recovery-rows"

[ "$failures" -eq 0 ] && echo "the package passes the ICE rules, and each rule broken fails the check"
exit "$failures"
