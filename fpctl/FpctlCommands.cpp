#include "FpctlCommands.h"

#include "FpctlAccount.h"
#include "FpctlConsole.h"
#include "FpctlDoctor.h"
#include "FpctlFormat.h"
#include "FpctlFramework.h"
#include "FpctlOptions.h"
#include "FpctlSession.h"
#include "FpctlVerdicts.h"
#include "HsaKorRpc.h"
#include "ServiceName.h"
#include "SsoSetting.h"

#include <wil/resource.h>

namespace fpctl {
namespace {

std::wstring SettingText(long value) {
    if (value == 1) {
        return Text::SettingEnabled;
    }
    if (value == 0) {
        return Text::SettingDisabled;
    }
    return Text::NoValue;
}

void AddValue(JsonObject* json, const wchar_t* name, long value) {
    if (IsAnswer(value)) {
        json->AddNumber(name, value);
    } else {
        json->AddNull(name);
    }
}

// unitReached: true, false, or null where the reads cannot tell.
void AddReach(JsonObject* json, Verdict reach) {
    if (reach == Verdict::MaybeNotReached) {
        json->AddNull(L"unitReached");
    } else {
        json->AddBoolean(L"unitReached", reach == Verdict::Reached);
    }
}

// A verdict and what reports it: the JSON object or the words on standard
// output, or for a write that was not sent the words on standard error.
ExitCode Report(const Request& request, Verdict verdict, JsonObject* json, const std::wstring& words) {
    AddVerdict(json, verdict);
    const ExitCode printed = Print(request.json ? json->Text() : words);
    return printed == ExitCode::Ok ? ExitCodeOf(verdict) : printed;
}

// Before a write or deletion: Ok to send, or the refusal reported (nothing
// was sent).
ExitCode CheckBeforeWrite(CServiceSession* session, const wchar_t* procedure, UnitReads* reads) {
    *reads = session->ReadUnit();
    const Judgement before = JudgeBeforeWrite(*reads, procedure);
    return before.verdict == Verdict::Sent ? ExitCode::Ok : Fail(ExitCodeOf(before.verdict), before.words);
}

void AddDeclaredLength(JsonObject* json, const wchar_t* name, const DeclaredLength& declared) {
    if (declared.known) {
        json->AddNumber(name, declared.length);
    } else {
        json->AddNull(name);
    }
}

std::optional<ULONG> DeclaredEvidence(const DeclaredLength& declared) {
    return declared.known ? std::optional<ULONG>(declared.length) : std::nullopt;
}

// status's unit data line: the bytes the service gave beside the length the
// unit declares, and where fpctl could not read that length, the note why.
std::wstring StatusUnitDataLine(const UnitReads& reads, const DeclaredLength& declared) {
    const LONG size = reads.unitDataLength;
    std::wstring value;
    if (!declared.known) {
        value = FormatText(Text::StatusUnitDataUnchecked, size);
    } else if (size >= 0 && static_cast<ULONG>(size) == declared.length) {
        value = FormatText(Text::StatusUnitDataAsDeclared, size);
    } else if (size >= 0 && static_cast<ULONG>(size) > declared.length) {
        value = FormatText(Text::StatusUnitDataMoreThanDeclared, size, declared.length);
    } else {
        value = FormatText(Text::StatusUnitDataShort, size, declared.length);
    }
    std::wstring line = FormatText(Text::StatusLine, Text::StatusUnitData, value.c_str());
    if (!declared.known) {
        line += FormatText(Text::DeclaredLengthNotRead, declared.why.c_str());
    }
    return line;
}

ExitCode RunStatus(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const UnitReads reads = session.ReadUnit();
    const long predesktop = session.Read(GetPredesktopAuthSetting, L"GetPredesktopAuthSetting");
    const long singleTouch = session.Read(GetSingleTouchAuthSetting, L"GetSingleTouchAuthSetting");
    const DeclaredLength declared = ReadDeclaredUnitDataLength();
    Verdict verdict = JudgeStatus(reads, DeclaredEvidence(declared));
    if (!IsAnswer(predesktop) || !IsAnswer(singleTouch)) {
        verdict = Verdict::NotReached;  // the service always writes these; it did not run the calls
    }
    const Verdict reach = verdict == Verdict::Incomplete ? Verdict::Reached : verdict;
    const UnitOption& first = kUnitOptions[0];
    const UnitOption& second = kUnitOptions[1];
    JsonObject json;
    AddValue(&json, FormatText(L"option%lu", first.number).c_str(), reads.options[0]);
    AddValue(&json, FormatText(L"option%lu", second.number).c_str(), reads.options[1]);
    AddValue(&json, L"predesktopAuthentication", predesktop);
    AddValue(&json, L"singleTouchAuthentication", singleTouch);
    json.AddNumber(L"unitDataLength", reads.unitDataLength);
    AddDeclaredLength(&json, L"unitDataDeclaredLength", declared);
    AddReach(&json, reach);
    auto optionText = [](long value) { return IsAnswer(value) ? std::to_wstring(value) : std::wstring(Text::NoValue); };
    const std::wstring words =
        FormatText(Text::StatusHeading, kServiceName, TargetText(request.useEndpointMapper).c_str()) +
        FormatText(Text::StatusLine, FormatText(Text::StatusOption, first.number).c_str(),
                   optionText(reads.options[0]).c_str()) +
        FormatText(Text::StatusLine, FormatText(Text::StatusOption, second.number).c_str(),
                   optionText(reads.options[1]).c_str()) +
        FormatText(Text::StatusLine, Text::StatusPredesktop, SettingText(predesktop).c_str()) +
        FormatText(Text::StatusLine, Text::StatusSingleTouch, SettingText(singleTouch).c_str()) +
        StatusUnitDataLine(reads, declared) + (reach == Verdict::MaybeNotReached ? Text::MaybeNotReached : L"");
    return Report(request, verdict, &json, words);
}

size_t IndexOf(const UnitOption& option) { return &option == &kUnitOptions[0] ? 0 : 1; }

ExitCode RunOptionGet(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const UnitOption& option = *FindUnitOption(request.optionNumber);
    const UnitReads reads = session.ReadUnit();
    const long value = reads.options[IndexOf(option)];
    const Verdict reach = JudgeReach(reads);
    JsonObject json;
    json.AddNumber(L"option", request.optionNumber);
    AddValue(&json, L"value", value);
    AddReach(&json, reach);
    const std::wstring words =
        !IsAnswer(value) ? FormatText(Text::OptionNoValue, request.optionNumber)
                         : FormatText(Text::OptionValue, request.optionNumber, value) +
                               (reach == Verdict::MaybeNotReached ? Text::MaybeNotReached
                                : value == 0                      ? Text::ZeroMayBeFailure
                                                                  : L"");
    return Report(request, reach, &json, words);
}

ExitCode RunOptionSet(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const UnitOption& option = *FindUnitOption(request.optionNumber);
    SetEvidence evidence;
    evidence.option = IndexOf(option);
    evidence.optionNumber = option.number;
    evidence.procedure = option.setName;
    evidence.mirroredInSso = IsMirroredInSso(option.number);
    evidence.typed = request.parsedValue;
    evidence.sent = request.value;
    if (const ExitCode refused = CheckBeforeWrite(&session, option.setName, &evidence.before);
        refused != ExitCode::Ok) {
        return refused;
    }
    if (evidence.mirroredInSso && request.verify) {
        evidence.ssoBefore = ReadSsoSetting();
    }
    session.Write(option.set, option.setName, request.value);
    if (request.verify) {
        evidence.verified = true;
        evidence.after = session.ReadUnit();
        if (evidence.mirroredInSso) {
            evidence.ssoAfter = ReadSsoSetting();
        }
    }
    const Judgement judgement = JudgeSet(evidence);
    JsonObject json;
    json.AddString(L"sent", option.setName);
    json.AddNumber(L"option", option.number);
    // The number as typed, which is what the wire carried: 4294967295 and -1
    // send the same 32 bits, and fpctl echoes the one typed.
    json.AddNumber(L"value", request.parsedValue);
    if (request.verify) {
        const long readBack = evidence.after.options[evidence.option];
        AddValue(&json, L"readBack", readBack);
        AddReach(&json, JudgeReach(evidence.after));
        if (evidence.mirroredInSso) {
            if (evidence.ssoAfter) {
                json.AddNumber(L"sso", *evidence.ssoAfter);
            } else {
                json.AddNull(L"sso");
            }
        }
    }
    return Report(request, judgement.verdict, &json, judgement.words);
}

// " FILE was left as it was.", where --out named a file that exists.
std::wstring OutFileNote(const std::wstring& path) {
    if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return L"";
    }
    return FormatText(Text::FileLeftAsItWas, path.c_str());
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash + 1);
}

