#include "FpctlRpcGuard.h"

#include "FpctlConsole.h"
#include "FpctlFormat.h"
#include "FpctlTexts.h"
#include "ServiceName.h"

#include <windows.h>

namespace fpctl {
namespace {

// Written by the main thread only; read by the filter, which runs on the
// thread that made the call.
const wchar_t* s_procedure = nullptr;
bool s_serviceAnswered = false;
std::wstring s_target;
RpcFailureHandler s_handler = nullptr;

LONG WINAPI ReportRpcFailure(EXCEPTION_POINTERS* exception) {
    if (s_procedure == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const RpcFailureReport report =
        DescribeRpcFailure(s_procedure, s_serviceAnswered, exception->ExceptionRecord->ExceptionCode, s_target);
    if (s_handler != nullptr) {
        ExitProcess(static_cast<UINT>(s_handler(report)));
    }
    // A report that cannot be written is lost output, as everywhere else.
    const bool written = WriteError(report.message);
    ExitProcess(static_cast<UINT>(written ? report.exitCode : static_cast<int>(ExitCode::OutputLost)));
}

}  // namespace

void InstallRpcFailureReport(const std::wstring& target) {
    s_target = target;
    SetUnhandledExceptionFilter(ReportRpcFailure);
}

CRpcCallInProgress::CRpcCallInProgress(const wchar_t* procedure) { s_procedure = procedure; }

CRpcCallInProgress::~CRpcCallInProgress() { s_procedure = nullptr; }

void MarkServiceAnswered() { s_serviceAnswered = true; }

void SetRpcFailureHandler(RpcFailureHandler handler) { s_handler = handler; }

RpcFailureReport DescribeRpcFailure(const wchar_t* procedure, bool serviceAnswered, unsigned long status,
                                    const std::wstring& target) {
    const std::wstring words = SystemErrorText(status);
    if (!serviceAnswered) {
        return {static_cast<int>(ExitCode::ServiceUnreachable),
                FormatText(Text::Unreachable, kServiceName, target.c_str(), status, status, words.c_str(),
                           kServiceName, kServiceName)};
    }
    return {static_cast<int>(ExitCode::CallFailed),
            FormatText(Text::CallFailed, procedure, status, status, words.c_str(), kServiceName)};
}

}  // namespace fpctl
