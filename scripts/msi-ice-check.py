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
# unless the component has files in that folder (File, or RemoveFile,
# DuplicateFile or MoveFile naming its folder), that directory must be
# listed for the component in the CreateFolder table.
def ice18(package):
    created = {(row[0], row[1]) for row in package.rows("CreateFolder")}
    with_files = {row[1] for row in package.rows("File")}
    folder_of = {row[0]: row[2] for row in package.rows("Component")}
    for name, component, folder in (("RemoveFile", "Component_", "DirProperty"),
                                    ("DuplicateFile", "Component_", "DestFolder"),
                                    ("MoveFile", "Component_", "DestFolder")):
        table = package.table(name)
        for row in table.rows if table else []:
            if table.col(row, folder) == folder_of.get(table.col(row, component)):
                with_files.add(table.col(row, component))
    for row in package.rows("Component"):
        if row[5] == "" and row[0] not in with_files and (row[2], row[0]) not in created:
            report("ICE18", "error", row[0],
                   f"KeyPath of component {row[0]} is null and its folder {row[2]} is not in CreateFolder")


# ICE21: every component belongs to a feature.
def ice21(package):
    mapped = {row[1] for row in package.rows("FeatureComponents")}
    for row in package.rows("Component"):
        if row[0] not in mapped:
            report("ICE21", "error", row[0], f"component {row[0]} does not belong to any feature")


# ICE27: every sequence table (the install, administrative and
# advertisement ones, user interface and execution): each action is a
# standard action, a custom action of the CustomAction table or a dialog of
# the Dialog table; the actions of a section lie in it (search from the start
# to CostInitialize, costing between CostInitialize and CostFinalize,
# selection between CostFinalize and InstallValidate, execution, the script
# actions, between InstallValidate and InstallFinalize, which a table has if
# and only if it has script actions); and actions that need another's work
# come after it.
SEQUENCE_TABLES = ["InstallExecuteSequence", "InstallUISequence", "AdminExecuteSequence", "AdminUISequence",
                   "AdvtExecuteSequence"]