// The device a name means wherever it stands in a path (NUL, CON, COM1 ...,
// with any extension, as Windows reads them); empty for a file name.
std::wstring DeviceNamed(const std::wstring& path) {
    if (path.rfind(L"\\\\.\\", 0) == 0) {
        return path;
    }
    const size_t slash = path.find_last_of(L"\\/:");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') {
        name.pop_back();
    }
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : kDevices) {
        if (_wcsicmp(name.c_str(), device) == 0) {
            return name;
        }
    }
    const bool numbered = name.size() == 4 && name[3] >= L'1' && name[3] <= L'9' &&
                          (_wcsnicmp(name.c_str(), L"COM", 3) == 0 || _wcsnicmp(name.c_str(), L"LPT", 3) == 0);
    return numbered ? name : std::wstring();
}

// Why FILE cannot take the unit data, in words; empty when it can. Asked
// before anything is read, so that nothing is read for a file that cannot be
// written.
std::wstring OutFileProblem(const std::wstring& path) {
    if (const std::wstring device = DeviceNamed(path); !device.empty()) {
        return FormatText(Text::OutFileIsDevice, path.c_str(), device.c_str());
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return FormatText(Text::OutFileIsFolder, path.c_str(), path.c_str());
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return FormatText(Text::OutFileReadOnly, path.c_str());
        }
        return L"";
    }
    const std::wstring folder = FolderOf(path);
    const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES || (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return FormatText(Text::OutFolderMissing, path.c_str(), folder.c_str());
    }
    return L"";
}

