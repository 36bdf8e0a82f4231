// A stand-in for the service host's platform calls, installed through the
// service host's seam and ServiceLock's for the recorder's lifetime: it
// records every status report, every ETW call, ServiceLock's initialisation
// and the SCM calls of -install and -remove, and can make calls fail or
// answer from a script. With forwarding on, the real
// status calls are made too (a service started by the real SCM); with a
// mirror file, each record is also appended there as a line, for a parent
// process to read. SCM calls that are neither failed nor scripted reach the
// real SCM.
#pragma once

#include <windows.h>
#include <evntprov.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <wil/resource.h>

#include "ScopedPlatformCalls.h"
#include "ServiceHostCalls.h"
#include "ServiceLockCalls.h"

struct StatusReport {
    SERVICE_STATUS_HANDLE handle;
    SERVICE_STATUS status;
};

struct EventRecord {
    REGHANDLE handle;
    UCHAR level;
    ULONGLONG keyword;
    std::wstring text;
};

// One scripted answer of ControlService or QueryServiceStatus: error 0
// succeeds with this state; otherwise the call fails with that error.
struct ScmAnswer {
    DWORD error;
    DWORD state;
};

struct HostApiOptions {
    bool forwardToPlatform = false;
    std::wstring mirrorPath;
    ULONG eventRegisterStatus = ERROR_SUCCESS;
    // Non-zero: StartServiceCtrlDispatcherW fails at once with this error.
    DWORD dispatcherError = 0;
    // True: StartServiceCtrlDispatcherW does in short what the SCM does for
    // a start and a stop: it runs the table's ServiceMain, sends
    // SERVICE_CONTROL_STOP to the handler that it registered and returns.
    bool dispatchStartThenStop = false;
    // Non-zero: RegisterServiceCtrlHandlerW returns null with this error.
    DWORD registerHandlerError = 0;
    bool failCreateThreadpoolWork = false;
    // Non-zero: InitializeCriticalSectionAndSpinCount fails with this error.
    DWORD lockInitializeError = 0;
    // True: ServiceLock's retirement finds its bound passed as soon as it
    // waits, if it waits no longer than kServiceLockRetireBoundMs (a longer
    // wait, one for ever among them, goes on as asked).
    bool retirementBoundPassesAtOnce = false;
    // Non-zero: GetModuleFileNameW reports this path, cut to the buffer.
    const wchar_t* modulePath = nullptr;
    // Non-zero: OpenSCManagerW or DeleteService fails with this error.
    DWORD openManagerError = 0;
    DWORD deleteServiceError = 0;
    // True: ControlService gives stopAnswer, each QueryServiceStatus the
    // next of queryAnswers (ERROR_INVALID_HANDLE once they are used up),
    // and Sleep returns at once.
    bool scriptStop = false;
    ScmAnswer stopAnswer = {};
    std::vector<ScmAnswer> queryAnswers;
};

class HostApiRecorder {
public:
    static constexpr REGHANDLE kFakeEventHandle = 0x5EC0;
    static const SERVICE_STATUS_HANDLE kFakeStatusHandle;

    explicit HostApiRecorder(HostApiOptions options = {});
    ~HostApiRecorder();
    HostApiRecorder(const HostApiRecorder&) = delete;
    HostApiRecorder& operator=(const HostApiRecorder&) = delete;

    std::vector<StatusReport> Reports() const;
    std::vector<EventRecord> Events() const;
    std::vector<REGHANDLE> Unregistered() const;
    GUID RegisteredProvider() const;
    bool RegisteredWithCallback() const;
    // The spin count of every InitializeCriticalSectionAndSpinCount call.
    std::vector<DWORD> LockSpinCounts() const;
    // The SCM calls of -install and -remove and their sleeps, in order, one
    // line each: the call's name and its access, control or duration in
    // hexadecimal ("OpenSCManagerW 0x3", "Sleep 0x3e8", "DeleteService").
    std::vector<std::string> ScmCalls() const;

    // Waits (bounded) until a report of this state has been recorded.
    bool WaitForState(DWORD state, DWORD timeoutMs = 10000) const;

    // The work item submitted last; null before the first.
    PTP_WORK SubmittedWork() const;

    // Runs before a report is recorded, on the reporting thread.
    void OnReport(std::function<void(const SERVICE_STATUS&)> hook);
    // Runs on the submitting thread once the work item has been submitted.
    void OnWorkSubmitted(std::function<void()> hook);

private:
    static BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW*);
    static SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerW(LPCWSTR, LPHANDLER_FUNCTION);
    static BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS);
    static ULONG WINAPI EventRegister(LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE);
    static ULONG WINAPI EventWriteString(REGHANDLE, UCHAR, ULONGLONG, PCWSTR);
    static ULONG WINAPI EventUnregister(REGHANDLE);
    static PTP_WORK WINAPI CreateThreadpoolWork(PTP_WORK_CALLBACK, PVOID, PTP_CALLBACK_ENVIRON);
    static VOID WINAPI SubmitThreadpoolWork(PTP_WORK);
    static DWORD WINAPI GetModuleFileNameW(HMODULE, LPWSTR, DWORD);
    static BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION, DWORD);
    static DWORD WINAPI WaitForSingleObject(HANDLE, DWORD);
    static SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR, LPCWSTR, DWORD);
    static SC_HANDLE WINAPI CreateServiceW(SC_HANDLE, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR,
                                           LPDWORD, LPCWSTR, LPCWSTR, LPCWSTR);
    static SC_HANDLE WINAPI OpenServiceW(SC_HANDLE, LPCWSTR, DWORD);
    static BOOL WINAPI ControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS);
    static BOOL WINAPI QueryServiceStatus(SC_HANDLE, LPSERVICE_STATUS);
    static BOOL WINAPI DeleteService(SC_HANDLE);
    static VOID WINAPI Sleep(DWORD);

    void Mirror(const std::wstring& line);
    void RecordScmCall(const char* name, DWORD value);
    void RecordScmCall(const char* name);

    static HostApiRecorder* s_current;

    HostApiOptions m_options;
    // The table in use before; calls that are not replaced go there.
    const ServiceHostCalls m_saved;
    const ServiceHostCalls m_calls;
    const ServiceLockCalls m_savedLock;
    const ServiceLockCalls m_lockCalls;
    ScopedPlatformCalls<ServiceHostSeam, ServiceHostCalls> m_installed;
    ScopedPlatformCalls<ServiceLockSeam, ServiceLockCalls> m_lockInstalled;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<StatusReport> m_reports;
    std::vector<EventRecord> m_events;
    std::vector<REGHANDLE> m_unregistered;
    std::vector<DWORD> m_spinCounts;
    std::vector<std::string> m_scmCalls;
    size_t m_queriesAnswered = 0;
    GUID m_provider{};
    bool m_withCallback = false;
    LPHANDLER_FUNCTION m_controlHandler = nullptr;
    std::function<void(const SERVICE_STATUS&)> m_onReport;
    std::function<void()> m_onWorkSubmitted;
    PTP_WORK m_submittedWork = nullptr;
};
