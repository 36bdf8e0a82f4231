#include "ServiceBase.h"

#include <cwchar>

#include "CSLock.h"
#include "ServiceHostCalls.h"
#include "ServiceMessages.h"
#include "ConsoleOutput.h"

CServiceBase* CServiceBase::s_instance = nullptr;
DWORD CServiceBase::s_nextCheckPoint = 1;

// One request of the SCM: the reports around its hook and what a failure
// logs. State 0 means "no report".
struct CServiceBase::Operation {
    PCWSTR name;
    PCWSTR failureText;
    DWORD pendingState;
    DWORD completedState;
    bool failureIsExitCode;
};

CServiceBase::CServiceBase(PCWSTR serviceName, DWORD controlsAccepted)
    : m_serviceName(serviceName),
      m_serviceStatus{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, controlsAccepted, 0, 0, 0, 0},
      m_statusHandle(nullptr),
      m_eventHandle(0),
      m_stopReported(false) {
    const ULONG status = ServiceHostSeam::Get().EventRegister(&kEventProviderGuid, nullptr, nullptr, &m_eventHandle);
    if (status != ERROR_SUCCESS) {
        m_eventHandle = 0;
        ConsolePrint(ConsoleText::ProviderNotRegistered, static_cast<int>(status));
    }
}

CServiceBase::~CServiceBase() {
    // A thread that has just reported SERVICE_STOPPED may still be leaving
    // the operation lock when the dispatcher returns and we are destroyed.
    { const CCSLock drain(m_operationLock.get()); }
    if (m_eventHandle != 0) {
        ServiceHostSeam::Get().EventUnregister(m_eventHandle);
    }
}

void WINAPI CServiceBase::ServiceMain(DWORD argc, LPWSTR* argv) {
    CServiceBase* const service = s_instance;
    if (service == nullptr) {
        return;
    }
    service->m_statusHandle =
        ServiceHostSeam::Get().RegisterServiceCtrlHandlerW(service->m_serviceName, ControlHandler);
    if (service->m_statusHandle == nullptr) {
        // Without a status handle nothing can be reported: log why and do
        // not start; the SCM sees the start fail.
        service->LogError(OperationName::RegisterHandler, GetLastError());
        return;
    }
    service->Start(argc, argv);
}

void WINAPI CServiceBase::ControlHandler(DWORD control) {
    CServiceBase* const service = s_instance;
    if (service == nullptr) {
        return;
    }
    switch (control) {
    case SERVICE_CONTROL_STOP:
        service->Stop();
        break;
    case SERVICE_CONTROL_PAUSE:
        service->Pause();
        break;
    case SERVICE_CONTROL_CONTINUE:
        service->Continue();
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        service->Shutdown();
        break;
    default:
        break;
    }
}

template <typename Hook>
void CServiceBase::RunOperation(const Operation& operation, DWORD failedState, Hook&& hook) {
    try {
        if (operation.pendingState != 0) {
            ReportStatus(operation.pendingState);
        }
        hook();
        ReportStatus(operation.completedState);
    } catch (DWORD error) {
        LogError(operation.name, error);
        if (failedState != 0) {
            ReportStatus(failedState, operation.failureIsExitCode ? error : 0);
        }
    } catch (...) {
        LogEvent(operation.failureText, kLevelError);
        if (failedState != 0) {
            ReportStatus(failedState);
        }
    }
}

void CServiceBase::Start(DWORD argc, LPWSTR* argv) {
    static constexpr Operation kStart = {OperationName::Start, EventText::FailedToStart,
                                         SERVICE_START_PENDING, SERVICE_RUNNING, true};
    const CCSLock lock(m_operationLock.get());
    if (m_stopReported) {
        return;
    }
    LogEvent(EventText::TryingToStart, kLevelError);
    RunOperation(kStart, SERVICE_STOPPED, [&] { OnStart(argc, argv); });
}

void CServiceBase::Stop() {
    static constexpr Operation kStop = {OperationName::Stop, EventText::FailedToStop,
                                        SERVICE_STOP_PENDING, SERVICE_STOPPED, false};
    const CCSLock lock(m_operationLock.get());
    if (m_stopReported) {
        return;
    }
    const DWORD stateBefore = m_serviceStatus.dwCurrentState;
    RunOperation(kStop, stateBefore, [&] { OnStop(); });
}

void CServiceBase::Pause() {
    static constexpr Operation kPause = {OperationName::Pause, EventText::FailedToPause,
                                         SERVICE_PAUSE_PENDING, SERVICE_PAUSED, false};
    const CCSLock lock(m_operationLock.get());
    if (m_stopReported) {
        return;
    }
    RunOperation(kPause, SERVICE_RUNNING, [&] { OnPause(); });
}

void CServiceBase::Continue() {
    static constexpr Operation kContinue = {OperationName::Continue, EventText::FailedToResume,
                                            SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, false};
    const CCSLock lock(m_operationLock.get());
    if (m_stopReported) {
        return;
    }
    RunOperation(kContinue, SERVICE_PAUSED, [&] { OnContinue(); });
}

void CServiceBase::Shutdown() {
    static constexpr Operation kShutdown = {OperationName::Shutdown, EventText::FailedToShutDown,
                                            0, SERVICE_STOPPED, false};
    const CCSLock lock(m_operationLock.get());
    if (m_stopReported) {
        return;
    }
    RunOperation(kShutdown, 0, [&] { OnShutdown(); });
}

void CServiceBase::ReportStatus(DWORD state, DWORD win32ExitCode) {
    const CCSLock lock(m_operationLock.get());
    if (m_stopReported) {
        return;
    }
    m_serviceStatus.dwCurrentState = state;
    m_serviceStatus.dwWin32ExitCode = win32ExitCode;
    m_serviceStatus.dwWaitHint = 0;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
        m_serviceStatus.dwCheckPoint = 0;
    } else {
        m_serviceStatus.dwCheckPoint = s_nextCheckPoint++;
    }
    m_stopReported = state == SERVICE_STOPPED;
    ServiceHostSeam::Get().SetServiceStatus(m_statusHandle, &m_serviceStatus);
}

void CServiceBase::LogError(PCWSTR operation, DWORD error) {
    wchar_t text[kLogErrorBufferUnits];
    // Bounded and always terminated: a longer text is cut, not dropped.
    _snwprintf_s(text, _countof(text), _TRUNCATE, EventText::ErrorFormat, operation, error);
    LogEvent(text, kLevelError);
}

void CServiceBase::LogEvent(PCWSTR message, UCHAR level) {
    if (m_eventHandle != 0) {
        ServiceHostSeam::Get().EventWriteString(m_eventHandle, level, kEventKeyword, message);
    }
}

void CServiceBase::OnStart(DWORD, LPWSTR*) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() {}
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}
