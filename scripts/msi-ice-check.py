#!/usr/bin/env python3
"""The ICE rules of Windows Installer's validation that apply to our package,
each written from its page in the Windows Installer documentation ("ICE
Reference") and named by its number. Windows' own validator (Orca, msival2)
does not run here, and wixl and msibuild accept what it refuses; this reads
the built tables with msiinfo and reports what those rules would.

Each finding is an error or a warning, as the rule's page gives it. The
check fails on every error and on every warning that is not listed in
ACCEPTED_WARNINGS with the reason the package takes it.

Usage: msi-ice-check.py PACKAGE.msi
"""
import os
import re
import subprocess
import sys
import tempfile

# Warnings the package takes on purpose, by rule and the row they name.
ACCEPTED_WARNINGS = {
    # The upgrade row's upper bound is this product's own version,
    # inclusive (make-msi.sh): a rebuild of the same version replaces the
    # installed build instead of installing beside it, so Programs and
    # Features never lists two. ICE61 warns of any product that removes its
    # own version.
    ("ICE61", "WIX_UPGRADE_DETECTED"),
}


class Table:
    def __init__(self, name, columns, types, keys, rows):
        self.name, self.columns, self.types, self.keys, self.rows = name, columns, types, keys, rows

    def col(self, row, column):
        return row[self.columns.index(column)]


class Package:
    def __init__(self, path):
        self.path = os.path.abspath(path)
        # msiinfo export writes a table's streams (Binary, Icon) as files
        # into the working folder: a scratch one, not the caller's.
        with tempfile.TemporaryDirectory() as work:
            self.work = work
            listed = self._run("tables").split()
            self.tables = {}
            for name in listed:
                if name.startswith("_"):
                    continue
                self.tables[name] = self._export(name)
            self.summary = self._run("suminfo")

    def _run(self, *args):
        return subprocess.run(["msiinfo", args[0], self.path, *args[1:]], check=True, cwd=self.work,
                              capture_output=True, text=True).stdout

    def _export(self, name):
        lines = self._run("export", name).replace("\r", "").split("\n")
        columns = lines[0].split("\t")
        types = lines[1].split("\t")
        keys = lines[2].split("\t")[1:]
        rows = [line.split("\t") for line in lines[3:] if line != ""]
        rows = [row + [""] * (len(columns) - len(row)) for row in rows]
        return Table(name, columns, types, keys, rows)

    def rows(self, name):
        return self.tables[name].rows if name in self.tables else []

    def table(self, name):
        return self.tables.get(name)

    def prop(self, name):
        for row in self.rows("Property"):
            if row[0] == name:
                return row[1]
        return None


findings = []


def report(ice, level, key, text):
    findings.append((ice, level, key, text))


def sequence_of(package, table="InstallExecuteSequence"):
    result = {}
    for row in package.rows(table):
        if row[2] != "":
            result[row[0]] = int(row[2])
    return result


# ICE03: basic data and foreign key validation: every value of the type its
# column declares (a lower-case type letter: the column is not nullable; the
# figure: the string's longest length, or the integer's size), unique
# primary keys, identifiers and GUIDs where the column's category asks for
# them, and foreign keys that name a row of the table they refer to.
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_.]*$")
GUID = re.compile(r"^\{[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}\}$")
IDENTIFIER_COLUMNS = {
    ("Component", "Component"), ("Directory", "Directory"), ("Feature", "Feature"),
    ("File", "File"), ("CustomAction", "Action"), ("Property", "Property"),
    ("Registry", "Registry"), ("ServiceInstall", "ServiceInstall"),
    ("ServiceControl", "ServiceControl"), ("Environment", "Environment"), ("Binary", "Name"),
    ("InstallExecuteSequence", "Action"), ("InstallUISequence", "Action"),
}
GUID_COLUMNS = {("Component", "ComponentId")}
FOREIGN_KEYS = [  # table, column, referred table (its first key column)
    ("Component", "Directory_", "Directory"), ("Directory", "Directory_Parent", "Directory"),
    ("File", "Component_", "Component"), ("FeatureComponents", "Feature_", "Feature"),
    ("FeatureComponents", "Component_", "Component"), ("Registry", "Component_", "Component"),
    ("ServiceInstall", "Component_", "Component"), ("ServiceControl", "Component_", "Component"),
    ("Environment", "Component_", "Component"), ("MsiFileHash", "File_", "File"),
    ("CreateFolder", "Directory_", "Directory"), ("CreateFolder", "Component_", "Component"),
    ("Feature", "Feature_Parent", "Feature"), ("AppSearch", "Signature_", None),
]


