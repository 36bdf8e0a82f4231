#include "FpctlCommands.h"

#include "ClientBinding.h"
#include "FpctlAccount.h"
#include "FpctlConsole.h"
#include "FpctlFormat.h"
#include "FpctlRpcGuard.h"
#include "HsaKorRpc.h"
#include "RpcConstants.h"
#include "ServiceName.h"

#include <wil/resource.h>

namespace fpctl {
namespace {

using GetValueProcedure = void(__cdecl*)(SENSOR_SESSION_HANDLE, LONG*);
using SetValueProcedure = void(__cdecl*)(SENSOR_SESSION_HANDLE, LONG);

struct OptionProcedures {
    unsigned long number;
    GetValueProcedure get;
    const wchar_t* getName;
    SetValueProcedure set;
    const wchar_t* setName;
};

const OptionProcedures kOptionProcedures[] = {
    {257, GetOption257, L"GetOption257", SetOption257, L"SetOption257"},
    {256, GetOption256, L"GetOption256", SetOption256, L"SetOption256"},
};

const OptionProcedures& ProceduresOf(unsigned long number) {
    return number == kOptionProcedures[0].number ? kOptionProcedures[0] : kOptionProcedures[1];
}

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

UnitReach JudgeReach(long option257, long option256, LONG dataSize) {
    if (!IsAnswer(option257) || !IsAnswer(option256)) {
        return UnitReach::NotReached;
    }
    if (option257 == 0 && option256 == 0 && dataSize == 0) {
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

// The reach judged from one option that read 0: the other option and the
// unit data, read in the same session, tell whether the unit answered.
UnitReach JudgeZeroOption(CServiceSession* session, unsigned long number) {
    const OptionProcedures& other = ProceduresOf(number == 257 ? 256 : 257);
    const long otherValue = session->Read(other.get, other.getName);
    return JudgeReach(0, otherValue == kNotAnswered ? 0 : otherValue, UnitDataLength(session));
}

// The reach judged from one option read: the value sent in came back, or a
// value other than 0, tells it alone; a 0 needs the rest of the session.
UnitReach JudgeOptionRead(CServiceSession* session, unsigned long number, long value) {
    if (!IsAnswer(value)) {
        return UnitReach::NotReached;
    }
    return value == 0 ? JudgeZeroOption(session, number) : UnitReach::Reached;
}

ExitCode RunStatus(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const long option257 = session.Read(GetOption257, L"GetOption257");
    const long option256 = session.Read(GetOption256, L"GetOption256");
    const long predesktop = session.Read(GetPredesktopAuthSetting, L"GetPredesktopAuthSetting");
    const long singleTouch = session.Read(GetSingleTouchAuthSetting, L"GetSingleTouchAuthSetting");
    const LONG dataSize = UnitDataLength(&session);
    UnitReach reach = JudgeReach(option257, option256, dataSize);
    if (!IsAnswer(predesktop) || !IsAnswer(singleTouch)) {
        reach = UnitReach::NotReached;  // the service always writes these; it did not run the calls
    }

    if (request.json) {
        JsonObject json;
        AddValue(&json, L"option257", option257);
        AddValue(&json, L"option256", option256);
        AddValue(&json, L"predesktopAuthentication", predesktop);
        AddValue(&json, L"singleTouchAuthentication", singleTouch);
        json.AddNumber(L"unitDataLength", dataSize);
        AddReach(&json, reach);
        WriteOutput(json.Text());
    } else {
        auto optionText = [](long value) { return IsAnswer(value) ? std::to_wstring(value) : std::wstring(Text::NoValue); };
        WriteOutput(FormatText(Text::StatusHeading, kServiceName, TargetText(request.useEndpointMapper).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusOption257, optionText(option257).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusOption256, optionText(option256).c_str()) +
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
    const OptionProcedures& procedures = ProceduresOf(request.optionNumber);
    const long value = session.Read(procedures.get, procedures.getName);
    const UnitReach reach = JudgeOptionRead(&session, request.optionNumber, value);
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

ExitCode RunOptionSet(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const OptionProcedures& procedures = ProceduresOf(request.optionNumber);
    session.Write(procedures.set, procedures.setName, request.value);
    JsonObject json;
    json.AddString(L"sent", procedures.setName);
    json.AddNumber(L"option", request.optionNumber);
    json.AddNumber(L"value", request.parsedValue);
    const long long sent = request.parsedValue;
    if (!request.verify) {
        WriteOutput(request.json ? json.Text() : FormatText(Text::OptionSent, request.optionNumber, sent));
        return ExitCode::Ok;
    }
    const long readBack = session.Read(procedures.get, procedures.getName);
    const UnitReach reach = JudgeOptionRead(&session, request.optionNumber, readBack);
    const long unitByte = request.value & 0xFF;
    // Where the driver's Sso setting exists, option 256 reads back as on/off.
    const long onOff = request.value != 0 ? 1 : 0;
    ExitCode code = ExitCode::Ok;
    std::wstring text;
    if (reach != UnitReach::Reached) {
        code = ExitCodeOf(reach);
        text = FormatText(reach == UnitReach::NotReached ? Text::OptionVerifyNoValue : Text::OptionVerifyMaybeNotReached,
                          request.optionNumber, sent);
    } else if (readBack == unitByte) {
        text = FormatText(Text::OptionVerified, request.optionNumber, sent, readBack, L"");
    } else if (request.optionNumber == 256 && readBack == onOff) {
        text = FormatText(Text::OptionVerified, request.optionNumber, sent, readBack, Text::VerifiedThroughSso);
    } else {
        code = ExitCode::VerifyMismatch;
        text = FormatText(Text::OptionVerifyMismatch, request.optionNumber, sent, readBack);
    }
    if (request.json) {
        AddValue(&json, L"readBack", readBack);
        AddReach(&json, reach);
        text = json.Text();
    }
    WriteOutput(text);
    return code;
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
        wil::unique_handle file(
            CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) {
            file.release();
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

ExitCode RunDeleteAll(const Request& request, const ConsoleInput& input) {
    if (!request.yes) {
        switch (AskConfirmation(Text::ConfirmDeleteAll, request.json, input)) {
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
    session.DeleteAll();
    JsonObject json;
    json.AddString(L"sent", L"DeleteAllTemplates");
    WriteOutput(request.json ? json.Text() : std::wstring(Text::DeleteAllSent) + Text::WriteNotDetectable);
    return ExitCode::Ok;
}

ExitCode RunDeleteAccount(const Request& request) {
    ResolvedAccount account = ResolveAccount(request.account);
    if (account.code != ExitCode::Ok) {
        return Fail(account.code, account.message);
    }
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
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
                    Text::WriteNotDetectable);
    }
    return ExitCode::Ok;
}

}  // namespace

ExitCode RunRequest(const Request& request, const ConsoleInput& input) {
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
        return RunDeleteAll(request, input);
    case Command::DeleteAccountTemplates:
        return RunDeleteAccount(request);
    }
    return ExitCode::LocalFailure;
}

}  // namespace fpctl
