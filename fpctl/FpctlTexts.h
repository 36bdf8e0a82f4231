// fpctl's exit codes and the texts it prints, in one place for the program,
// its tests and its documentation.
#pragma once

#include <cstddef>

namespace fpctl {

// Every error a person can act on has a code of its own.
enum class ExitCode : int {
    Ok = 0,
    LocalFailure = 1,
    Usage = 2,
    ServiceUnreachable = 3,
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
    {ExitCode::UnknownAccount, L"ACCOUNT names no user account of this machine or its domain"},
    {ExitCode::BadOptionNumber, L"the option number is neither 257 nor 256"},
    {ExitCode::BadValue, L"VALUE is not a number, or outside 0 to 255 without --raw"},
    {ExitCode::NotConfirmed, L"templates delete-all was not confirmed; nothing was sent"},
    {ExitCode::VerifyMismatch, L"option set --verify read back another value"},
    {ExitCode::NoValue, L"the service gave no value: it did not reach the fingerprint unit"},
    {ExitCode::NoSession, L"the service could not open a session"},
    {ExitCode::CallFailed, L"a call failed after the service had answered (it may have stopped)"},
    {ExitCode::OutputFileFailed, L"unit-data --out could not write its file"},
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
    L"\n"
    L"Commands (each opens a session on the fingerprint unit, does its work and\n"
    L"closes the session):\n"
    L"  status                      both unit options, both firmware settings and\n"
    L"                              the unit data length\n"
    L"  option get 257|256          read a unit option\n"
    L"  option set 257|256 VALUE    change a unit option\n"
    L"  unit-data                   the unit data block as a hex and ASCII listing\n"
    L"  templates delete-all        delete every enrolled template (asks first)\n"
    L"  templates delete ACCOUNT    delete the templates of one account\n"
    L"\n"
    L"Options:\n"
    L"  --epmapper   find the service through the endpoint mapper instead of\n"
    L"               %ls:%ls\n"
    L"  --json       status, option get, unit-data: one JSON object on standard\n"
    L"               output and nothing else\n"
    L"  --help       this text; fpctl COMMAND --help describes one command\n"
    L"\n"
    L"The service returns no status from any call: fpctl says what it cannot know.\n"
    L"\n"
    L"Exit codes:\n";

inline constexpr wchar_t ExitCodeLine[] = L"  %2d  %ls\n";

inline constexpr wchar_t StatusHelp[] =
    L"Usage: fpctl status [--json]\n"
    L"\n"
    L"Reads, in one session, unit options 257 and 256, the firmware's predesktop\n"
    L"and single-touch fingerprint authentication settings and the length of the\n"
    L"unit data block. A value the service did not give is shown as \"no value\"\n"
    L"(null in JSON) and the exit code is then 10. A firmware setting of 1 means\n"
    L"enabled, or not found disabled.\n";

inline constexpr wchar_t OptionHelp[] =
    L"Usage: fpctl option get 257|256 [--json]\n"
    L"       fpctl option set 257|256 VALUE [--verify] [--raw]\n"
    L"\n"
    L"get reads a one-byte unit option (0 to 255). Option 256 reads 0 or 1 where\n"
    L"the fingerprint driver's Sso setting exists: that setting then decides.\n"
    L"A read that fails in the unit also gives 0; the service reports no status.\n"
    L"\n"
    L"set sends VALUE, 0 to 255: only the low 8 bits reach the unit. The service\n"
    L"reports no status, so a set is confirmed only by reading back:\n"
    L"  --verify   read the option back and compare (exit code 9 if it differs)\n"
    L"  --raw      send any 32-bit VALUE as it is (-2147483648 to 4294967295 or\n"
    L"             0x hexadecimal). The unit still takes the low 8 bits; for\n"
    L"             option 256 an existing Sso setting receives the whole value,\n"
    L"             and any non-zero value there reads back as 1.\n";

inline constexpr wchar_t UnitDataHelp[] =
    L"Usage: fpctl unit-data [--out FILE] [--json]\n"
    L"\n"
    L"Reads the unit's data block and lists it in hex and ASCII. --out FILE writes\n"
    L"the raw bytes to FILE instead (an existing file is replaced). A length of 0\n"
    L"means the unit has no data or it could not be read; the service does not\n"
    L"say which. JSON: {\"length\":N,\"data\":\"HEX\"}, with \"file\" after --out.\n";

inline constexpr wchar_t TemplatesHelp[] =
    L"Usage: fpctl templates delete-all [--yes]\n"
    L"       fpctl templates delete ACCOUNT\n"
    L"\n"
    L"delete-all deletes the enrolled templates of every account and finger. It\n"
    L"asks for confirmation on the console; with standard input not a console\n"
    L"(a script, a pipe) it refuses unless --yes is given, and sends nothing.\n"
    L"\n"
    L"delete deletes the templates of one account. ACCOUNT is a SID string\n"
    L"(S-1-5-21-...), an account name (NAME or DOMAIN\\NAME, looked up on this\n"
    L"machine) or me (the account fpctl runs as). A user account named \"me\" is\n"
    L"given as COMPUTER\\me.\n"
    L"\n"
    L"The service reports no status: fpctl cannot tell how many templates were\n"
    L"deleted, or whether there were any.\n";

// Errors of the command line.
inline constexpr wchar_t NoCommand[] = L"fpctl: no command given; fpctl --help lists them.\n";
inline constexpr wchar_t UnknownCommand[] = L"fpctl: unknown command '%ls'; fpctl --help lists the commands.\n";
inline constexpr wchar_t GroupNeedsCommand[] = L"fpctl: %ls needs one of:%ls; see fpctl %ls --help.\n";
inline constexpr wchar_t UnknownOption[] = L"fpctl: unknown option '%ls' for %ls; fpctl %ls --help lists its options.\n";
inline constexpr wchar_t MissingArgument[] = L"fpctl: %ls needs %ls; see fpctl %ls --help.\n";
inline constexpr wchar_t ExtraArgument[] = L"fpctl: unexpected argument '%ls' for %ls; see fpctl %ls --help.\n";
inline constexpr wchar_t MissingOptionValue[] = L"fpctl: option %ls needs a value.\n";
inline constexpr wchar_t BadOptionNumber[] =
    L"fpctl: '%ls' is not an option number of the unit: it has options 257 and 256.\n";
inline constexpr wchar_t NotANumber[] = L"fpctl: VALUE '%ls' is not a number (decimal, or hexadecimal with 0x).\n";
inline constexpr wchar_t ValueOutOfByte[] =
    L"fpctl: VALUE %ls is outside 0 to 255: only the low 8 bits reach the unit.\n"
    L"To send a 32-bit value as it is, add --raw (see fpctl option set --help).\n";
inline constexpr wchar_t ValueOutOfLong[] = L"fpctl: VALUE %ls does not fit in 32 bits.\n";

// Errors of the account.
inline constexpr wchar_t MalformedSid[] = L"fpctl: '%ls' is not a valid SID string (S-1-AUTHORITY-SUBAUTHORITY...).\n";
inline constexpr wchar_t UnknownAccount[] = L"fpctl: no account named '%ls' is known here: %ls";
inline constexpr wchar_t NotUserAccount[] =
    L"fpctl: '%ls' is %ls, not a user account; templates belong to user accounts.\n";
inline constexpr wchar_t OwnTokenFailed[] = L"fpctl: cannot read the account of this process: %ls failed w/err 0x%08lx\n";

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
inline constexpr wchar_t OptionSent[] =
    L"option %lu: sent %ls. The service reports no status; fpctl option set --verify reads it back.\n";
inline constexpr wchar_t OptionVerified[] = L"option %lu: sent %ls, read back %ld: confirmed%ls.\n";
inline constexpr wchar_t VerifiedThroughSso[] = L" (the driver's Sso setting decides, as on or off)";
inline constexpr wchar_t OptionVerifyMismatch[] = L"option %lu: sent %ls, read back %ld: the unit did not take it.\n";
inline constexpr wchar_t OptionVerifyNoValue[] =
    L"option %lu: sent %ls, but reading it back gave no value (the service did not reach the unit).\n";

inline constexpr wchar_t StatusHeading[] = L"Fingerprint unit, through %ls at %ls:\n";
inline constexpr wchar_t StatusLine[] = L"  %-29ls %ls\n";
inline constexpr wchar_t StatusOption257[] = L"option 257";
inline constexpr wchar_t StatusOption256[] = L"option 256";
inline constexpr wchar_t StatusPredesktop[] = L"predesktop authentication";
inline constexpr wchar_t StatusSingleTouch[] = L"single-touch authentication";
inline constexpr wchar_t StatusUnitData[] = L"unit data";
inline constexpr wchar_t NoValue[] = L"no value (the service did not reach the fingerprint unit)";
inline constexpr wchar_t SettingEnabled[] = L"1 (enabled, or not found disabled)";
inline constexpr wchar_t SettingDisabled[] = L"0 (disabled)";
inline constexpr wchar_t ByteCount[] = L"%ld bytes";

inline constexpr wchar_t UnitDataHeading[] = L"unit data: %ld bytes\n";
inline constexpr wchar_t UnitDataEmpty[] =
    L"unit data: 0 bytes (the unit has none, or it could not be read: the service does not say which)\n";
inline constexpr wchar_t UnitDataInconsistent[] =
    L"unit data: the service reported %ld bytes but sent %ls; no data is shown.\n";
inline constexpr wchar_t UnitDataWritten[] = L"unit data: %ld bytes written to %ls\n";
inline constexpr wchar_t OutputFileFailed[] = L"fpctl: cannot write %ls: %ls failed w/err 0x%08lx: %ls";

inline constexpr wchar_t ConfirmDeleteAll[] =
    L"Delete every enrolled fingerprint template of every account on this machine's\n"
    L"fingerprint unit? This cannot be undone. Type yes to go on: ";
inline constexpr wchar_t DeleteAllNotConfirmed[] = L"Not confirmed; nothing was sent to the service.\n";
inline constexpr wchar_t DeleteAllNeedsConsole[] =
    L"fpctl: templates delete-all asks for confirmation, and standard input is not a console.\n"
    L"Add --yes to delete without asking. Nothing was sent to the service.\n";
inline constexpr wchar_t DeleteAllSent[] =
    L"Asked the service to delete every template on the fingerprint unit. It reports no status:\n"
    L"fpctl cannot tell how many templates were deleted, or whether there were any.\n";
inline constexpr wchar_t DeleteAccountSent[] =
    L"Asked the service to delete the templates of %ls. It reports no status:\n"
    L"fpctl cannot tell how many templates were deleted, or whether there were any.\n";

}  // namespace Text
}  // namespace fpctl