# The Standard Actions Reference.
STANDARD_ACTIONS = set("""
    ADMIN ADVERTISE AllocateRegistrySpace AppSearch BindImage CCPSearch CostFinalize CostInitialize CreateFolders
    CreateShortcuts DeleteServices DisableRollback DuplicateFiles ExecuteAction FileCost FindRelatedProducts
    ForceReboot INSTALL InstallAdminPackage InstallExecute InstallExecuteAgain InstallFiles InstallFinalize
    InstallInitialize InstallODBC InstallServices InstallSFPCatalogFile InstallValidate IsolateComponents
    LaunchConditions MigrateFeatureStates MoveFiles MsiConfigureServices MsiPublishAssemblies
    MsiUnpublishAssemblies PatchFiles ProcessComponents PublishComponents PublishFeatures PublishProduct
    RegisterClassInfo RegisterComPlus RegisterExtensionInfo RegisterFonts RegisterMIMEInfo RegisterProduct
    RegisterProgIdInfo RegisterTypeLibraries RegisterUser RemoveDuplicateFiles RemoveEnvironmentStrings
    RemoveExistingProducts RemoveFiles RemoveFolders RemoveIniValues RemoveODBC RemoveRegistryValues
    RemoveShortcuts ResolveSource RMCCPSearch ScheduleReboot SelfRegModules SelfUnregModules SEQUENCE
    SetODBCFolders StartServices StopServices UnpublishComponents UnpublishFeatures UnregisterClassInfo
    UnregisterComPlus UnregisterExtensionInfo UnregisterFonts UnregisterMIMEInfo UnregisterProgIdInfo
    UnregisterTypeLibraries ValidateProductID WriteEnvironmentStrings WriteIniValues WriteRegistryValues
""".split())
SEARCH = ["AppSearch", "CCPSearch"]
COSTING = ["FileCost"]
SELECTION = ["SetODBCFolders"]
EXECUTION = ["ProcessComponents", "UnpublishFeatures", "StopServices", "DeleteServices", "RemoveRegistryValues",
             "RemoveEnvironmentStrings", "RemoveFiles", "InstallFiles", "WriteRegistryValues",
             "WriteEnvironmentStrings", "InstallServices", "StartServices", "RegisterUser", "RegisterProduct",
             "PublishFeatures", "PublishProduct", "MsiConfigureServices", "CreateFolders", "RemoveFolders",
             "CreateShortcuts", "RemoveShortcuts", "WriteIniValues", "RemoveIniValues", "DuplicateFiles",
             "RemoveDuplicateFiles", "MoveFiles", "SelfRegModules", "SelfUnregModules", "InstallODBC", "RemoveODBC"]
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
    known = STANDARD_ACTIONS | {row[0] for row in package.rows("CustomAction")} | \
        {row[0] for row in package.rows("Dialog")}
    for table in SEQUENCE_TABLES:
        for row in package.rows(table):
            if row[0] not in known:
                report("ICE27", "error", row[0], f"unknown action: '{row[0]}' of the {table} table. Not a standard "
                       "action and not found in CustomAction or Dialog tables")
        seq = sequence_of(package, table)
        for first, second in BEFORE:
            if first in seq and second in seq and seq[first] >= seq[second]:
                report("ICE27", "error", second,
                       f"{second} ({seq[second]}) must come after {first} ({seq[first]}) in {table}")

        def outside(action, low, high):  # the action's place lies outside low..high (a missing bound: no limit)
            n = seq[action]
            return (low in seq and n <= seq[low]) or (high in seq and n >= seq[high])

        for actions, low, high, section in ((SEARCH, None, "CostInitialize", "Search"),
                                            (COSTING, "CostInitialize", "CostFinalize", "Costing"),
                                            (SELECTION, "CostFinalize", "InstallValidate", "Selection"),
                                            (EXECUTION, "InstallValidate", "InstallFinalize", "Execution")):
            for action in actions:
                if action in seq and outside(action, low, high):
                    report("ICE27", "error", action, f"'{action}' in {table} is in the wrong place. Correct: {section}")
        script = [action for action in EXECUTION if action in seq]
        if script and "InstallFinalize" not in seq:
            report("ICE27", "error", table, f"InstallFinalize must be called in the {table} table, as script "
                   f"operations exist ({', '.join(script)})")


# ICE77: a custom action that runs in the script (msidbCustomActionTypeInScript,
# 0x400) lies between InstallInitialize and InstallFinalize, in the install
# and the administrative execute sequences.
def ice77(package):
    in_script = {row[0] for row in package.rows("CustomAction") if int(row[1]) & 0x400}
    for table in ("InstallExecuteSequence", "AdminExecuteSequence"):
        seq = sequence_of(package, table)
        start, end = seq.get("InstallInitialize"), seq.get("InstallFinalize")
        for action in sorted(in_script & set(seq)):
            if start is None or end is None or not start < seq[action] < end:
                report("ICE77", "error", action, f"{action} is a in-script custom action. It must be sequenced in "
                       f"between the InstallInitialize action and the InstallFinalize action in the {table} table")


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
# A version's form, of a file or of a product alike.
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


# ICE61: the Upgrade table: each ActionProperty is upper case (a public
# property), not authored in the Property table, listed in
# SecureCustomProperties and used by one row only; a row has a minimum or a
# maximum version, each a valid product version, the maximum not below the
# minimum; and a product that removes products of its own UpgradeCode up to
# its own version or beyond gets the warning "This product should remove
# only older versions of itself".
def version_key(text):
    return tuple(int(part) for part in text.split(".")[:3])


