// CServiceBase: a service object that the SCM drives through ServiceMain and
// ControlHandler. Each request becomes a fixed sequence of status reports
// around a virtual hook; a hook reports failure by throwing a Win32 error as
// a DWORD, and nothing a hook throws escapes.
#pragma once

#include <windows.h>
#include <evntprov.h>

#include <wil/resource.h>

class CServiceBase {
public:
    virtual ~CServiceBase();
    CServiceBase(const CServiceBase&) = delete;
    CServiceBase& operator=(const CServiceBase&) = delete;

    static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
    static void WINAPI ControlHandler(DWORD control);

    void Start(DWORD argc, LPWSTR* argv);
    void Stop();
    void Pause();
    void Continue();
    void Shutdown();

    void ReportStatus(DWORD state, DWORD win32ExitCode = 0);
    void LogError(PCWSTR operation, DWORD error);

    PCWSTR ServiceName() const { return m_serviceName; }

    // The object that ServiceMain and ControlHandler act on; set by the
    // entry function in service mode only.
    static CServiceBase* s_instance;

protected:
    CServiceBase(PCWSTR serviceName, DWORD controlsAccepted);

    virtual void OnStart(DWORD argc, LPWSTR* argv);
    virtual void OnStop();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();

public:
    virtual void LogEvent(PCWSTR message, UCHAR level);

private:
    struct Operation;
    template <typename Hook>
    void RunOperation(const Operation& operation, DWORD failedState, Hook&& hook);
    // Tests see an operation wait for another at m_operationLock from
    // outside (tests/ServiceBaseProbe.h).
    friend struct ServiceBaseProbe;

    PCWSTR m_serviceName;
    SERVICE_STATUS m_serviceStatus;
    SERVICE_STATUS_HANDLE m_statusHandle;
    REGHANDLE m_eventHandle;

    // Stop can come from the control handler and from the server worker at
    // once, and the worker's can come while Start is still running. One lock
    // orders whole operations, and once SERVICE_STOPPED is out every later
    // request and report is dropped: STOPPED stays the last state the SCM
    // sees and the clean-up of OnStop runs once.
    wil::critical_section m_operationLock;
    bool m_stopReported;

    static DWORD s_nextCheckPoint;
};
