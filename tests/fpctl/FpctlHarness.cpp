#include "FpctlHarness.h"

#include "FpctlTexts.h"

#include <wil/resource.h>

namespace fptest {
namespace {

constexpr DWORD kServerReadyBound = 30000;

// The fingerprint driver's parameters key, where the service mirrors
// option 256.
constexpr wchar_t kSsoKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WUDF\\Services\\TvkFPR\\Parameters";
constexpr wchar_t kSsoValue[] = L"Sso";

}  // namespace

ProcessResult RunFpctl(const std::wstring& arguments, const std::wstring& workingDirectory) {
    RunOptions options;
    options.separateErrors = true;
    options.workingDirectory = workingDirectory;
    // Never a console: fpctl must not wait for an answer nobody types.
    options.nullInput = true;
    return RunToEnd(ProgramCommandLine(L"fpctl.exe", arguments), options);
}

DWORD UnreachableExitCode() { return static_cast<DWORD>(fpctl::ExitCode::ServiceUnreachable); }

ProcessResult RunFpctlWhenServiceAnswers(const std::wstring& arguments) {
    ProcessResult result;
    WaitUntil(
        [&] {
            result = RunFpctl(arguments);
            return result.finished && result.exitCode != UnreachableExitCode();
        },
        kServerReadyBound);
    return result;
}

ConsoleServer::ConsoleServer() {
    if (!m_process.Start(ProgramCommandLine(L"fpservice.exe", L"-console"))) {
        return;
    }
    m_ready = WaitUntil(
        [this] {
            const ProcessResult probe = RunFpctl(L"option get 257");
            return !m_process.IsRunning() || (probe.finished && probe.exitCode != UnreachableExitCode());
        },
        kServerReadyBound) &&
              m_process.IsRunning();
}

SsoSetting::SsoSetting(std::optional<DWORD> value) : m_previous(Read()) { m_ready = Write(value); }

SsoSetting::~SsoSetting() { Write(m_previous); }

std::optional<DWORD> SsoSetting::Read() {
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSsoKey, kSsoValue, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &data,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return data;
}

bool SsoSetting::Write(std::optional<DWORD> value) {
    wil::unique_hkey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSsoKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    if (!value) {
        const LSTATUS status = RegDeleteValueW(key.get(), kSsoValue);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    const DWORD data = *value;
    return RegSetValueExW(key.get(), kSsoValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)) ==
           ERROR_SUCCESS;
}

std::wstring OwnAccountName() {
    wchar_t name[256];
    DWORD size = ARRAYSIZE(name);
    return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

}  // namespace fptest