def ice03(package):
    for table in package.tables.values():
        key_columns = [table.columns.index(k) for k in table.keys if k in table.columns]
        seen = set()
        for row in table.rows:
            key = tuple(row[i] for i in key_columns)
            if key in seen:
                report("ICE03", "error", table.name, f"duplicate primary key {key} in {table.name}")
            seen.add(key)
            for column, kind, value in zip(table.columns, table.types, row):
                where = f"{table.name}.{column} of {key[0] if key else '?'}"
                letter, size = kind[0], int(kind[1:] or 0)
                if value == "":
                    if letter.islower() and letter != "v":
                        report("ICE03", "error", table.name, f"{where}: null in a column that is not nullable")
                    continue
                if letter in "sSlL" and size and len(value) > size:
                    report("ICE03", "error", table.name, f"{where}: string longer than {size}")
                if letter in "iI":
                    limit = 32767 if size == 2 else 2147483647
                    if not re.fullmatch(r"-?[0-9]+", value) or not -limit <= int(value) <= limit:
                        report("ICE03", "error", table.name, f"{where}: '{value}' is not an i{size} value")
                if (table.name, column) in IDENTIFIER_COLUMNS and not IDENTIFIER.match(value):
                    report("ICE03", "error", table.name, f"{where}: '{value}' is not an Identifier")
                if (table.name, column) in GUID_COLUMNS and not GUID.match(value):
                    report("ICE03", "error", table.name, f"{where}: '{value}' is not an upper-case GUID")
    for name, column, referred in FOREIGN_KEYS:
        table = package.table(name)
        if table is None:
            continue
        if referred is None:  # a signature of RegLocator, CompLocator, IniLocator, DrLocator or Signature
            targets = set()
            for locator in ("RegLocator", "CompLocator", "IniLocator", "DrLocator", "Signature"):
                targets |= {row[0] for row in package.rows(locator)}
        else:
            targets = {row[0] for row in package.rows(referred)}
        for row in table.rows:
            value = table.col(row, column)
            if value != "" and value not in targets and not (name == "Directory" and value == row[0]):
                report("ICE03", "error", name, f"{name}.{column} '{value}' is not a valid foreign key")


# ICE08: no two components share a GUID in the ComponentId column.
def ice08(package):
    owners = {}
    for row in package.rows("Component"):
        if row[1] == "":
            continue
        if row[1] in owners:
            report("ICE08", "error", row[0], f"component {row[0]} has the GUID of {owners[row[1]]}: {row[1]}")
        owners.setdefault(row[1], row[0])


# ICE18: a component whose KeyPath is null has its directory as key path;
# that directory must be listed for the component in the CreateFolder table.
def ice18(package):
    created = {(row[0], row[1]) for row in package.rows("CreateFolder")}
    for row in package.rows("Component"):
        if row[5] == "" and (row[2], row[0]) not in created:
            report("ICE18", "error", row[0],
                   f"KeyPath of component {row[0]} is null and its folder {row[2]} is not in CreateFolder")


# ICE21: every component belongs to a feature.
def ice21(package):
    mapped = {row[1] for row in package.rows("FeatureComponents")}
    for row in package.rows("Component"):
        if row[0] not in mapped:
            report("ICE21", "error", row[0], f"component {row[0]} does not belong to any feature")


# ICE27: the order of the execute sequence: search actions before costing,
# costing between CostInitialize and CostFinalize, selection before
# InstallValidate, and the actions that change the machine (and every
# deferred custom action) between InstallInitialize and InstallFinalize, in
# the order in which each needs another's work.
SEARCH = ["AppSearch", "FindRelatedProducts", "LaunchConditions", "CCPSearch", "RMCCPSearch"]
COSTING = ["FileCost"]
SELECTION = ["MigrateFeatureStates", "SetODBCFolders", "InstallValidate"]
EXECUTION = ["ProcessComponents", "UnpublishFeatures", "StopServices", "DeleteServices", "RemoveRegistryValues",
             "RemoveEnvironmentStrings", "RemoveFiles", "InstallFiles", "WriteRegistryValues",
             "WriteEnvironmentStrings", "InstallServices", "StartServices", "RegisterUser", "RegisterProduct",
             "PublishFeatures", "PublishProduct", "MsiConfigureServices"]