ExitCode FileFailure(const std::wstring& path, const wchar_t* call, DWORD error) {
    return Fail(ExitCode::OutputFileFailed,
                FormatText(Text::OutputFileFailed, path.c_str(), call, error, SystemErrorText(error).c_str()));
}

// Writes the bytes to a temporary file beside path and only then puts it in
// path's place, so that path is never left empty or half written: it holds
// either what it held before or every byte.
ExitCode WriteDataFile(const std::wstring& path, const unsigned char* data, LONG size) {
    const std::wstring folder = FolderOf(path);
    wchar_t temporary[MAX_PATH + 1] = {};
    if (GetTempFileNameW(folder.c_str(), L"fpc", 0, temporary) == 0) {
        return FileFailure(path, L"GetTempFileNameW", GetLastError());
    }
    auto removeTemporary = wil::scope_exit([&] { DeleteFileW(temporary); });
    {
        wil::unique_hfile file(
            CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return FileFailure(path, L"CreateFileW", GetLastError());
        }
        DWORD written = 0;
        if (!WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr) ||
            written != static_cast<DWORD>(size)) {
            return FileFailure(path, L"WriteFile", GetLastError());
        }
        if (!FlushFileBuffers(file.get())) {
            return FileFailure(path, L"FlushFileBuffers", GetLastError());
        }
    }
    // Windows refuses to replace a read-only file, Wine does not: asked
    // again, since it may have been made read-only meanwhile.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return Fail(ExitCode::OutputFileFailed, FormatText(Text::OutFileReadOnly, path.c_str()));
    }
    if (!MoveFileExW(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return FileFailure(path, L"MoveFileExW", GetLastError());
    }
    removeTemporary.release();
    return ExitCode::Ok;
}