def ice61(package):
    secure = set((package.prop("SecureCustomProperties") or "").split(";"))
    code, version = package.prop("UpgradeCode"), package.prop("ProductVersion")
    authored = {row[0] for row in package.rows("Property")}
    used = set()
    for row in package.rows("Upgrade"):
        upgrade_code, vmin, vmax, attributes, action = row[0], row[1], row[2], int(row[4] or 0), row[6]
        if action != action.upper():
            report("ICE61", "error", action, f"Upgrade.ActionProperty {action} is not upper case")
        if action in authored:
            report("ICE61", "error", action, f"Upgrade.ActionProperty {action} is authored in the Property table")
        if action not in secure:
            report("ICE61", "error", action, f"Upgrade.ActionProperty {action} is not in SecureCustomProperties")
        if action in used:
            report("ICE61", "error", action, f"Upgrade.ActionProperty {action} may be used in only one record "
                   "of the Upgrade table")
        used.add(action)
        if vmin == "" and vmax == "":
            report("ICE61", "error", action, f"upgrade row {action} has neither VersionMin nor VersionMax")
        bad = [v for v in (vmin, vmax) if v != "" and not VERSION.match(v)]
        if bad:
            report("ICE61", "error", action, f"upgrade row {action}: {', '.join(bad)} is not a product version")
            continue
        if vmin != "" and vmax != "" and version_key(vmax) < version_key(vmin):
            report("ICE61", "error", action, f"Upgrade.VersionMax cannot be less than Upgrade.VersionMin. ({action})")
        only_detect = attributes & 0x2
        if upgrade_code == code and not only_detect and vmax != "" and version:
            inclusive = attributes & 0x200
            if version_key(vmax) > version_key(version) or (inclusive and version_key(vmax) == version_key(version)):
                report("ICE61", "warning", action, "This product should remove only older versions of itself. "
                       f"The Maximum version ({vmax}) is not less than the current product ({version}).")


# ICE63: RemoveExistingProducts lies between InstallValidate and
# InstallInitialize; or immediately after InstallInitialize, or immediately
# after InstallExecute or InstallExecuteAgain and before InstallFinalize (an
# action between them, which may write to the script, is warned of); or
# after InstallFinalize.
def ice63(package):
    seq = sequence_of(package)
    rep = seq.get("RemoveExistingProducts")
    if rep is None:
        return
    validate, start, end = seq.get("InstallValidate"), seq.get("InstallInitialize"), seq.get("InstallFinalize")
    if validate is not None and rep < validate:
        report("ICE63", "error", "RemoveExistingProducts",
               f"RemoveExistingProducts ({rep}) is sequenced before InstallValidate ({validate})")
        return
    if start is None or end is None or not start < rep < end:
        return
    anchor = max((seq[a], a) for a in ("InstallInitialize", "InstallExecute", "InstallExecuteAgain")
                 if a in seq and seq[a] < rep)
    between = sorted(action for action, n in seq.items() if anchor[0] < n < rep)
    if between:
        report("ICE63", "warning", "RemoveExistingProducts",
               f"some action falls between {anchor[1]} and RemoveExistingProducts: {', '.join(between)}")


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


# ICE69: a formatted value's [$component] names its own row's component:
# one of the same feature is a warning, one of another feature an error; a
# [#file] or [!file] names a file of its own row's component, else an error.
# Otherwise the reference may resolve to nothing when only one of them is
# installed, repaired or upgraded.
REFERENCE = re.compile(r"\[([#!$])([^\]]+)\]")
FORMATTED = [("Registry", "Key"), ("Registry", "Name"), ("Registry", "Value"), ("Environment", "Name"),
             ("Environment", "Value"), ("Shortcut", "Target"), ("Shortcut", "Arguments"), ("IniFile", "Value")]


def ice69(package):
    component_of = {row[0]: row[1] for row in package.rows("File")}
    features_of = {}
    for row in package.rows("FeatureComponents"):
        features_of.setdefault(row[1], set()).add(row[0])
    for name, column in FORMATTED:
        table = package.table(name)
        if table is None or column not in table.columns:
            continue
        for row in table.rows:
            own = table.col(row, "Component_")
            for sigil, key in REFERENCE.findall(table.col(row, column)):
                target = key if sigil == "$" else component_of.get(key)
                if target is None or target == own:
                    continue
                same_feature = sigil == "$" and features_of.get(target, set()) == features_of.get(own, set())
                report("ICE69", "warning" if same_feature else "error", row[0],
                       f"mismatched component reference: entry {row[0]} of the {name} table belongs to component "
                       f"{own}; its column {column} references [{sigil}{key}] of component {target}"
                       + (". Components are in the same feature." if sigil == "$" and same_feature else
                          "." if sigil != "$" else ". Components are not in the same feature."))


