#include "FpctlCommands.h"

#include "ClientBinding.h"
#include "FpctlAccount.h"
#include "FpctlConsole.h"
#include "FpctlDoctor.h"
#include "FpctlFormat.h"
#include "FpctlOptions.h"
#include "FpctlRpcGuard.h"
#include "HsaKorRpc.h"
#include "RpcConstants.h"
#include "ServiceName.h"

#include <wil/resource.h>

namespace fpctl {
namespace {

void FreeUnitData(unsigned char* data) { MIDL_user_free(data); }
using unique_unit_data = wil::unique_any<unsigned char*, FreeUnitData>;

std::wstring TargetText(bool useEndpointMapper) {
    return useEndpointMapper ? FormatText(Text::EndpointMapperTarget, kEndpointProtseq)
                             : FormatText(Text::EndpointTarget, kEndpointProtseq, kEndpointName);
}

ExitCode Fail(ExitCode code, const std::wstring& message) {
    WriteError(message);
    return code;
}

// A session on the service for the length of one command.
class CServiceSession {
public:
    CServiceSession() = default;
    CServiceSession(const CServiceSession&) = delete;
    CServiceSession& operator=(const CServiceSession&) = delete;
    ~CServiceSession() {
        if (m_session != nullptr) {
            CRpcCallInProgress call(L"CloseSensorSession");
            CloseSensorSession(&m_session);
        }
    }

    ExitCode Open(bool useEndpointMapper) {
        const std::wstring target = TargetText(useEndpointMapper);
        InstallRpcFailureReport(target);
        const RPC_STATUS status = BindToHsaKorRpc(useEndpointMapper, m_binding.put());
        if (status != RPC_S_OK) {
            const RpcFailureReport report = DescribeRpcFailure(L"the binding", false, status, target);
            return Fail(static_cast<ExitCode>(report.exitCode), report.message);
        }
        {
            CRpcCallInProgress call(L"OpenSensorSession");
            OpenHsaKorRpcSession(m_binding.get(), &m_session);
        }
        MarkServiceAnswered();
        if (m_session == nullptr) {
            return Fail(ExitCode::NoSession, Text::NoSession);
        }
        return ExitCode::Ok;
    }

    // A value read with kNotAnswered sent in.
    long Read(GetValueProcedure procedure, const wchar_t* name) {
        LONG value = kNotAnswered;
        CRpcCallInProgress call(name);
        procedure(m_session, &value);
        return value;
    }

    void Write(SetValueProcedure procedure, const wchar_t* name, long value) {
        CRpcCallInProgress call(name);
        procedure(m_session, value);
    }

    void ReadUnitData(LONG* size, unique_unit_data* data) {
        *size = 0;
        unsigned char* received = nullptr;
        {
            CRpcCallInProgress call(L"GetUnitData");
            GetUnitData(m_session, size, &received);
        }
        data->reset(received);
    }

    void DeleteAll() {
        CRpcCallInProgress call(L"DeleteAllTemplates");
        DeleteAllTemplates(m_session);
    }