ExitCode RunUnitData(const Request& request) {
    if (!request.outFile.empty()) {
        if (const std::wstring problem = OutFileProblem(request.outFile); !problem.empty()) {
            return Fail(ExitCode::OutputFileFailed, problem);
        }
    }
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    UnitDataEvidence evidence;
    unique_unit_data data;
    session.ReadUnitData(&evidence.size, &data);
    evidence.block = static_cast<bool>(data);
    // After the service's read, so that the service's calls come first and
    // in their own order.
    const DeclaredLength declared = ReadDeclaredUnitDataLength();
    evidence.declared = DeclaredEvidence(declared);
    const Verdict verdict = JudgeUnitData(evidence);
    const std::wstring fileNote = OutFileNote(request.outFile);
    if (verdict == Verdict::NoData) {
        return Fail(ExitCodeOf(verdict), FormatText(Text::UnitDataNone, fileNote.c_str()));
    }
    if (verdict == Verdict::Incomplete) {
        // Fewer bytes than declared, as against a block the service's own
        // answers show to be wrong (of length 0, or a length without one).
        const bool consistent = (evidence.size > 0) == static_cast<bool>(data);
        if (consistent && evidence.declared && static_cast<ULONG>(evidence.size) < *evidence.declared) {
            return Fail(ExitCodeOf(verdict),
                        FormatText(Text::UnitDataShort, *evidence.declared, evidence.size, fileNote.c_str()));
        }
        return Fail(ExitCodeOf(verdict), FormatText(Text::UnitDataIncomplete, evidence.size,
                                                    data ? L"a block" : L"no block", fileNote.c_str()));
    }
    const LONG size = evidence.size;
    if (!request.outFile.empty()) {
        if (const ExitCode written = WriteDataFile(request.outFile, data.get(), size); written != ExitCode::Ok) {
            return written;
        }
    }
    JsonObject json;
    json.AddNumber(L"length", size);
    AddDeclaredLength(&json, L"declaredLength", declared);
    json.AddString(L"data", HexString(data.get(), static_cast<size_t>(size)));
    if (!request.outFile.empty()) {
        json.AddString(L"file", request.outFile);
    }
    const wchar_t* const checked = verdict == Verdict::Data ? Text::AsDeclared : L"";
    std::wstring words =
        !request.outFile.empty()
            ? FormatText(Text::UnitDataWritten, size, request.outFile.c_str(), checked)
            : FormatText(Text::UnitDataHeading, size, checked) + HexListing(data.get(), static_cast<size_t>(size));
    if (verdict == Verdict::CannotTell) {
        words += declared.known ? FormatText(Text::UnitDataMoreThanDeclared, declared.length)
                                : FormatText(Text::UnitDataUnchecked, declared.why.c_str());
    }
    return Report(request, verdict, &json, words);
}

// templates delete-all's question; nothing is sent unless it was answered
// yes.
ExitCode Confirm() {
    switch (AskConfirmation(Text::ConfirmDeleteAll)) {
    case Confirmation::NoConsole:
        return Fail(ExitCode::NotConfirmed, Text::DeleteAllNeedsConsole);
    case Confirmation::Interrupted:
        return Fail(ExitCode::NotConfirmed, Text::DeleteAllInterrupted);
    case Confirmation::Refused:
        return Fail(ExitCode::NotConfirmed, Text::DeleteAllNotConfirmed);
    case Confirmation::PromptLost:
        return ExitCode::OutputLost;
    case Confirmation::Confirmed:
        break;
    }
    return ExitCode::Ok;
}

ExitCode RunDeleteAll(const Request& request) {
    if (!request.yes) {
        if (const ExitCode confirmed = Confirm(); confirmed != ExitCode::Ok) {
            return confirmed;
        }
    }
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    UnitReads before;
    if (const ExitCode refused = CheckBeforeWrite(&session, L"DeleteAllTemplates", &before); refused != ExitCode::Ok) {
        return refused;
    }
    session.DeleteAll();
    JsonObject json;
    json.AddString(L"sent", L"DeleteAllTemplates");
    return Report(request, Verdict::Sent, &json, std::wstring(Text::DeleteAllSent) + Text::DeletionNotDetectable);
}

ExitCode RunDeleteAccount(const Request& request) {
    ResolvedAccount account = ResolveAccount(request.account, request.unchecked);
    if (account.code != ExitCode::Ok) {
        return Fail(account.code, account.message);
    }
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    UnitReads before;
    if (const ExitCode refused = CheckBeforeWrite(&session, L"DeleteTemplatesForSid", &before);
        refused != ExitCode::Ok) {
        return refused;
    }
    session.DeleteForSid(account.sidBlock);
    JsonObject json;
    json.AddString(L"sent", L"DeleteTemplatesForSid");
    json.AddString(L"sid", account.sidText);
    if (account.accountName.empty()) {
        json.AddNull(L"account");
    } else {
        json.AddString(L"account", account.accountName);
    }
    json.AddBoolean(L"checked", account.checked);
    return Report(request, Verdict::Sent, &json,
                  FormatText(Text::DeleteAccountSent, account.description.c_str()) + account.uncheckedNote +
                      Text::DeletionNotDetectable);
}

}  // namespace

ExitCode RunRequest(const Request& request) {
    switch (request.command) {
    case Command::Help:
    case Command::Version:
        return Print(request.helpText);
    case Command::Status:
        return RunStatus(request);
    case Command::OptionGet:
        return RunOptionGet(request);
    case Command::OptionSet:
        return RunOptionSet(request);
    case Command::UnitData:
        return RunUnitData(request);
    case Command::DeleteAllTemplates:
        return RunDeleteAll(request);
    case Command::DeleteAccountTemplates:
        return RunDeleteAccount(request);
    case Command::Doctor:
        return RunDoctor(request);
    }
    return ExitCode::LocalFailure;
}

}  // namespace fpctl