# ICE80: a package with a 64-bit component (0x100) is marked Intel64, x64 or
# Arm64 in its Template (an empty platform is Intel); a 64-bit component does
# not install under a 32-bit folder (ProgramFilesFolder, SystemFolder,
# CommonFilesFolder) and a 32-bit component not under a 64-bit one
# (ProgramFiles64Folder, System64Folder, CommonFiles64Folder): the nearest
# of them above the component's folder decides.
FOLDERS_64 = {"ProgramFiles64Folder", "System64Folder", "CommonFiles64Folder"}
FOLDERS_32 = {"ProgramFilesFolder", "SystemFolder", "CommonFilesFolder"}


def ice80(package):
    template = re.search(r"^Template: ([^;\n]*)", package.summary, re.M)
    platform = template.group(1) if template else ""
    parent = {row[0]: row[1] for row in package.rows("Directory")}

    def system_folder(folder):
        while folder:
            if folder in FOLDERS_64 or folder in FOLDERS_32:
                return folder
            folder = parent.get(folder) if parent.get(folder) != folder else None
        return None

    for row in package.rows("Component"):
        is_64 = int(row[3]) & 0x100
        above = system_folder(row[2])
        if is_64 and platform not in ("Intel64", "x64", "Arm64"):
            report("ICE80", "error", row[0], f"this package contains 64-bit component {row[0]} but the Template "
                   "Summary property does not contain Intel64, x64 or Arm64")
        if is_64 and above in FOLDERS_32:
            report("ICE80", "error", row[0], f"this 64BitComponent {row[0]} uses 32BitDirectory {row[2]} ({above})")
        if not is_64 and above in FOLDERS_64:
            report("ICE80", "error", row[0], f"this 32BitComponent {row[0]} uses 64BitDirectory {row[2]} ({above})")


# ICE82: the install execute sequence has RegisterProduct, RegisterUser,
# PublishProduct and PublishFeatures, all of them (none is a warning, some
# an error); no two actions of a sequence table share a sequence number.
PUBLISHING = ["PublishFeatures", "PublishProduct", "RegisterProduct", "RegisterUser"]


def ice82(package):
    present = [action for action in PUBLISHING if action in sequence_of(package)]
    missing = [action for action in PUBLISHING if action not in present]
    if not present:
        report("ICE82", "warning", "InstallExecuteSequence", "the InstallExecuteSequence table does not contain "
               f"the set of actions: {', '.join(missing)}")
    elif missing:
        report("ICE82", "error", "InstallExecuteSequence", "the InstallExecuteSequence should either contain all "
               f"of the actions or none of them: present {', '.join(present)}; missing {', '.join(missing)}")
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
# [~], never by a bare tilde, and a row has as many delays as actions; each
# row's Event is install, uninstall or reinstall (or a combination).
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
            # msidbServiceConfigEventInstall 1, Uninstall 2, Reinstall 4.
            event = table.col(row, "Event") if "Event" in table.columns else ""
            if not re.fullmatch(r"[0-9]+", event) or int(event) == 0 or int(event) & ~0x7:
                report("ICE102", "error", row[0], f"{name}.Event of {row[0]} is '{event}', not a combination of "
                       "install (1), uninstall (2) and reinstall (4)")
        if name == "MsiServiceConfigFailureActions":
            for row in table.rows:
                actions, delays = (len(table.col(row, c).split("[~]")) for c in ("Actions", "DelayActions"))
                if actions != delays:
                    report("ICE102", "error", row[0], f"{name} {row[0]} lists {actions} actions and {delays} delays")


RULES = [ice03, ice08, ice18, ice21, ice27, ice30, ice45, ice60, ice61, ice63, ice68, ice69, ice77, ice80, ice82, ice102]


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
