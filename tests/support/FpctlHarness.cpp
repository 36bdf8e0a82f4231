#include "FpctlHarness.h"

#include "FpctlTexts.h"

#include <wil/resource.h>

namespace fptest {
namespace {

constexpr DWORD kServerReadyBound = 30000;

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
        m_problem = "fpservice.exe -console could not be started: error " + std::to_string(GetLastError()) + "\n";
        return;
    }
    m_ready = WaitUntil(
        [this] {
            const ProcessResult probe = RunFpctl(L"option get 257");
            return !m_process.IsRunning() || (probe.finished && probe.exitCode != UnreachableExitCode());
        },
        kServerReadyBound) &&
              m_process.IsRunning();
    if (!m_ready) {
        m_problem = m_process.IsRunning() ? "fpctl never got through\n" : "fpservice.exe -console ended\n";
    }
}

std::wstring OwnAccountName() {
    wchar_t name[256];
    DWORD size = ARRAYSIZE(name);
    return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

}  // namespace fptest