BEFORE = [  # each pair: the first must come before the second
    ("CostInitialize", "FileCost"), ("FileCost", "CostFinalize"), ("CostFinalize", "InstallValidate"),
    ("InstallValidate", "InstallInitialize"), ("InstallInitialize", "InstallFinalize"),
    ("CostFinalize", "MigrateFeatureStates"), ("StopServices", "DeleteServices"),
    ("DeleteServices", "InstallServices"), ("RemoveFiles", "InstallFiles"),
    ("InstallFiles", "InstallServices"), ("InstallServices", "StartServices"),
    ("RemoveRegistryValues", "WriteRegistryValues"), ("RemoveEnvironmentStrings", "WriteEnvironmentStrings"),
    ("ProcessComponents", "InstallFiles"), ("RegisterProduct", "PublishProduct"),
    ("PublishFeatures", "PublishProduct"), ("InstallServices", "MsiConfigureServices"),
    ("MsiConfigureServices", "StartServices"),
]


def ice27(package):
    seq = sequence_of(package)
    for first, second in BEFORE:
        if first in seq and second in seq and seq[first] >= seq[second]:
            report("ICE27", "error", second, f"{second} ({seq[second]}) must come after {first} ({seq[first]})")
    start, end = seq.get("InstallInitialize"), seq.get("InstallFinalize")
    cost_start, cost_end = seq.get("CostInitialize"), seq.get("CostFinalize")
    for action in SEARCH:
        if action in seq and cost_start is not None and seq[action] >= cost_start:
            report("ICE27", "error", action, f"{action} is a search action, after CostInitialize")
    for action in COSTING:
        if action in seq and not (cost_start is not None and cost_end is not None and cost_start < seq[action] < cost_end):
            report("ICE27", "error", action, f"{action} is a costing action, outside CostInitialize..CostFinalize")
    for action in SELECTION:
        if action in seq and start is not None and seq[action] >= start:
            report("ICE27", "error", action, f"{action} is a selection action, after InstallInitialize")
    deferred = {row[0] for row in package.rows("CustomAction") if int(row[1]) & 0x400}
    for action in EXECUTION + sorted(deferred):
        if action in seq and not (start is not None and end is not None and start < seq[action] < end):
            report("ICE27", "error", action, f"{action} must run between InstallInitialize and InstallFinalize")


# ICE30: no two components install a file of the same name (long or short,
# without regard to case) into the same folder.
def ice30(package):
    folder_of = {row[0]: row[2] for row in package.rows("Component")}
    seen = {}
    for row in package.rows("File"):
        folder = folder_of.get(row[1])
        for name in row[2].split("|"):
            target = (folder, name.lower())
            if target in seen and seen[target] != row[0]:
                report("ICE30", "error", row[0], f"{row[0]} and {seen[target]} both install {name} into {folder}")
            seen.setdefault(target, row[0])


# ICE45: no reserved bit set in a bit-field column.
DEFINED_BITS = {
    # SourceOnly 0x1 to Shared 0x800 (msidbComponentAttributes*).
    ("Component", "Attributes"): 0x0FFF,
    ("File", "Attributes"): 0x0001 | 0x0002 | 0x0004 | 0x0200 | 0x0400 | 0x1000 | 0x2000 | 0x4000,
    ("ServiceInstall", "ServiceType"): 0x0010 | 0x0020 | 0x0100,
    ("ServiceInstall", "ErrorControl"): 0x0001 | 0x0002 | 0x8000,
    ("ServiceControl", "Event"): 0x0001 | 0x0002 | 0x0008 | 0x0010 | 0x0020 | 0x0080,
    ("Feature", "Attributes"): 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0020,
    ("Upgrade", "Attributes"): 0x0001 | 0x0002 | 0x0004 | 0x0100 | 0x0200 | 0x0400,
}


