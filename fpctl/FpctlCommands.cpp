#include "FpctlCommands.h"

#include "ClientBinding.h"
#include "FpctlAccount.h"
#include "FpctlConsole.h"
#include "FpctlFormat.h"
#include "FpctlRpcGuard.h"
#include "HsaKorRpc.h"
#include "RpcConstants.h"
#include "ServiceMessages.h"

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

ExitCode RunStatus(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const long option257 = session.Read(GetOption257, L"GetOption257");
    const long option256 = session.Read(GetOption256, L"GetOption256");
    const long predesktop = session.Read(GetPredesktopAuthSetting, L"GetPredesktopAuthSetting");
    const long singleTouch = session.Read(GetSingleTouchAuthSetting, L"GetSingleTouchAuthSetting");
    LONG dataSize = 0;
    unique_unit_data data;
    session.ReadUnitData(&dataSize, &data);
    const bool complete = IsAnswer(option257) && IsAnswer(option256) && IsAnswer(predesktop) && IsAnswer(singleTouch);

    if (request.json) {
        JsonObject json;
        AddValue(&json, L"option257", option257);
        AddValue(&json, L"option256", option256);
        AddValue(&json, L"predesktopAuthentication", predesktop);
        AddValue(&json, L"singleTouchAuthentication", singleTouch);
        json.AddNumber(L"unitDataLength", dataSize);
        WriteOutput(json.Text());
    } else {
        auto optionText = [](long value) { return IsAnswer(value) ? std::to_wstring(value) : std::wstring(Text::NoValue); };
        WriteOutput(FormatText(Text::StatusHeading, kServiceName, TargetText(request.useEndpointMapper).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusOption257, optionText(option257).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusOption256, optionText(option256).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusPredesktop, SettingText(predesktop).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusSingleTouch, SettingText(singleTouch).c_str()) +
                    FormatText(Text::StatusLine, Text::StatusUnitData, FormatText(Text::ByteCount, dataSize).c_str()));
    }
    return complete ? ExitCode::Ok : ExitCode::NoValue;
}

ExitCode RunOptionGet(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const OptionProcedures& procedures = ProceduresOf(request.optionNumber);
    const long value = session.Read(procedures.get, procedures.getName);
    if (request.json) {
        JsonObject json;
        json.AddNumber(L"option", request.optionNumber);
        AddValue(&json, L"value", value);
        WriteOutput(json.Text());
    } else if (!IsAnswer(value)) {
        WriteOutput(FormatText(Text::OptionNoValue, request.optionNumber));
    } else {
        WriteOutput(FormatText(Text::OptionValue, request.optionNumber, value) +
                    (value == 0 ? Text::ZeroMayBeFailure : L""));
    }
    return IsAnswer(value) ? ExitCode::Ok : ExitCode::NoValue;
}

ExitCode RunOptionSet(const Request& request) {
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    const OptionProcedures& procedures = ProceduresOf(request.optionNumber);
    session.Write(procedures.set, procedures.setName, request.value);
    const wchar_t* sent = request.valueText.c_str();
    if (!request.verify) {
        WriteOutput(FormatText(Text::OptionSent, request.optionNumber, sent));
        return ExitCode::Ok;
    }
    const long readBack = session.Read(procedures.get, procedures.getName);
    const long unitByte = request.value & 0xFF;
    // Where the driver's Sso setting exists, option 256 reads back as on/off.
    const long onOff = request.value != 0 ? 1 : 0;
    if (!IsAnswer(readBack)) {
        WriteOutput(FormatText(Text::OptionVerifyNoValue, request.optionNumber, sent));
        return ExitCode::NoValue;
    }
    if (readBack == unitByte) {
        WriteOutput(FormatText(Text::OptionVerified, request.optionNumber, sent, readBack, L""));
        return ExitCode::Ok;
    }
    if (request.optionNumber == 256 && readBack == onOff) {
        WriteOutput(FormatText(Text::OptionVerified, request.optionNumber, sent, readBack, Text::VerifiedThroughSso));
        return ExitCode::Ok;
    }
    WriteOutput(FormatText(Text::OptionVerifyMismatch, request.optionNumber, sent, readBack));
    return ExitCode::VerifyMismatch;
}

// Replaces path with the bytes; a file left half written is removed.
ExitCode WriteDataFile(const std::wstring& path, const unsigned char* data, LONG size) {
    wil::unique_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        const DWORD error = GetLastError();
        return Fail(ExitCode::OutputFileFailed, FormatText(Text::OutputFileFailed, path.c_str(), L"CreateFileW", error,
                                                           SystemErrorText(error).c_str()));
    }
    DWORD written = 0;
    if (size > 0 && (!WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr) ||
                     written != static_cast<DWORD>(size))) {
        const DWORD error = GetLastError();
        file.reset();
        DeleteFileW(path.c_str());
        return Fail(ExitCode::OutputFileFailed, FormatText(Text::OutputFileFailed, path.c_str(), L"WriteFile", error,
                                                           SystemErrorText(error).c_str()));
    }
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
    } else if (size == 0) {
        WriteOutput(Text::UnitDataEmpty);
    } else {
        WriteOutput(FormatText(Text::UnitDataHeading, size) + HexListing(data.get(), static_cast<size_t>(size)));
    }
    return ExitCode::Ok;
}

ExitCode RunDeleteAll(const Request& request) {
    if (!request.yes) {
        if (!InputIsConsole()) {
            return Fail(ExitCode::NotConfirmed, Text::DeleteAllNeedsConsole);
        }
        WriteOutput(Text::ConfirmDeleteAll);
        std::wstring answer;
        if (!ReadConsoleLine(&answer) || !IsConfirmation(answer)) {
            WriteOutput(Text::DeleteAllNotConfirmed);
            return ExitCode::NotConfirmed;
        }
    }
    CServiceSession session;
    if (const ExitCode opened = session.Open(request.useEndpointMapper); opened != ExitCode::Ok) {
        return opened;
    }
    session.DeleteAll();
    WriteOutput(Text::DeleteAllSent);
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
    WriteOutput(FormatText(Text::DeleteAccountSent, account.description.c_str()));
    return ExitCode::Ok;
}

}  // namespace

ExitCode RunRequest(const Request& request) {
    switch (request.command) {
    case Command::Help:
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
    }
    return ExitCode::LocalFailure;
}

}  // namespace fpctl
