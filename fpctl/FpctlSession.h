// fpctl's session on the service for the length of one command: the binding,
// the session handle, each call marked for the RPC failure report, and the
// reads that tell whether the service reached the unit. Every command that
// talks to the service, doctor among them, goes through it.
#pragma once

#include "ClientBinding.h"
#include "FpctlOptions.h"
#include "FpctlRpcGuard.h"
#include "FpctlTexts.h"
#include "FpctlVerdicts.h"
#include "HsaKorRpc.h"

#include <wil/resource.h>

#include <string>

namespace fpctl {

void FreeUnitData(unsigned char* data);
using unique_unit_data = wil::unique_any<unsigned char*, FreeUnitData>;

// Where the service is looked for, in the words of fpctl's messages.
std::wstring TargetText(bool useEndpointMapper);

// The result on standard output. Output that cannot be written is the
// failure to report, on standard error where that still can be.
ExitCode Print(const std::wstring& text);

// An error's message on standard error; a message that could not be
// written is the failure to report.
ExitCode Fail(ExitCode code, const std::wstring& message);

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
            OpenSensorSession(m_binding.get(), &m_session);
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

    // Both options and the unit data length: the reads that tell whether
    // the service reached the unit.
    UnitReads ReadUnit() {
        UnitReads reads;
        for (size_t i = 0; i < std::size(kUnitOptions); ++i) {
            reads.options[i] = Read(kUnitOptions[i].get, kUnitOptions[i].getName);
        }
        unique_unit_data data;
        ReadUnitData(&reads.unitDataLength, &data);
        reads.unitDataBlock = static_cast<bool>(data);
        return reads;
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

}  // namespace fpctl