def ice45(package):
    for (name, column), defined in DEFINED_BITS.items():
        table = package.table(name)
        if table is None:
            continue
        for row in table.rows:
            value = table.col(row, column)
            if value != "" and int(value) & 0xFFFFFFFF & ~defined:
                report("ICE45", "error", row[0], f"{name}.{column} of {row[0]} sets reserved bits: {int(value):#x}")


# ICE60: a versioned file that is not a font has a language; no versioned
# file is listed in MsiFileHash ("The file [1] is Versioned. It cannot be
# hashed"). A Version that names another File row is a companion reference.
VERSION = re.compile(r"^[0-9]+(\.[0-9]+){0,3}$")


def ice60(package):
    files = {row[0]: row for row in package.rows("File")}
    fonts = {row[0] for row in package.rows("Font")}
    for key, row in files.items():
        if VERSION.match(row[4]) and row[5] == "" and key not in fonts:
            report("ICE60", "warning", key, f"the file {key} is not a Font, and its version is not a companion "
                   "file reference. It should have a language specified in the Language column.")
    for row in package.rows("MsiFileHash"):
        if row[0] in files and VERSION.match(files[row[0]][4]):
            report("ICE60", "error", row[0], f"The file {row[0]} is Versioned. It cannot be hashed")


# ICE61: the Upgrade table: each ActionProperty is upper case and listed in
# SecureCustomProperties; a row has a minimum or a maximum version; and a
# product that removes products of its own UpgradeCode up to its own
# version or beyond gets the warning "This product should remove only older
# versions of itself".
def version_key(text):
    return tuple(int(part) for part in text.split(".")[:3])


def ice61(package):
    secure = set((package.prop("SecureCustomProperties") or "").split(";"))
    code, version = package.prop("UpgradeCode"), package.prop("ProductVersion")
    for row in package.rows("Upgrade"):
        upgrade_code, vmin, vmax, attributes, action = row[0], row[1], row[2], int(row[4] or 0), row[6]
        if action != action.upper():
            report("ICE61", "error", action, f"Upgrade.ActionProperty {action} is not upper case")
        if action not in secure:
            report("ICE61", "error", action, f"Upgrade.ActionProperty {action} is not in SecureCustomProperties")
        if vmin == "" and vmax == "":
            report("ICE61", "error", action, f"upgrade row {action} has neither VersionMin nor VersionMax")
        only_detect = attributes & 0x2
        if upgrade_code == code and not only_detect and vmax != "" and version:
            inclusive = attributes & 0x200
            if version_key(vmax) > version_key(version) or (inclusive and version_key(vmax) == version_key(version)):
                report("ICE61", "warning", action, "This product should remove only older versions of itself. "
                       f"The Maximum version ({vmax}) is not less than the current product ({version}).")


# ICE63: RemoveExistingProducts inside the installation script comes
# immediately after InstallInitialize; no action lies between them.
def ice63(package):
    seq = sequence_of(package)
    rep, start, end = seq.get("RemoveExistingProducts"), seq.get("InstallInitialize"), seq.get("InstallFinalize")
    if rep is None or start is None or end is None or not start < rep < end:
        return
    between = sorted(action for action, n in seq.items() if start < n < rep)
    if between:
        report("ICE63", "warning", "RemoveExistingProducts",
               f"some action falls between InstallInitialize and RemoveExistingProducts: {', '.join(between)}")


# ICE68: each custom action's type is a valid one: a defined base type with
# its source, and the in-script options (no impersonation 0x800, terminal
# server aware 0x4000) only on deferred actions (0x400).
VALID_BASE_TYPES = {1, 2, 5, 6, 7, 17, 18, 19, 21, 22, 23, 34, 35, 37, 38, 39, 50, 51, 53, 54}


def ice68(package):
    for row in package.rows("CustomAction"):
        action, kind = row[0], int(row[1])
        if (kind & 0x3F) not in VALID_BASE_TYPES:
            report("ICE68", "error", action, f"custom action {action} has an invalid base type ({kind})")
        if not kind & 0x400 and kind & 0x4800:
            report("ICE68", "error", action, f"custom action {action} (type {kind}) is immediate with in-script options")


