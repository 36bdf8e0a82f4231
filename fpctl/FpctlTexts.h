// fpctl's exit codes and the texts it prints, in one place for the program,
// its tests and its documentation.
#pragma once

#include <cstddef>

#include "FpctlScriptCodes.h"

namespace fpctl {

// Every error a person can act on has a code of its own.
enum class ExitCode : int {
    Ok = 0,
    LocalFailure = 1,
    Usage = 2,
    ServiceUnreachable = FPCTL_EXIT_SERVICE_UNREACHABLE,  // the scripts wait on it
    MalformedSid = 4,
    UnknownAccount = 5,
    BadOptionNumber = 6,
    BadValue = 7,
    NotConfirmed = 8,
    VerifyMismatch = 9,
    NoValue = 10,
    NoSession = 11,
    CallFailed = 12,
    OutputFileFailed = 13,
    UnitMaybeNotReached = 14,
    CannotTell = 15,
    UnitDataIncomplete = 16,
    OutputLost = 17,
    // fpctl doctor: the worst finding of its checks.
    DoctorCannotTell = 18,
    DoctorProblem = 19,
};

struct ExitCodeText {
    ExitCode code;
    const wchar_t* meaning;
};

inline constexpr ExitCodeText kExitCodes[] = {
    {ExitCode::Ok, L"done"},
    {ExitCode::LocalFailure, L"a function of this machine failed (memory, the caller's token)"},
    {ExitCode::Usage, L"unknown command or option, or a missing or extra argument"},
    {ExitCode::ServiceUnreachable, L"the service is not running or cannot be reached"},
    {ExitCode::MalformedSid, L"ACCOUNT looks like a SID (S-...) but is not a valid one"},
    {ExitCode::UnknownAccount,
     L"ACCOUNT is no user account: unknown, a group, or of another domain than the one typed"},
    {ExitCode::BadOptionNumber, L"the option number is neither 257 nor 256"},
    {ExitCode::BadValue, L"VALUE is not a number, or outside 0 to 255 without --raw"},
    {ExitCode::NotConfirmed,
     L"not confirmed: templates delete-all without yes, or templates delete of a SID that no account here "
     L"resolves to without --unchecked; nothing was sent"},
    {ExitCode::VerifyMismatch, L"option set --verify read back another value"},
    {ExitCode::NoValue,
     L"no value: the session found no unit (a failed enumeration; a write then sends nothing), or unit-data got "
     L"no data"},
    {ExitCode::NoSession, L"the service could not open a session"},
    {ExitCode::CallFailed, L"a call failed after the service had answered (it may have stopped)"},
    {ExitCode::OutputFileFailed,
     L"unit-data --out cannot write its FILE (a folder, a missing folder, a device, a read-only file; nothing is "
     L"read then) or could not write it"},
    {ExitCode::UnitMaybeNotReached,
     L"both options read 0 and the unit data is empty: the service may not have reached the unit (a write then "
     L"sends nothing)"},
    {ExitCode::CannotTell,
     L"option set --verify sent the value, and nothing observed can tell its effect; unit-data showed data that "
     L"fpctl could not check against the length the unit declares"},
    {ExitCode::UnitDataIncomplete,
     L"unit-data or status: the unit delivered fewer bytes than it declares (a block cut short, or none of a "
     L"declared block)"},
    {ExitCode::OutputLost,
     L"standard output or standard error could not be written (a full disk, a closed stream); nothing more was "
     L"sent to the service"},
    {ExitCode::DoctorCannotTell, L"doctor: a check could not tell (run elevated where it says so), and none found a problem"},
    {ExitCode::DoctorProblem, L"doctor: a check found a problem; its next step says what to do"},
};

// A value sent with every read: the service hands it back unchanged when it
// did not reach the unit, and never produces it itself (options read 0 to
// 255, firmware settings 0 or 1).
inline constexpr long kNotAnswered = -1;

namespace Text {

inline constexpr wchar_t ToolHelp[] =
    L"fpctl: the support tool of the fingerprint maintenance service %ls.\n"
    L"\n"
    L"Usage: fpctl [--epmapper] COMMAND [ARGUMENTS] [OPTIONS]\n"
    L"       fpctl help [COMMAND]    fpctl --version\n"
    L"\n"
    L"Commands (each opens a session on the fingerprint unit, does its work and\n"
    L"closes the session; commands and options are taken in any letter case):\n"
    L"  status                      both unit options, both firmware settings and\n"
    L"                              the unit data length\n"
    L"  option get 257|256          read a unit option\n"
    L"  option set 257|256 VALUE    change a unit option\n"
    L"  unit-data                   the unit data block as a hex and ASCII listing\n"
    L"  templates delete-all        delete every enrolled template (asks first)\n"
    L"  templates delete ACCOUNT    delete the templates of one account\n"
    L"  doctor                      why the maintenance may not work on this\n"
    L"                              machine: every check, read only (fpctl\n"
    L"                              doctor --help lists them)\n"
    L"  help [COMMAND]              this text, or the help of one command\n"
    L"\n"
    L"Options:\n"
    L"  --epmapper   find the service through the endpoint mapper instead of\n"
    L"               %ls:%ls\n"
    L"  --json       every command: one JSON object on standard output and\n"
    L"               nothing else (fpctl COMMAND --help shows its members)\n"
    L"  --verify     option set: read the option back and compare\n"
    L"  --raw        option set: send any 32-bit VALUE as it is\n"
    L"  --out FILE   unit-data: write the raw bytes to FILE (a FILE whose name\n"
    L"               begins with - is given as .\\-name)\n"
    L"  --yes        templates delete-all: delete without asking\n"
    L"  --unchecked  templates delete: send a SID that no account here resolves to\n"
    L"  --help       this text (also -h, -?, /?); fpctl COMMAND --help describes\n"
    L"               one command\n"
    L"  --version    the version of fpctl\n"
    L"\n"
    L"Options take no value with =, except --out=FILE.\n"
    L"Numbers (option numbers and values) are decimal or 0x hexadecimal, leading\n"
    L"zeros allowed: 257, 0257 and 0x101 are the same option.\n"
    L"\n"
    L"The service returns no status from any call: fpctl says what it cannot know.\n"
    L"Every command's outcome comes from one table of verdicts, judged from what\n"
    L"the session's reads show, and from what fpctl reads itself, read only: for\n"
    L"option 256 the driver's Sso setting, for the unit data the length the unit\n"
    L"declares (through the biometric framework, as an administrator);\n"
    L"--json prints it as the member \"verdict\". Before a write or deletion fpctl\n"
    L"reads both options and the unit data length, as status does, and sends\n"
    L"nothing unless those reads came from the unit.\n"
    L"\n"
    L"Verdicts (the name, the exit code, the commands that give it: what was seen):\n";

inline constexpr wchar_t ExitCodesHeading[] = L"\nExit codes:\n";
inline constexpr wchar_t ExitCodeLead[] = L"  %2d  ";
inline constexpr size_t kExitCodeIndent = 6;

inline constexpr wchar_t StatusHelp[] =
    L"Usage: fpctl status [--json]\n"
    L"\n"
    L"Reads, in one session, unit options 257 and 256, the firmware's predesktop\n"
    L"and single-touch fingerprint authentication settings and the length of the\n"
    L"unit data block. The service reports no status, so fpctl tells only this:\n"
    L"  - an option the service gave no value for (its session found no unit, as\n"
    L"    when the enumeration of units failed) shows \"no value\" (null in JSON):\n"
    L"    exit code 10;\n"
    L"  - both options 0 and no unit data is also what a failed read gives (no\n"
    L"    matching unit, a unit that cannot be locked): \"the service may not have\n"
    L"    reached the unit\", exit code 14;\n"
    L"  - any other answer came from the unit.\n"
    L"fpctl reads the length the unit declares for its data itself, read only,\n"
    L"through the biometric framework (which needs an administrator): a unit\n"
    L"reached that delivered fewer bytes than it declares is \"incomplete\", exit\n"
    L"code 16. Where fpctl cannot read that length, the line says why, and the\n"
    L"verdict stands on the service's reads.\n"
    L"A firmware setting of 1 means enabled, or not found disabled.\n"
    L"\n"
    L"JSON: {\"option257\":N|null,\"option256\":N|null,\"predesktopAuthentication\":N,\n"
    L"\"singleTouchAuthentication\":N,\"unitDataLength\":N,\n"
    L"\"unitDataDeclaredLength\":N|null,\"unitReached\":true|false|null,\n"
    L"\"verdict\":\"reached\"|\"notReached\"|\"maybeNotReached\"|\"incomplete\"}\n"
    L"(unitReached null: cannot tell; unitDataDeclaredLength null: not read).\n";

inline constexpr wchar_t OptionGetHelp[] =
    L"Usage: fpctl option get 257|256 [--json]\n"
    L"\n"
    L"Reads a one-byte unit option (0 to 255). Option 256 reads 0 or 1 where the\n"
    L"fingerprint driver's Sso setting exists: that setting then decides. A read\n"
    L"that fails in the unit also gives 0, so fpctl reads the other option and\n"
    L"the unit data in the same session too, as status does: when both options\n"
    L"are 0 and the data empty, the service may not have reached the unit (exit\n"
    L"code 14). No value at all (the session found no unit): exit code 10.\n"
    L"\n"
    L"JSON: {\"option\":N,\"value\":N|null,\"unitReached\":true|false|null,\n"
    L"\"verdict\":\"reached\"|\"notReached\"|\"maybeNotReached\"}\n";

inline constexpr wchar_t OptionSetHelp[] =
    L"Usage: fpctl option set 257|256 VALUE [--verify] [--raw] [--json]\n"
    L"\n"
    L"Sends VALUE, 0 to 255: only the low 8 bits reach the unit. First fpctl reads\n"
    L"both options and the unit data length in the same session, as status does,\n"
    L"and sends nothing unless they came from the unit: the value sent in came\n"
    L"back (the session found no unit) is exit code 10, both options 0 and no\n"
    L"unit data (the service may not have reached the unit) exit code 14. The\n"
    L"service reports no status, so a set is confirmed only by reading back:\n"
    L"  --verify   read the option back in the same session (with the other\n"
    L"             option and the unit data) and compare with the byte the unit\n"
    L"             got, the low 8 bits of VALUE: exit code 9 if it differs, 15\n"
    L"             if the reads after the write show the signs of a unit not\n"
    L"             reached. Where the driver's Sso setting exists (fpctl reads it,\n"
    L"             read only), option 256 reads back as on or off from Sso:\n"
    L"             confirmed only when Sso changed to VALUE, which the service\n"
    L"             writes only after the unit took the byte, the read-back agrees\n"
    L"             with Sso and the byte is on or off as VALUE is; exit code 15\n"
    L"             when Sso held VALUE already, or (--raw) when the byte and VALUE\n"
    L"             differ in that, since then no read-back can tell\n"
    L"  --raw      send any 32-bit VALUE as it is (-2147483648 to 4294967295 or\n"
    L"             0x hexadecimal). The unit still takes the low 8 bits; for\n"
    L"             option 256 an existing Sso setting receives the whole value,\n"
    L"             and any non-zero value there reads back as 1.\n"
    L"\n"
    L"JSON: {\"sent\":\"SetOption257\",\"option\":257,\"value\":N,\"verdict\":\"sent\"},\n"
    L"with --verify also \"readBack\":N|null,\"unitReached\":true|false|null, for\n"
    L"option 256 \"sso\":N|null (Sso after the write), and the verdict\n"
    L"\"confirmed\"|\"mismatch\"|\"cannotTell\".\n";

inline constexpr wchar_t UnitDataHelp[] =
    L"Usage: fpctl unit-data [--out FILE] [--json]\n"
    L"\n"
    L"Reads the unit's data block and lists it in hex and ASCII. --out FILE writes\n"
    L"the raw bytes to FILE instead: to a temporary file beside it first, which\n"
    L"replaces FILE only once every byte is written. FILE is never an option\n"
    L"word: a file whose name begins with - is given as .\\-name. No data (0\n"
    L"bytes: the unit has none, its read failed, or the service did not reach\n"
    L"the unit; the service does not say which) is exit code 10, and FILE is\n"
    L"left as it was. A block that the unit cut short with a success code comes\n"
    L"through the service as a whole one of fewer bytes, so fpctl reads the\n"
    L"length the unit declares itself, read only, through the biometric\n"
    L"framework (which needs an administrator). Fewer bytes than that, or a\n"
    L"block the service gives with length 0, is exit code 16: no data is shown\n"
    L"and FILE is left as it was too. Where fpctl cannot read the length (no\n"
    L"framework, no unit of ours listed, not elevated), or the unit declares\n"
    L"fewer bytes than the service gave, the data is shown (or written to FILE)\n"
    L"with the reason, and the exit code is 15: fpctl cannot tell whether it is\n"
    L"the whole block. FILE must not be a folder, a device name (NUL, CON) or a\n"
    L"read-only file, which is never replaced.\n"
    L"\n"
    L"JSON: {\"length\":N,\"declaredLength\":N|null,\"data\":\"HEX\",\n"
    L"\"verdict\":\"data\"|\"cannotTell\"}, with \"file\":\"FILE\" after --out.\n";

inline constexpr wchar_t DeleteAllHelp[] =
    L"Usage: fpctl templates delete-all [--yes] [--json]\n"
    L"\n"
    L"Deletes the enrolled templates of every account and finger. It asks for\n"
    L"confirmation on the console (never on standard output, which may be a\n"
    L"file) and goes on only when the answer is the word yes (any letter case);\n"
    L"anything else, Ctrl+C or the end of input sends nothing (exit code 8).\n"
    L"With standard input not a console (a script, a pipe) it refuses unless\n"
    L"--yes is given, and sends nothing. Before deleting, fpctl reads both\n"
    L"options and the unit data length, as status does, and sends nothing\n"
    L"unless they came from the unit (exit code 10 or 14).\n"
    L"\n"
    L"The service reports no status: fpctl cannot tell how many templates were\n"
    L"deleted, or whether there were any, and no read-back can tell.\n"
    L"\n"
    L"JSON: {\"sent\":\"DeleteAllTemplates\",\"verdict\":\"sent\"}\n";

inline constexpr wchar_t DeleteAccountHelp[] =
    L"Usage: fpctl templates delete ACCOUNT [--unchecked] [--json]\n"
    L"\n"
    L"Deletes the templates of one user account. ACCOUNT is one of:\n"
    L"  - a SID string: S-1-, the identifier authority (decimal up to\n"
    L"    281474976710655, or 0x and 12 hex digits) and 1 to 15 sub-authorities\n"
    L"    (decimal, up to 4294967295), without blanks, signs or leading zeros;\n"
    L"    s- is taken for S-. Anything else is exit code 4.\n"
    L"  - an account name, NAME or DOMAIN\\NAME, looked up on this machine; with a\n"
    L"    DOMAIN, the account found must be of that domain. .\\NAME and \\NAME are\n"
    L"    NAME of this computer.\n"
    L"  - me: the account fpctl runs as, with the same checks. A user account\n"
    L"    named \"me\" is given as .\\me.\n"
    L"Groups are refused (exit code 5): templates belong to user accounts. fpctl\n"
    L"knows these SIDs as groups, domains or service identities without asking:\n"
    L"S-1-0-..., S-1-1-..., S-1-2-..., S-1-3-..., S-1-5-X-... for every X but 21\n"
    L"(S-1-5-18, S-1-5-32-544 and the rest), S-1-15-... and S-1-16-..., a domain\n"
    L"itself S-1-5-21-D1-D2-D3 or less of it (S-1-5-21 alone names no account\n"
    L"either, --unchecked or not), and the domain groups S-1-5-21-...-R for R 498,\n"
    L"512 to 522, 525 to 527, 553, 571 and 572. Any other SID is looked up\n"
    L"(LookupAccountSidW): a group found so is refused too. A SID that no account\n"
    L"of this computer or its domain resolves to (a mistyped RID, an account\n"
    L"since deleted, a domain that cannot be asked now) is refused with exit\n"
    L"code 8, and nothing is sent, unless --unchecked is given: to delete the\n"
    L"templates left by such an account.\n"
    L"\n"
    L"Before deleting, fpctl reads both options and the unit data length, as\n"
    L"status does, and sends nothing unless they came from the unit (exit code\n"
    L"10 or 14). The service reports no status: fpctl cannot tell how many\n"
    L"templates were deleted, or whether there were any, and no read-back can\n"
    L"tell.\n"
    L"\n"
    L"JSON: {\"sent\":\"DeleteTemplatesForSid\",\"sid\":\"S-1-...\",\n"
    L"\"account\":\"DOMAIN\\\\NAME\"|null,\"checked\":true|false,\"verdict\":\"sent\"}\n";

// Errors of the command line.
inline constexpr wchar_t NoCommand[] = L"fpctl: no command given; fpctl --help lists them.\n";
inline constexpr wchar_t UnknownCommand[] = L"fpctl: unknown command '%ls'; fpctl --help lists the commands.\n";
inline constexpr wchar_t GroupNeedsCommand[] = L"fpctl: %ls needs one of:%ls; see fpctl %ls --help.\n";
inline constexpr wchar_t UnknownOption[] = L"fpctl: unknown option '%ls' for %ls; fpctl %ls --help lists its options.\n";
inline constexpr wchar_t MissingArgument[] = L"fpctl: %ls needs %ls; see fpctl %ls --help.\n";
inline constexpr wchar_t ExtraArgument[] = L"fpctl: unexpected argument '%ls' for %ls; see fpctl %ls --help.\n";
inline constexpr wchar_t UnknownToolOption[] = L"fpctl: unknown option '%ls'; fpctl --help lists the options.\n";
inline constexpr wchar_t MissingOptionValue[] = L"fpctl: option %ls needs a value.\n";
inline constexpr wchar_t FlagTakesNoValue[] = L"fpctl: option %ls takes no value ('%ls'); give it alone.\n";
inline constexpr wchar_t OutFileLooksLikeOption[] =
    L"fpctl: --out needs a FILE, and '%ls' begins with -: it is taken for an option, never for a file.\n"
    L"A file whose name begins with - is given as a path: --out .\\%ls\n";
inline constexpr wchar_t EmptyAccount[] =
    L"fpctl: templates delete needs an ACCOUNT, and '' is empty; see fpctl templates delete --help.\n";
inline constexpr wchar_t BadOptionNumber[] =
    L"fpctl: '%ls' is not an option number of the unit: it has options 257 and 256.\n";
inline constexpr wchar_t NotANumber[] = L"fpctl: VALUE '%ls' is not a number (decimal, or hexadecimal with 0x).\n";
inline constexpr wchar_t ValueOutOfByte[] =
    L"fpctl: VALUE %ls is outside 0 to 255: only the low 8 bits reach the unit.\n"
    L"To send a 32-bit value as it is, add --raw (see fpctl option set --help).\n";
inline constexpr wchar_t ValueOutOfLong[] = L"fpctl: VALUE %ls does not fit in 32 bits.\n";

// Errors of the account.
inline constexpr wchar_t MalformedSid[] =
    L"fpctl: '%ls' is not a valid SID string (S-1-AUTHORITY-SUBAUTHORITY..., 1 to 15\n"
    L"sub-authorities; see fpctl templates delete --help). Nothing was sent.\n";
inline constexpr wchar_t OtherDomain[] =
    L"fpctl: '%ls' is %ls\\%ls, an account of another domain than %ls. Nothing was sent.\n";
inline constexpr wchar_t SidNotResolved[] =
    L"fpctl: '%ls' (%ls) has the form of an account's SID, but no account of this computer or its\n"
    L"domain resolves to it (LookupAccountSidW failed w/err 0x%08lx: %ls"
    L"It may be mistyped, an account since deleted, or of a domain that cannot be asked now.\n"
    L"Nothing was sent. To delete the templates stored for this SID all the same, add --unchecked.\n";
inline constexpr wchar_t SidSentUnchecked[] =
    L"fpctl did not check that %ls is a user account: no account here resolves to it\n"
    L"(LookupAccountSidW failed w/err 0x%08lx); sent as --unchecked asked.\n";
inline constexpr wchar_t OwnAccount[] = L"me (%ls, %ls)";
inline constexpr wchar_t OwnAccountNote[] = L"the account fpctl runs as";
inline constexpr wchar_t UnknownAccount[] = L"fpctl: no account named '%ls' is known here: %ls";
inline constexpr wchar_t NotUserAccount[] =
    L"fpctl: '%ls' is %ls, not a user account; templates belong to user accounts. Nothing was sent.\n";
inline constexpr wchar_t OwnTokenFailed[] = L"fpctl: cannot read the account of this process: %ls failed w/err 0x%08lx\n";

// Output that could not be written.
inline constexpr wchar_t OutputLost[] =
    L"fpctl: standard output could not be written: error 0x%08lx: %ls"
    L"The result is lost; nothing more was sent to the service.\n";

// Errors of the service.
inline constexpr wchar_t Unreachable[] =
    L"fpctl: cannot reach the fingerprint maintenance service %ls at %ls.\n"
    L"RPC status %lu (0x%08lx): %ls"
    L"Is the service running? Check with: sc query %ls\n"
    L"Start it with: sc start %ls (as an administrator), or run fpservice.exe -console.\n";
inline constexpr wchar_t CallFailed[] =
    L"fpctl: %ls failed after the service had answered: RPC status %lu (0x%08lx): %ls"
    L"The service may have stopped; check with: sc query %ls\n";
inline constexpr wchar_t NoSession[] = L"fpctl: the service could not open a session (it returned no session handle).\n";

// Where the service is looked for.
inline constexpr wchar_t EndpointMapperTarget[] = L"%ls through the endpoint mapper";
inline constexpr wchar_t EndpointTarget[] = L"%ls:%ls";

// Results.
inline constexpr wchar_t OptionValue[] = L"option %lu: %ld\n";
inline constexpr wchar_t ZeroMayBeFailure[] =
    L"(0 is also what the service reports when the unit read fails: it returns no status.)\n";
inline constexpr wchar_t OptionNoValue[] =
    L"option %lu: no value (the service did not reach the fingerprint unit)\n";
inline constexpr wchar_t SentValue[] = L"sent %lld";
inline constexpr wchar_t SentValueLowByte[] = L"sent %lld (the unit takes its low 8 bits, %u)";
inline constexpr wchar_t OptionSent[] =
    L"option %lu: %ls. The reads before it came from the unit, but the service\n"
    L"reports no status: fpctl cannot tell whether the unit took it.\n"
    L"fpctl option set --verify reads it back.\n";
inline constexpr wchar_t OptionVerified[] = L"option %lu: %ls, read back %ld: confirmed.\n";
inline constexpr wchar_t OptionVerifiedThroughSso[] =
    L"option %lu: %ls, read back %ld: confirmed. The driver's Sso setting changed\n"
    L"from %lu to %lu, which the service writes only after the unit took the byte;\n"
    L"option 256 reads back as on or off from it.\n";
inline constexpr wchar_t OptionVerifySsoMismatch[] =
    L"option %lu: %ls, read back %ld; the driver's Sso setting holds %lu:\n"
    L"the unit did not take it.\n";
inline constexpr wchar_t OptionVerifySsoDisagrees[] =
    L"option %lu: %ls, read back %ld, but the driver's Sso setting holds %lu, which\n"
    L"reads back as %ld: the read-back does not agree, and nothing is confirmed.\n";
inline constexpr wchar_t OptionVerifySsoCannotTell[] =
    L"option %lu: %ls, read back %ld; the driver's Sso setting held %lu already and\n"
    L"decides the read-back: fpctl cannot tell whether the unit took it.\n";
inline constexpr wchar_t OptionVerifySsoBeside[] =
    L"option %lu: %ls.\n"
    L"The driver's Sso setting now holds %lu beside it, and option 256 reads back\n"
    L"%ld from Sso, while the byte the unit took, %u, is %ls: no read through the\n"
    L"service shows the unit's own byte, so fpctl cannot tell.\n";
inline constexpr wchar_t OptionVerifySsoChanged[] =
    L"option %lu: %ls, read back %ld; the driver's Sso setting %ls during the write,\n"
    L"so the read-back came from another source than before: fpctl cannot tell.\n";
inline constexpr wchar_t SsoRemoved[] = L"went away";
inline constexpr wchar_t SsoCreated[] = L"came into being";
inline constexpr wchar_t On[] = L"on";
inline constexpr wchar_t Off[] = L"off";
inline constexpr wchar_t OptionVerifyMismatch[] = L"option %lu: %ls, read back %ld: the unit did not take it.\n";
inline constexpr wchar_t OptionVerifyNoValue[] =
    L"option %lu: %ls, but reading it back gave no value (the session no longer\n"
    L"reaches a unit): fpctl cannot tell whether the unit took it.\n";
inline constexpr wchar_t OptionVerifyMaybeNotReached[] =
    L"option %lu: %ls; after it both options read 0 and the unit data is empty,\n"
    L"which is also what failed reads give: fpctl cannot tell whether the unit\n"
    L"took it.\n";
inline constexpr wchar_t MaybeNotReached[] =
    L"The service may not have reached the fingerprint unit: both options read 0 and the unit data\n"
    L"is empty, which is also what a failed read gives (no matching unit, a unit that cannot be\n"
    L"locked); the service reports no status.\n";

inline constexpr wchar_t StatusHeading[] = L"Fingerprint unit, through %ls at %ls:\n";
inline constexpr wchar_t StatusLine[] = L"  %-29ls %ls\n";
inline constexpr wchar_t StatusOption[] = L"option %lu";
inline constexpr wchar_t StatusPredesktop[] = L"predesktop authentication";
inline constexpr wchar_t StatusSingleTouch[] = L"single-touch authentication";
inline constexpr wchar_t StatusUnitData[] = L"unit data";
inline constexpr wchar_t NoValue[] = L"no value (the service did not reach the fingerprint unit)";
inline constexpr wchar_t SettingEnabled[] = L"1 (enabled, or not found disabled)";
inline constexpr wchar_t SettingDisabled[] = L"0 (disabled)";
inline constexpr wchar_t StatusUnitDataAsDeclared[] = L"%ld bytes, as the unit declares";
inline constexpr wchar_t StatusUnitDataShort[] = L"%ld bytes of the %lu the unit declares: incomplete";
inline constexpr wchar_t StatusUnitDataMoreThanDeclared[] = L"%ld bytes; the unit now declares %lu";
inline constexpr wchar_t StatusUnitDataUnchecked[] = L"%ld bytes (not checked against the unit)";
inline constexpr wchar_t DeclaredLengthNotRead[] =
    L"  fpctl could not read the length the unit declares: %ls.\n";

inline constexpr wchar_t UnitDataHeading[] = L"unit data: %ld bytes%ls\n";
inline constexpr wchar_t AsDeclared[] = L", the length the unit declares";
inline constexpr wchar_t UnitDataNone[] =
    L"fpctl: no unit data (0 bytes): the unit has none, its read failed, or the service did not\n"
    L"reach the unit; the service does not say which.%ls\n";
inline constexpr wchar_t FileLeftAsItWas[] = L" %ls was left as it was.";
inline constexpr wchar_t UnitDataIncomplete[] =
    L"fpctl: the unit data is incomplete: the service gave its length as %ld bytes and\n"
    L"sent %ls: the unit declared data and delivered none of it; no data is shown.%ls\n";
// Why fpctl could not read the length the unit declares for its data block
// itself; the words after "fpctl could not read ...: ".
inline constexpr wchar_t DeclaredLengthNoFramework[] =
    L"the Windows Biometric Framework cannot be loaded (winbio.dll: error 0x%08lx)";
inline constexpr wchar_t DeclaredLengthNoUnit[] = L"the framework lists no unit of %ls";
inline constexpr wchar_t DeclaredLengthDenied[] =
    L"%ls failed w/err 0x%08lx: it needs an administrator; run fpctl elevated";
inline constexpr wchar_t DeclaredLengthCallFailed[] = L"%ls failed w/err 0x%08lx";
inline constexpr wchar_t DeclaredLengthNotOk[] = L"%ls answered 0x%08lx, not S_OK";
inline constexpr wchar_t DeclaredLengthShortAnswer[] = L"the unit answered %lu bytes, not the 4 of a length";
inline constexpr wchar_t DeclaredLengthStatus[] = L"the unit answered with operation status %lu";
inline constexpr wchar_t UnitDataWritten[] = L"unit data: %ld bytes written to %ls%ls\n";
inline constexpr wchar_t UnitDataShort[] =
    L"fpctl: the unit data is incomplete: the unit declares %lu bytes, and the service\n"
    L"gave %ld (it gives a block that the unit cut short as a whole one of fewer\n"
    L"bytes); no data is shown.%ls\n";
inline constexpr wchar_t UnitDataUnchecked[] =
    L"fpctl could not check this against the length the unit declares: %ls.\n"
    L"The service gives a block that the unit cut short as a whole one of fewer\n"
    L"bytes: fpctl cannot tell whether this is the whole block.\n";
inline constexpr wchar_t UnitDataMoreThanDeclared[] =
    L"The unit now declares %lu bytes, fewer than the service gave: the data changed\n"
    L"between the reads, and fpctl cannot tell whether this is the whole block.\n";
// unit-data --out FILE that cannot take the data, found before anything is
// read.
inline constexpr wchar_t OutFileIsFolder[] =
    L"fpctl: --out %ls is a folder; give the name of a file in it (for example\n"
    L"--out %ls\\unitdata.bin). Nothing was read.\n";
inline constexpr wchar_t OutFolderMissing[] =
    L"fpctl: --out %ls: the folder %ls does not exist. Nothing was read.\n";
inline constexpr wchar_t OutFileIsDevice[] =
    L"fpctl: --out %ls names the device %ls, not a file. Nothing was read.\n";
inline constexpr wchar_t OutFileReadOnly[] =
    L"fpctl: --out %ls is a read-only file, which fpctl does not replace (attrib -r\n"
    L"clears the attribute, or give another name). Nothing was read.\n";
inline constexpr wchar_t OutFileGivenTwice[] =
    L"fpctl: --out is given twice ('%ls' and '%ls'); give one FILE.\n";
inline constexpr wchar_t OutputFileFailed[] = L"fpctl: cannot write %ls: %ls failed w/err 0x%08lx: %ls";

inline constexpr wchar_t ConfirmDeleteAll[] =
    L"Delete every enrolled fingerprint template of every account on this machine's\n"
    L"fingerprint unit? This cannot be undone. Type yes to go on: ";
inline constexpr wchar_t DeleteAllNotConfirmed[] = L"Not confirmed (the answer was not yes); nothing was sent to the service.\n";
inline constexpr wchar_t DeleteAllInterrupted[] = L"\nNo answer (Ctrl+C or the end of input); nothing was sent to the service.\n";
inline constexpr wchar_t DeleteAllNeedsConsole[] =
    L"fpctl: templates delete-all asks for confirmation, and standard input is not a console.\n"
    L"Add --yes to delete without asking. Nothing was sent to the service.\n";
inline constexpr wchar_t DeleteAllSent[] =
    L"Asked the service to delete every template on the fingerprint unit. It reports no status:\n"
    L"fpctl cannot tell how many templates were deleted, or whether there were any.\n";
inline constexpr wchar_t DeleteAccountSent[] =
    L"Asked the service to delete the templates of %ls. It reports no status:\n"
    L"fpctl cannot tell how many templates were deleted, or whether there were any.\n";
// Before a write: the reads show the signs of a unit not reached, so the
// write would do nothing or could never be told from one that did.
inline constexpr wchar_t WriteWithoutUnit[] =
    L"fpctl: the service's session found no fingerprint unit (its enumeration of\n"
    L"units failed: a read gave back the value fpctl sent in).\n"
    L"Nothing was sent: %ls would do nothing.\n";
inline constexpr wchar_t WriteMaybeNotReached[] =
    L"fpctl: the service may not have reached the fingerprint unit: both options\n"
    L"read 0 and the unit data is empty, which is also what failed reads give (no\n"
    L"unit of ours listed, a unit that cannot be locked).\n"
    L"Nothing was sent: %ls could not be told from a write that reached no unit.\n";
// Every deletion ends with this: the interface has no way to tell.
inline constexpr wchar_t DeletionNotDetectable[] =
    L"The reads before it came from the unit; no read-back can tell what the\n"
    L"deletion did.\n";

}  // namespace Text
}  // namespace fpctl
