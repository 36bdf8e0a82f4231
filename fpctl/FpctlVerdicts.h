// fpctl's verdicts: what a command concludes from what it observed, decided
// in one table. The service returns no status from any call, so every
// outcome fpctl reports is judged here from the evidence of one session
// (the values read, the marker sent in coming back, the read-back after a
// write) and from what fpctl sees on this machine beside the service (the
// fingerprint driver's Sso setting, and the length the unit declares for its
// data block, read through the framework itself). Each verdict has its JSON name and its
// exit code; fpctl --help and the client guide print the table.
#pragma once

#include "FpctlFormat.h"
#include "FpctlTexts.h"

#include <windows.h>

#include <optional>
#include <string>

namespace fpctl {

enum class Verdict {
    Reached,          // the reads gave answers only the unit gives
    NotReached,       // the marker came back: the session found no unit
    MaybeNotReached,  // both options 0 and no unit data: what failed reads give too
    Sent,             // a write sent on a session that reached the unit, not read back
    Confirmed,        // the read-back shows that the unit took the byte sent
    Mismatch,         // the read-back shows another value
    CannotTell,       // the write was sent, and nothing observed tells its effect
    Data,             // unit data: the bytes the service gave, as many as the unit declares
    NoData,           // unit data: none (0 bytes)
    Incomplete,       // unit data: fewer bytes than the unit declared
};

struct VerdictRow {
    Verdict verdict;
    const wchar_t* name;  // the value of the JSON member "verdict"
    ExitCode code;
    const wchar_t* commands;
    const wchar_t* evidence;  // what was observed, in the help's words
};

// The table, in the order the help shows it.
inline constexpr VerdictRow kVerdicts[] = {
    {Verdict::Reached, L"reached", ExitCode::Ok, L"status, option get",
     L"an option read gave a value other than 0, or there is unit data: answers only the unit gives"},
    {Verdict::NotReached, L"notReached", ExitCode::NoValue, L"every command but unit-data",
     L"a read gave back the value sent in: the session found no unit (its enumeration failed); a write or "
     L"deletion then sends nothing"},
    {Verdict::MaybeNotReached, L"maybeNotReached", ExitCode::UnitMaybeNotReached, L"every command but unit-data",
     L"both options read 0 and the unit data is empty, which is also what failed reads give (no unit of ours "
     L"listed, a unit that cannot be locked); a write or deletion then sends nothing"},
    {Verdict::Sent, L"sent", ExitCode::Ok, L"option set, templates",
     L"the reads before it came from the unit and the write was sent; without --verify nothing reads it back, "
     L"and no deletion can be read back"},
    {Verdict::Confirmed, L"confirmed", ExitCode::Ok, L"option set --verify",
     L"the read-back is the byte the unit got (the low 8 bits of VALUE); where Sso exists, option 256: Sso "
     L"changed to VALUE, which the service writes only after the unit took the byte, the read-back agrees "
     L"with Sso and the byte is on or off as VALUE is"},
    {Verdict::Mismatch, L"mismatch", ExitCode::VerifyMismatch, L"option set --verify",
     L"the read-back, or Sso, shows another value than the one sent"},
    {Verdict::CannotTell, L"cannotTell", ExitCode::CannotTell, L"option set --verify, unit-data",
     L"sent, and nothing can tell its effect: Sso held VALUE already, or the byte the unit got is on or off "
     L"otherwise than VALUE in Sso beside it (--raw), or the reads after the write show the signs of a unit "
     L"not reached; unit-data: the data is shown, but fpctl could not read the length the unit declares (no "
     L"framework, no unit of ours listed, not elevated: the read needs an administrator), or the unit declares "
     L"fewer bytes than the service gave"},
    {Verdict::Data, L"data", ExitCode::Ok, L"unit-data",
     L"the service gave N bytes, as many as the unit declares: fpctl reads that length itself, read only, "
     L"through the framework, since a block that the unit cut short with a success code comes through the "
     L"service as a whole one of fewer bytes"},
    {Verdict::NoData, L"noData", ExitCode::NoValue, L"unit-data",
     L"0 bytes, and the unit declares none or fpctl cannot read what it declares: the unit has none, its read "
     L"failed, or the service did not reach the unit"},
    {Verdict::Incomplete, L"incomplete", ExitCode::UnitDataIncomplete, L"unit-data, status",
     L"fewer bytes than the unit declares, or a block whose length the service gave as 0 (the unit's read of "
     L"it delivered no bytes or answered a success code other than S_OK); status gives it for a unit reached"},
};

const VerdictRow& VerdictRowOf(Verdict verdict);
inline ExitCode ExitCodeOf(Verdict verdict) { return VerdictRowOf(verdict).code; }

// Adds "verdict":NAME.
void AddVerdict(JsonObject* json, Verdict verdict);

// The table as fpctl --help prints it.
std::wstring VerdictTableText();

// The reads that tell whether the service reached the unit, as status makes
// them: both options (in the order of kUnitOptions), each read with
// kNotAnswered sent in, and the unit data length.
struct UnitReads {
    long options[2] = {kNotAnswered, kNotAnswered};
    LONG unitDataLength = 0;
    bool unitDataBlock = false;  // the service gave a block (of unitDataLength bytes)
};

// Whether a read gave a value rather than the kNotAnswered sent in.
inline bool IsAnswer(long value) { return value != kNotAnswered; }

// Reached, NotReached or MaybeNotReached.
Verdict JudgeReach(const UnitReads& reads);

// What option set observed. The unit takes the low 8 bits of what is sent.
struct SetEvidence {
    size_t option = 0;  // index into kUnitOptions
    unsigned long optionNumber = 0;
    const wchar_t* procedure = L"";  // the procedure that writes it, for the words
    bool mirroredInSso = false;
    long long typed = 0;  // the number as typed, which fpctl echoes
    long sent = 0;        // its 32 bits, what the wire carries
    UnitReads before;
    // Sso as fpctl read it before the write and after the read-back; nothing
    // when the key or the value is missing (the unit then answers alone).
    std::optional<DWORD> ssoBefore;
    // --verify: the reads after the write; the option's own is the read-back.
    bool verified = false;
    UnitReads after;
    std::optional<DWORD> ssoAfter;
};

struct Judgement {
    Verdict verdict;
    // The sentence that reports it: on standard output for a write that was
    // sent, on standard error for one that was not.
    std::wstring words;
};

// Before sending: a write goes out only on a session that reached the unit
// (Verdict::Sent, no words); otherwise the reach is the verdict, nothing is
// sent, and the words say why procedure was not called. What deletions use,
// and option set before its write.
Judgement JudgeBeforeWrite(const UnitReads& before, const wchar_t* procedure);

Judgement JudgeSet(const SetEvidence& evidence);

// What unit-data and status observed of the unit data.
struct UnitDataEvidence {
    LONG size = 0;
    bool block = false;
    // The length the unit declares, as fpctl read it itself through the
    // framework; nothing where it could not (FpctlFramework.h).
    std::optional<ULONG> declared;
};

// Data, NoData, Incomplete or CannotTell.
Verdict JudgeUnitData(const UnitDataEvidence& evidence);

// status: the reach, or Incomplete for a unit reached whose data is.
Verdict JudgeStatus(const UnitReads& reads, std::optional<ULONG> declared);

}  // namespace fpctl