    void DeleteForSid(unsigned char* sidBlock) {
        CRpcCallInProgress call(L"DeleteTemplatesForSid");
        DeleteTemplatesForSid(m_session, sidBlock, 0);
    }

private:
    wil::unique_rpc_binding m_binding;
    SENSOR_SESSION_HANDLE m_session = nullptr;
};

std::wstring SettingText(long value) {
    if (value == 1) {
        return Text::SettingEnabled;
    }
    if (value == 0) {
        return Text::SettingDisabled;
    }
    return Text::NoValue;
}

bool IsAnswer(long value) { return value != kNotAnswered; }

void AddValue(JsonObject* json, const wchar_t* name, long value) {
    if (IsAnswer(value)) {
        json->AddNumber(name, value);
    } else {
        json->AddNull(name);
    }
}

// What one session's answers tell about whether the service reached the
// unit. The interface has no status; this is all a client can know.
enum class UnitReach {
    Reached,     // a value or data only the unit gives
    NotReached,  // the value sent in came back: the session found no unit
    Unknown,     // both options 0 and no data: also what failed reads give
};

UnitReach JudgeReach(long firstOption, long secondOption, LONG dataSize) {
    if (!IsAnswer(firstOption) || !IsAnswer(secondOption)) {
        return UnitReach::NotReached;
    }
    if (firstOption == 0 && secondOption == 0 && dataSize == 0) {
        return UnitReach::Unknown;
    }
    return UnitReach::Reached;
}

ExitCode ExitCodeOf(UnitReach reach) {
    switch (reach) {
    case UnitReach::NotReached:
        return ExitCode::NoValue;
    case UnitReach::Unknown:
        return ExitCode::UnitMaybeNotReached;
    default:
        return ExitCode::Ok;
    }
}

void AddReach(JsonObject* json, UnitReach reach) {
    if (reach == UnitReach::Unknown) {
        json->AddNull(L"unitReached");
    } else {
        json->AddBoolean(L"unitReached", reach == UnitReach::Reached);
    }
}

LONG UnitDataLength(CServiceSession* session) {
    LONG size = 0;
    unique_unit_data data;
    session->ReadUnitData(&size, &data);
    return size;
}

// The reach judged from one option that read 0: reads the other option and
// the unit data in the same session, which tell whether the unit answered.
UnitReach ReadTheRestAndJudgeReach(CServiceSession* session, const UnitOption& option) {
    const UnitOption& other = OtherUnitOption(option);
    const long otherValue = session->Read(other.get, other.getName);
    return JudgeReach(0, otherValue == kNotAnswered ? 0 : otherValue, UnitDataLength(session));
}

// The reach judged from one option read: the value sent in came back, or a
// value other than 0, tells it alone; a 0 makes further reads.
UnitReach JudgeReachReadingMoreIfZero(CServiceSession* session, const UnitOption& option, long value) {
    if (!IsAnswer(value)) {
        return UnitReach::NotReached;
    }
    return value == 0 ? ReadTheRestAndJudgeReach(session, option) : UnitReach::Reached;
}

// Before a write: whether the session found a unit, told by the sentinel
// read that status uses. A session whose enumeration failed does nothing,
// so a write on it would report what was never done.
ExitCode RefuseWriteWithoutUnit(CServiceSession* session, const wchar_t* procedure) {
    const UnitOption& probe = kUnitOptions[0];
    if (IsAnswer(session->Read(probe.get, probe.getName))) {
        return ExitCode::Ok;
    }
    return Fail(ExitCode::NoValue, FormatText(Text::WriteWithoutUnit, procedure));
}

ExitCode RunStatus(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const UnitOption& first = kUnitOptions[0];
    const UnitOption& second = kUnitOptions[1];
    const long firstValue = session.Read(first.get, first.getName);
    const long secondValue = session.Read(second.get, second.getName);
    const long predesktop = session.Read(GetPredesktopAuthSetting, L"GetPredesktopAuthSetting");
    const long singleTouch = session.Read(GetSingleTouchAuthSetting, L"GetSingleTouchAuthSetting");
    const LONG dataSize = UnitDataLength(&session);
    UnitReach reach = JudgeReach(firstValue, secondValue, dataSize);
    if (!IsAnswer(predesktop) || !IsAnswer(singleTouch)) {
        reach = UnitReach::NotReached;  // the service always writes these; it did not run the calls
    }

    if (request.json) {
        JsonObject json;
        AddValue(&json, FormatText(L"option%lu", first.number).c_str(), firstValue);
        AddValue(&json, FormatText(L"option%lu", second.number).c_str(), secondValue);
        AddValue(&json, L"predesktopAuthentication", predesktop);
        AddValue(&json, L"singleTouchAuthentication", singleTouch);
        json.AddNumber(L"unitDataLength", dataSize);
        AddReach(&json, reach);
        WriteOutput(json.Text());
    } else {
        auto optionText = [](long value) { return IsAnswer(value) ? std::to_wstring(value) : std::wstring(Text::NoValue); };
        WriteOutput(FormatText(Text::StatusHeading, kServiceName, TargetText(request.useEndpointMapper).c_str()) +
                    FormatText(Text::StatusLine, FormatText(Text::StatusOption, first.number).c_str(),
                               optionText(firstValue).c_str()) +
                    FormatText(Text::StatusLine, FormatText(Text::StatusOption, second.number).c_str(),
                               optionText(secondValue).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusPredesktop, SettingText(predesktop).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusSingleTouch, SettingText(singleTouch).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusUnitData, FormatText(Text::ByteCount, dataSize).c_str()) +
                    (reach == UnitReach::Unknown ? Text::MaybeNotReached : L""));
    }
    return ExitCodeOf(reach);
}

ExitCode RunOptionGet(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const UnitOption& option = *FindUnitOption(request.optionNumber);
    const long value = session.Read(option.get, option.getName);
    const UnitReach reach = JudgeReachReadingMoreIfZero(&session, option, value);
    if (request.json) {
        JsonObject json;
        json.AddNumber(L"option", request.optionNumber);
        AddValue(&json, L"value", value);
        AddReach(&json, reach);
        WriteOutput(json.Text());
    } else if (!IsAnswer(value)) {
        WriteOutput(FormatText(Text::OptionNoValue, request.optionNumber));
    } else {
        WriteOutput(FormatText(Text::OptionValue, request.optionNumber, value) +
                    (reach == UnitReach::Unknown ? Text::MaybeNotReached
                     : value == 0                ? Text::ZeroMayBeFailure
                                                 : L""));
    }
    return ExitCodeOf(reach);
}

// What a read-back of option set --verify shows, and the exit code it gives.
struct Verdict {
    ExitCode code;
    std::wstring text;
};

// Where the driver's Sso value exists, the service answers option 256 from
// it as on or off, and writes it only after the unit took a value: Sso then
// holding the value sent is the evidence, the read-back alone is not. Sso
// holding it before the write leaves nothing to tell by.
Verdict JudgeThroughSso(const Request& request, long readBack, DWORD ssoBefore, DWORD ssoAfter) {
    const long long sent = request.parsedValue;
    const DWORD wanted = static_cast<DWORD>(request.value);
    if (ssoBefore == wanted) {
        return {ExitCode::CannotTell,
                FormatText(Text::OptionVerifySsoCannotTell, request.optionNumber, sent, readBack, ssoBefore)};
    }
    if (ssoAfter == wanted && readBack == (wanted != 0 ? 1 : 0)) {
        return {ExitCode::Ok, FormatText(Text::OptionVerifiedThroughSso, request.optionNumber, sent, readBack, ssoAfter)};
    }
    return {ExitCode::VerifyMismatch,
            FormatText(Text::OptionVerifySsoMismatch, request.optionNumber, sent, readBack, ssoAfter)};
}

Verdict JudgeReadBack(const Request& request, UnitReach reach, long readBack, std::optional<DWORD> ssoBefore,
                      std::optional<DWORD> ssoAfter) {
    const long long sent = request.parsedValue;
    if (reach != UnitReach::Reached) {
        return {ExitCodeOf(reach),
                FormatText(reach == UnitReach::NotReached ? Text::OptionVerifyNoValue : Text::OptionVerifyMaybeNotReached,
                           request.optionNumber, sent)};
    }
    if (ssoBefore && ssoAfter) {
        return JudgeThroughSso(request, readBack, *ssoBefore, *ssoAfter);
    }
    // The unit keeps the low 8 bits of what was sent.
    if (readBack == (request.value & 0xFF)) {
        return {ExitCode::Ok, FormatText(Text::OptionVerified, request.optionNumber, sent, readBack)};
    }
    return {ExitCode::VerifyMismatch, FormatText(Text::OptionVerifyMismatch, request.optionNumber, sent, readBack)};
}

ExitCode RunOptionSet(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const UnitOption& option = *FindUnitOption(request.optionNumber);
    if (const ExitCode found = RefuseWriteWithoutUnit(&session, option.setName); found != ExitCode::Ok) {
        return found;
    }
    const std::optional<DWORD> ssoBefore =
        option.mirroredInSso && request.verify ? ReadDriverSsoValue() : std::nullopt;
    session.Write(option.set, option.setName, request.value);
    JsonObject json;
    json.AddString(L"sent", option.setName);
    json.AddNumber(L"option", option.number);
    // The number as typed, which is what the wire carried: 4294967295 and -1
    // send the same 32 bits, and fpctl echoes the one typed.
    json.AddNumber(L"value", request.parsedValue);
    if (!request.verify) {
        WriteOutput(request.json ? json.Text() : FormatText(Text::OptionSent, option.number, request.parsedValue));
        return ExitCode::Ok;
    }
    const long readBack = session.Read(option.get, option.getName);
    const UnitReach reach = JudgeReachReadingMoreIfZero(&session, option, readBack);
    const std::optional<DWORD> ssoAfter = option.mirroredInSso ? ReadDriverSsoValue() : std::nullopt;
    const Verdict verdict = JudgeReadBack(request, reach, readBack, ssoBefore, ssoAfter);
    if (request.json) {
        AddValue(&json, L"readBack", readBack);
        AddReach(&json, reach);
    }
    WriteOutput(request.json ? json.Text() : verdict.text);
    return verdict.code;
}

ExitCode FileFailure(const std::wstring& path, const wchar_t* call, DWORD error) {
    return Fail(ExitCode::OutputFileFailed,
                FormatText(Text::OutputFileFailed, path.c_str(), call, error, SystemErrorText(error).c_str()));
}

// Writes the bytes to a temporary file beside path and only then puts it in
// path's place, so that path is never left empty or half written: it holds
// either what it held before or every byte.
ExitCode WriteDataFile(const std::wstring& path, const unsigned char* data, LONG size) {
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash + 1);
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
    if (!MoveFileExW(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return FileFailure(path, L"MoveFileExW", GetLastError());
    }
    removeTemporary.release();
    return ExitCode::Ok;
}

ExitCode RunUnitData(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    LONG size = 0;
    unique_unit_data data;
    session.ReadUnitData(&size, &data);
    if (size < 0 || (size > 0 && !data)) {
        return Fail(ExitCode::NoValue,
                    FormatText(Text::UnitDataInconsistent, size, data ? L"a block" : L"no block"));
    }
    if (size == 0) {
        return Fail(ExitCode::NoValue,
                    FormatText(Text::UnitDataNone, request.outFile.empty()
                                                        ? L""
                                                        : FormatText(Text::FileLeftAsItWas, request.outFile.c_str()).c_str()));
    }
    if (!request.outFile.empty()) {
        if (const ExitCode written = WriteDataFile(request.outFile, data.get(), size); written != ExitCode::Ok) {
            return written;
        }
    }
    if (request.json) {
        JsonObject json;
        json.AddNumber(L"length", size);
        json.AddString(L"data", HexString(data.get(), static_cast<size_t>(size)));
        if (!request.outFile.empty()) {
            json.AddString(L"file", request.outFile);
        }
        WriteOutput(json.Text());
    } else if (!request.outFile.empty()) {
        WriteOutput(FormatText(Text::UnitDataWritten, size, request.outFile.c_str()));
    } else {
        WriteOutput(FormatText(Text::UnitDataHeading, size) + HexListing(data.get(), static_cast<size_t>(size)));
    }
    return ExitCode::Ok;
}

ExitCode RunDeleteAll(const Request& request) {
    if (!request.yes) {
        switch (AskConfirmation(Text::ConfirmDeleteAll)) {
        case Confirmation::NoConsole:
            return Fail(ExitCode::NotConfirmed, Text::DeleteAllNeedsConsole);
        case Confirmation::Interrupted:
            return Fail(ExitCode::NotConfirmed, Text::DeleteAllInterrupted);
        case Confirmation::Refused:
            return Fail(ExitCode::NotConfirmed, Text::DeleteAllNotConfirmed);
        case Confirmation::Confirmed:
            break;
        }
    }
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    if (const ExitCode found = RefuseWriteWithoutUnit(&session, L"DeleteAllTemplates"); found != ExitCode::Ok) {
        return found;
    }
    session.DeleteAll();
    JsonObject json;
    json.AddString(L"sent", L"DeleteAllTemplates");
    WriteOutput(request.json ? json.Text() : std::wstring(Text::DeleteAllSent) + Text::DeletionNotDetectable);
    return ExitCode::Ok;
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
    if (const ExitCode found = RefuseWriteWithoutUnit(&session, L"DeleteTemplatesForSid"); found != ExitCode::Ok) {
        return found;
    }
    session.DeleteForSid(account.sidBlock);
    if (request.json) {
        JsonObject json;
        json.AddString(L"sent", L"DeleteTemplatesForSid");
        json.AddString(L"sid", account.sidText);
        if (account.accountName.empty()) {
            json.AddNull(L"account");
        } else {
            json.AddString(L"account", account.accountName);
        }
        json.AddBoolean(L"checked", account.checked);
        WriteOutput(json.Text());
    } else {
        WriteOutput(FormatText(Text::DeleteAccountSent, account.description.c_str()) + account.uncheckedNote +
                    Text::DeletionNotDetectable);
    }
    return ExitCode::Ok;
}

}  // namespace

ExitCode RunRequest(const Request& request) {
    switch (request.command) {
    case Command::Help:
    case Command::Version:
        WriteOutput(request.helpText);
        return ExitCode::Ok;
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
