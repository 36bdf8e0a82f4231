#include "HostApiRecorder.h"

#include <chrono>
#include <cstdio>
#include <cwchar>

HostApiRecorder* HostApiRecorder::s_current = nullptr;
const SERVICE_STATUS_HANDLE HostApiRecorder::kFakeStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5A7E);

HostApiRecorder::HostApiRecorder(HostApiOptions options) : m_options(std::move(options)), m_saved(g_serviceHostApi) {
    s_current = this;
    g_serviceHostApi = {RegisterServiceCtrlHandlerW, SetServiceStatus, EventRegister, EventWriteString,
                        EventUnregister, CreateThreadpoolWork, GetModuleFileNameW};
}

HostApiRecorder::~HostApiRecorder() {
    g_serviceHostApi = m_saved;
    s_current = nullptr;
}

std::vector<StatusReport> HostApiRecorder::Reports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

std::vector<EventRecord> HostApiRecorder::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<REGHANDLE> HostApiRecorder::Unregistered() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unregistered;
}

GUID HostApiRecorder::RegisteredProvider() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_provider;
}

bool HostApiRecorder::RegisteredWithCallback() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_withCallback;
}

bool HostApiRecorder::WaitForState(DWORD state, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const StatusReport& report : m_reports) {
            if (report.status.dwCurrentState == state) {
                return true;
            }
        }
        return false;
    });
}

void HostApiRecorder::OnReport(std::function<void(const SERVICE_STATUS&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onReport = std::move(hook);
}

void HostApiRecorder::Mirror(const std::wstring& line) {
    if (m_options.mirrorPath.empty()) {
        return;
    }
    FILE* file = _wfopen(m_options.mirrorPath.c_str(), L"a");
    if (file != nullptr) {
        fwprintf(file, L"%ls\n", line.c_str());
        fclose(file);
    }
}

SERVICE_STATUS_HANDLE WINAPI HostApiRecorder::RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler) {
    HostApiRecorder* self = s_current;
    if (self->m_options.registerHandlerError != 0) {
        SetLastError(self->m_options.registerHandlerError);
        return nullptr;
    }
    if (self->m_options.forwardToPlatform) {
        return self->m_saved.RegisterServiceCtrlHandlerW(name, handler);
    }
    return kFakeStatusHandle;
}

BOOL WINAPI HostApiRecorder::SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
    HostApiRecorder* self = s_current;
    std::function<void(const SERVICE_STATUS&)> hook;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        hook = self->m_onReport;
    }
    if (hook) {
        hook(*status);
    }
    wchar_t line[128];
    _snwprintf_s(line, _countof(line), _TRUNCATE, L"status %lu %lu %lu %lu", status->dwCurrentState,
                 status->dwWin32ExitCode, status->dwCheckPoint, status->dwWaitHint);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_reports.push_back({handle, *status});
        self->Mirror(line);
    }
    self->m_changed.notify_all();
    return self->m_options.forwardToPlatform ? self->m_saved.SetServiceStatus(handle, status) : TRUE;
}

ULONG WINAPI HostApiRecorder::EventRegister(LPCGUID provider, PENABLECALLBACK callback, PVOID context,
                                            PREGHANDLE handle) {
    HostApiRecorder* self = s_current;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_provider = *provider;
        self->m_withCallback = callback != nullptr || context != nullptr;
    }
    if (self->m_options.eventRegisterStatus != ERROR_SUCCESS) {
        *handle = 0;
        return self->m_options.eventRegisterStatus;
    }
    *handle = kFakeEventHandle;
    return ERROR_SUCCESS;
}

ULONG WINAPI HostApiRecorder::EventWriteString(REGHANDLE handle, UCHAR level, ULONGLONG keyword, PCWSTR text) {
    HostApiRecorder* self = s_current;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_events.push_back({handle, level, keyword, text});
    self->Mirror(L"event " + std::to_wstring(level) + L" " + std::to_wstring(keyword) + L" " + text);
    return ERROR_SUCCESS;
}

ULONG WINAPI HostApiRecorder::EventUnregister(REGHANDLE handle) {
    HostApiRecorder* self = s_current;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_unregistered.push_back(handle);
    return ERROR_SUCCESS;
}

PTP_WORK WINAPI HostApiRecorder::CreateThreadpoolWork(PTP_WORK_CALLBACK callback, PVOID context,
                                                     PTP_CALLBACK_ENVIRON environment) {
    HostApiRecorder* self = s_current;
    if (self->m_options.failCreateThreadpoolWork) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return self->m_saved.CreateThreadpoolWork(callback, context, environment);
}

DWORD WINAPI HostApiRecorder::GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    HostApiRecorder* self = s_current;
    if (self->m_options.modulePath == nullptr) {
        return self->m_saved.GetModuleFileNameW(module, buffer, size);
    }
    // As the platform does: copy what fits, terminate, and report a cut
    // path by returning the buffer size with ERROR_INSUFFICIENT_BUFFER.
    const size_t length = wcslen(self->m_options.modulePath);
    if (length < size) {
        wcscpy_s(buffer, size, self->m_options.modulePath);
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(length);
    }
    wcsncpy_s(buffer, size, self->m_options.modulePath, size - 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}