# ICE69: a formatted value that names a file ([#file]) or a component
# ([$component], [!file]) names one of its own row's component; otherwise
# the reference may resolve to nothing when only one of them is installed.
REFERENCE = re.compile(r"\[([#!$])([^\]]+)\]")
FORMATTED = [("Registry", "Value"), ("Environment", "Value"), ("Shortcut", "Target"), ("IniFile", "Value")]


def ice69(package):
    component_of = {row[0]: row[1] for row in package.rows("File")}
    for name, column in FORMATTED:
        table = package.table(name)
        if table is None:
            continue
        for row in table.rows:
            own = table.col(row, "Component_")
            for sigil, key in REFERENCE.findall(table.col(row, column)):
                target = key if sigil == "$" else component_of.get(key)
                if target is not None and target != own:
                    report("ICE69", "warning", row[0], f"mismatched component reference: {name} {row[0]} of "
                           f"{own} names [{sigil}{key}] of {target}")


# ICE80: in a 64-bit package (Template x64) every component under a 64-bit
# folder (ProgramFiles64Folder, System64Folder, CommonFiles64Folder) is a
# 64-bit component (0x100); a 32-bit package has none.
FOLDERS_64 = {"ProgramFiles64Folder", "System64Folder", "CommonFiles64Folder"}


def ice80(package):
    template = re.search(r"^Template: ([^;\n]*)", package.summary, re.M)
    platform = template.group(1) if template else ""
    parent = {row[0]: row[1] for row in package.rows("Directory")}

    def under_64(folder):
        while folder:
            if folder in FOLDERS_64:
                return True
            folder = parent.get(folder) if parent.get(folder) != folder else None
        return False

    for row in package.rows("Component"):
        is_64 = int(row[3]) & 0x100
        if platform in ("x64", "Arm64") and not is_64 and under_64(row[2]):
            report("ICE80", "error", row[0], f"component {row[0]} is 32-bit and installs into a 64-bit folder ({row[2]})")
        if platform == "Intel" and is_64:
            report("ICE80", "error", row[0], f"component {row[0]} is 64-bit in a 32-bit package")


# ICE82: no two actions of a sequence table share a sequence number.
def ice82(package):
    for name in ("InstallExecuteSequence", "InstallUISequence", "AdminExecuteSequence", "AdminUISequence",
                 "AdvtExecuteSequence"):
        numbers = {}
        for row in package.rows(name):
            if row[2] == "" or int(row[2]) <= 0:
                continue
            if row[2] in numbers:
                report("ICE82", "warning", row[0], f"this action {row[0]} has duplicate sequence number {row[2]} "
                       f"in the table {name} (with {numbers[row[2]]})")
            numbers.setdefault(row[2], row[0])


# ICE102: the arrays of MsiServiceConfigFailureActions (Actions,
# DelayActions) and of MsiServiceConfig's argument lists are separated by
# [~], never by a bare tilde.
def ice102(package):
    for name, columns in (("MsiServiceConfigFailureActions", ("Actions", "DelayActions")),
                          ("MsiServiceConfig", ("Argument",))):
        table = package.table(name)
        if table is None:
            continue
        for row in table.rows:
            for column in columns:
                if column in table.columns and "~" in table.col(row, column).replace("[~]", ""):
                    report("ICE102", "error", row[0], f"{name}.{column} of {row[0]} separates its values with '~', "
                           "not '[~]'")


RULES = [ice03, ice08, ice18, ice21, ice27, ice30, ice45, ice60, ice61, ice63, ice68, ice69, ice80, ice82, ice102]


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    package = Package(sys.argv[1])
    for rule in RULES:
        rule(package)
    failed = 0
    for ice, level, key, text in findings:
        accepted = level == "warning" and (ice, key) in ACCEPTED_WARNINGS
        print(f"{ice} {level.upper()}{' (accepted)' if accepted else ''}: {text}")
        failed += 0 if accepted else 1
    if failed:
        print(f"{failed} finding(s) of the ICE rules", file=sys.stderr)
        return 1
    print("the package's tables pass ICE " + ", ".join(rule.__name__[3:] for rule in RULES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
