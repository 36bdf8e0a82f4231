#include "HostApiRecorder.h"

#include "ServiceLock.h"

#include <chrono>
#include <cstdio>
#include <cwchar>

HostApiRecorder* HostApiRecorder::s_current = nullptr;
const SERVICE_STATUS_HANDLE HostApiRecorder::kFakeStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5A7E);

HostApiRecorder::HostApiRecorder(HostApiOptions options)
    : m_options(std::move(options)),
      m_saved(ServiceHostSeam::Get()),
      m_calls{StartServiceCtrlDispatcherW,
              RegisterServiceCtrlHandlerW,
              SetServiceStatus,
              EventRegister,
              EventWriteString,
              EventUnregister,
              CreateThreadpoolWork,
              SubmitThreadpoolWork,
              GetModuleFileNameW,
              OpenSCManagerW,
              CreateServiceW,
              OpenServiceW,
              ControlService,
              QueryServiceStatus,
              DeleteService,
              Sleep},
      m_savedLock(ServiceLockSeam::Get()),
      m_lockCalls{InitializeCriticalSectionAndSpinCount, m_savedLock.SetEvent, WaitForSingleObject},
      m_installed(m_calls),
      m_lockInstalled(m_lockCalls) {
    s_current = this;
}

HostApiRecorder::~HostApiRecorder() { s_current = nullptr; }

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

std::vector<DWORD> HostApiRecorder::LockSpinCounts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_spinCounts;
}

PTP_WORK HostApiRecorder::SubmittedWork() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_submittedWork;
}

std::vector<std::string> HostApiRecorder::ScmCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scmCalls;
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

void HostApiRecorder::OnWorkSubmitted(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onWorkSubmitted = std::move(hook);
}

void HostApiRecorder::RecordScmCall(const char* name, DWORD value) {
    char line[64];
    snprintf(line, sizeof(line), "%s 0x%lx", name, value);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scmCalls.push_back(line);
}

void HostApiRecorder::RecordScmCall(const char* name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scmCalls.push_back(name);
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

BOOL WINAPI HostApiRecorder::StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
    HostApiRecorder* self = s_current;
    if (self->m_options.dispatcherError != 0) {
        SetLastError(self->m_options.dispatcherError);
        return FALSE;
    }
    if (!self->m_options.dispatchStartThenStop) {
        return self->m_saved.StartServiceCtrlDispatcherW(table);
    }
    LPWSTR argv[] = {table[0].lpServiceName};
    table[0].lpServiceProc(1, argv);
    LPHANDLER_FUNCTION handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        handler = self->m_controlHandler;
    }
    if (handler != nullptr) {
        handler(SERVICE_CONTROL_STOP);
    }
    return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI HostApiRecorder::RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler) {
    HostApiRecorder* self = s_current;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_controlHandler = handler;
    }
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
    self->Mirror(L"unregister " + std::to_wstring(handle));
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

VOID WINAPI HostApiRecorder::SubmitThreadpoolWork(PTP_WORK work) {
    HostApiRecorder* self = s_current;
    self->m_saved.SubmitThreadpoolWork(work);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_submittedWork = work;
        hook = self->m_onWorkSubmitted;
    }
    if (hook) {
        hook();
    }
}

BOOL WINAPI HostApiRecorder::InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
    HostApiRecorder* self = s_current;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_spinCounts.push_back(spinCount);
    }
    if (self->m_options.lockInitializeError != 0) {
        SetLastError(self->m_options.lockInitializeError);
        return FALSE;
    }
    return self->m_savedLock.InitializeCriticalSectionAndSpinCount(section, spinCount);
}

DWORD WINAPI HostApiRecorder::WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    HostApiRecorder* self = s_current;
    if (self->m_options.retirementBoundPassesAtOnce && timeoutMs <= kServiceLockRetireBoundMs) {
        timeoutMs = 0;
    }
    return self->m_savedLock.WaitForSingleObject(handle, timeoutMs);
}

SC_HANDLE WINAPI HostApiRecorder::OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
    HostApiRecorder* self = s_current;
    self->RecordScmCall("OpenSCManagerW", access);
    if (self->m_options.openManagerError != 0) {
        SetLastError(self->m_options.openManagerError);
        return nullptr;
    }
    return self->m_saved.OpenSCManagerW(machine, database, access);
}

SC_HANDLE WINAPI HostApiRecorder::CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access,
                                                 DWORD type, DWORD start, DWORD errorControl, LPCWSTR path,
                                                 LPCWSTR group, LPDWORD tag, LPCWSTR dependencies, LPCWSTR account,
                                                 LPCWSTR password) {
    HostApiRecorder* self = s_current;
    self->RecordScmCall("CreateServiceW", access);
    return self->m_saved.CreateServiceW(manager, name, displayName, access, type, start, errorControl, path, group,
                                        tag, dependencies, account, password);
}

SC_HANDLE WINAPI HostApiRecorder::OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
    HostApiRecorder* self = s_current;
    self->RecordScmCall("OpenServiceW", access);
    return self->m_saved.OpenServiceW(manager, name, access);
}

namespace {
// A failing call leaves the record's contents undefined: fill it with a
// state that a caller trusting it would act on, so that such a caller is
// caught.
constexpr DWORD kStateLeftByFailure = SERVICE_STOPPED;

BOOL Answer(const ScmAnswer& answer, LPSERVICE_STATUS status) {
    *status = {SERVICE_WIN32_OWN_PROCESS, answer.error == 0 ? answer.state : kStateLeftByFailure,
               SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    if (answer.error != 0) {
        SetLastError(answer.error);
        return FALSE;
    }
    return TRUE;
}
}  // namespace

BOOL WINAPI HostApiRecorder::ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    HostApiRecorder* self = s_current;
    self->RecordScmCall("ControlService", control);
    if (self->m_options.scriptStop) {
        return Answer(self->m_options.stopAnswer, status);
    }
    return self->m_saved.ControlService(service, control, status);
}

BOOL WINAPI HostApiRecorder::QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    HostApiRecorder* self = s_current;
    self->RecordScmCall("QueryServiceStatus");
    if (!self->m_options.scriptStop) {
        return self->m_saved.QueryServiceStatus(service, status);
    }
    ScmAnswer answer = {ERROR_INVALID_HANDLE, 0};
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (self->m_queriesAnswered < self->m_options.queryAnswers.size()) {
            answer = self->m_options.queryAnswers[self->m_queriesAnswered++];
        }
    }
    return Answer(answer, status);
}

BOOL WINAPI HostApiRecorder::DeleteService(SC_HANDLE service) {
    HostApiRecorder* self = s_current;
    self->RecordScmCall("DeleteService");
    if (self->m_options.deleteServiceError != 0) {
        SetLastError(self->m_options.deleteServiceError);
        return FALSE;
    }
    return self->m_saved.DeleteService(service);
}

VOID WINAPI HostApiRecorder::Sleep(DWORD milliseconds) {
    HostApiRecorder* self = s_current;
    self->RecordScmCall("Sleep", milliseconds);
    if (!self->m_options.scriptStop) {
        self->m_saved.Sleep(milliseconds);
    }
}
