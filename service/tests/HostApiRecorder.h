// A stand-in for the service framework's platform calls: it records every
// status report and every ETW call, and can make the registration calls
// fail. With forwarding on, the real calls are made too (a service started
// by the real SCM); with a mirror file, each record is also appended there
// as a line, for a parent process to read.
#pragma once

#include <windows.h>
#include <evntprov.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ServiceHostApi.h"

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

struct HostApiOptions {
    bool forwardToPlatform = false;
    std::wstring mirrorPath;
    ULONG eventRegisterStatus = ERROR_SUCCESS;
    // Non-zero: RegisterServiceCtrlHandlerW returns null with this error.
    DWORD registerHandlerError = 0;
    bool failCreateThreadpoolWork = false;
    // Non-zero: GetModuleFileNameW reports this path, cut to the buffer.
    const wchar_t* modulePath = nullptr;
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

    // Waits (bounded) until a report of this state has been recorded.
    bool WaitForState(DWORD state, DWORD timeoutMs = 10000) const;

    // Runs before a report is recorded, on the reporting thread.
    void OnReport(std::function<void(const SERVICE_STATUS&)> hook);

private:
    static SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerW(LPCWSTR, LPHANDLER_FUNCTION);
    static BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS);
    static ULONG WINAPI EventRegister(LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE);
    static ULONG WINAPI EventWriteString(REGHANDLE, UCHAR, ULONGLONG, PCWSTR);
    static ULONG WINAPI EventUnregister(REGHANDLE);
    static PTP_WORK WINAPI CreateThreadpoolWork(PTP_WORK_CALLBACK, PVOID, PTP_CALLBACK_ENVIRON);
    static DWORD WINAPI GetModuleFileNameW(HMODULE, LPWSTR, DWORD);

    void Mirror(const std::wstring& line);

    static HostApiRecorder* s_current;

    HostApiOptions m_options;
    ServiceHostApi m_saved;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<StatusReport> m_reports;
    std::vector<EventRecord> m_events;
    std::vector<REGHANDLE> m_unregistered;
    GUID m_provider{};
    bool m_withCallback = false;
    std::function<void(const SERVICE_STATUS&)> m_onReport;
};
