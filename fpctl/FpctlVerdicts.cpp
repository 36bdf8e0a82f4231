#include "FpctlVerdicts.h"

#include "SsoSetting.h"

namespace fpctl {
namespace {

// The unit takes the low 8 bits of what is sent.
unsigned LowByte(const SetEvidence& evidence) { return static_cast<unsigned>(evidence.sent) & 0xFFu; }

// "sent 256 (the unit takes its low 8 bits, 0)": the byte checked named
// wherever it is not the number typed.
std::wstring SentText(const SetEvidence& evidence) {
    const unsigned lowByte = LowByte(evidence);
    if (evidence.typed == static_cast<long long>(lowByte)) {
        return FormatText(Text::SentValue, evidence.typed);
    }
    return FormatText(Text::SentValueLowByte, evidence.typed, lowByte);
}

// Option 256 where the driver's Sso setting exists: the service answers it
// from Sso as on or off, so the read-back never shows the unit's byte. The
// service writes Sso only after the unit took the byte (status 0): Sso
// changing to VALUE is the evidence, and the read-back must agree with it.
Judgement JudgeThroughSso(const SetEvidence& evidence, long readBack) {
    const std::wstring sent = SentText(evidence);
    const unsigned long number = evidence.optionNumber;
    if (!evidence.ssoBefore || !evidence.ssoAfter) {
        return {Verdict::CannotTell, FormatText(Text::OptionVerifySsoChanged, number, sent.c_str(), readBack,
                                                evidence.ssoBefore ? Text::SsoRemoved : Text::SsoCreated)};
    }
    const DWORD wanted = SsoValueFromOption(evidence.sent);
    const DWORD before = *evidence.ssoBefore;
    const DWORD after = *evidence.ssoAfter;
    if (before == wanted) {
        return {Verdict::CannotTell,
                FormatText(Text::OptionVerifySsoCannotTell, number, sent.c_str(), readBack, before)};
    }
    if (after != wanted) {
        return {Verdict::Mismatch, FormatText(Text::OptionVerifySsoMismatch, number, sent.c_str(), readBack, after)};
    }
    const long ssoReads = OptionValueFromSso(after);
    if (readBack != ssoReads) {
        return {Verdict::Mismatch, FormatText(Text::OptionVerifySsoDisagrees, number, sent.c_str(), readBack, after,
                                              ssoReads)};
    }
    const unsigned lowByte = LowByte(evidence);
    if ((lowByte != 0) != (wanted != 0)) {
        return {Verdict::CannotTell, FormatText(Text::OptionVerifySsoBeside, number, sent.c_str(), after, readBack,
                                                lowByte, lowByte != 0 ? Text::On : Text::Off)};
    }
    return {Verdict::Confirmed,
            FormatText(Text::OptionVerifiedThroughSso, number, sent.c_str(), readBack, before, after)};
}

}  // namespace

const VerdictRow& VerdictRowOf(Verdict verdict) {
    for (const VerdictRow& row : kVerdicts) {
        if (row.verdict == verdict) {
            return row;
        }
    }
    return kVerdicts[0];  // every verdict has its row; the table test holds them to it
}

void AddVerdict(JsonObject* json, Verdict verdict) { json->AddString(L"verdict", VerdictRowOf(verdict).name); }

std::wstring VerdictTableText() {
    std::wstring text;
    for (const VerdictRow& row : kVerdicts) {
        const std::wstring lead = FormatText(L"  %-16ls %2d  ", row.name, static_cast<int>(row.code));
        text += WrappedLine(lead, std::wstring(row.commands) + L": " + row.evidence, lead.size());
    }
    return text;
}

Verdict JudgeReach(const UnitReads& reads) {
    if (!IsAnswer(reads.options[0]) || !IsAnswer(reads.options[1])) {
        return Verdict::NotReached;
    }
    if (reads.options[0] == 0 && reads.options[1] == 0 && reads.unitDataLength == 0) {
        return Verdict::MaybeNotReached;
    }
    return Verdict::Reached;
}

Judgement JudgeBeforeWrite(const UnitReads& before, const wchar_t* procedure) {
    switch (JudgeReach(before)) {
    case Verdict::NotReached:
        return {Verdict::NotReached, FormatText(Text::WriteWithoutUnit, procedure)};
    case Verdict::MaybeNotReached:
        return {Verdict::MaybeNotReached, FormatText(Text::WriteMaybeNotReached, procedure)};
    default:
        return {Verdict::Sent, L""};
    }
}

Judgement JudgeSet(const SetEvidence& evidence) {
    if (Judgement refused = JudgeBeforeWrite(evidence.before, evidence.procedure); refused.verdict != Verdict::Sent) {
        return refused;
    }
    const std::wstring sent = SentText(evidence);
    const unsigned long number = evidence.optionNumber;
    if (!evidence.verified) {
        return {Verdict::Sent, FormatText(Text::OptionSent, number, sent.c_str())};
    }
    const long readBack = evidence.after.options[evidence.option];
    const Verdict after = JudgeReach(evidence.after);
    if (after == Verdict::NotReached) {
        return {Verdict::CannotTell, FormatText(Text::OptionVerifyNoValue, number, sent.c_str())};
    }
    if (after == Verdict::MaybeNotReached) {
        return {Verdict::CannotTell, FormatText(Text::OptionVerifyMaybeNotReached, number, sent.c_str())};
    }
    if (evidence.mirroredInSso && (evidence.ssoBefore || evidence.ssoAfter)) {
        return JudgeThroughSso(evidence, readBack);
    }
    // The read-back is the unit's own byte.
    if (readBack == static_cast<long>(LowByte(evidence))) {
        return {Verdict::Confirmed, FormatText(Text::OptionVerified, number, sent.c_str(), readBack)};
    }
    return {Verdict::Mismatch, FormatText(Text::OptionVerifyMismatch, number, sent.c_str(), readBack)};
}

Verdict JudgeUnitData(const UnitDataEvidence& evidence) {
    if (evidence.size < 0 || (evidence.size > 0 && !evidence.block)) {
        return Verdict::Incomplete;
    }
    if (evidence.size == 0) {
        // A block of length 0: the unit gave a length, and its read of the
        // block delivered nothing.
        if (evidence.block) {
            return Verdict::Incomplete;
        }
        return evidence.declared && *evidence.declared > 0 ? Verdict::Incomplete : Verdict::NoData;
    }
    // The service gives a block that the unit cut short with a success code
    // as a whole one of fewer bytes: only the declared length tells them
    // apart.
    if (!evidence.declared) {
        return Verdict::CannotTell;
    }
    const ULONG size = static_cast<ULONG>(evidence.size);
    if (size < *evidence.declared) {
        return Verdict::Incomplete;
    }
    // More than the unit declares now: the data changed between the reads.
    return size == *evidence.declared ? Verdict::Data : Verdict::CannotTell;
}

Verdict JudgeStatus(const UnitReads& reads, std::optional<ULONG> declared) {
    const Verdict reach = JudgeReach(reads);
    if (reach != Verdict::Reached) {
        return reach;
    }
    const Verdict data = JudgeUnitData({reads.unitDataLength, reads.unitDataBlock, declared});
    return data == Verdict::Incomplete ? Verdict::Incomplete : Verdict::Reached;
}

}  // namespace fpctl
