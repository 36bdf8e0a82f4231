// What the fpctl end-to-end tests share: fpctl.exe run to its end with its
// two output streams apart, fpservice.exe in console mode, and the
// fingerprint driver's Sso setting in the registry.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "ChildProcess.h"

namespace fptest {

// "fpctl.exe ARGUMENTS" from the build's folder; standard error apart.
ProcessResult RunFpctl(const std::wstring& arguments, const std::wstring& workingDirectory = L"");

// fpctl's exit code for "the service cannot be reached".
DWORD UnreachableExitCode();

// fpservice.exe -console, started on construction; Ready() once fpctl gets
// through to it. Terminated when it goes.
class ConsoleServer {
public:
    ConsoleServer();
    bool Ready() const { return m_ready; }
    std::string Output() const { return m_process.Output(); }
    bool IsRunning() const { return m_process.IsRunning(); }
    void Terminate() { m_process.Terminate(); }

private:
    ChildProcess m_process;
    bool m_ready = false;
};

// Polls fpctl with arguments until the service answers (any exit code but
// "unreachable"), within a bound; the last result.
ProcessResult RunFpctlWhenServiceAnswers(const std::wstring& arguments);

// The fingerprint driver's Sso value (64-bit view), set or absent for the
// life of the object; what was there before comes back afterwards.
class SsoSetting {
public:
    explicit SsoSetting(std::optional<DWORD> value);
    ~SsoSetting();
    SsoSetting(const SsoSetting&) = delete;
    SsoSetting& operator=(const SsoSetting&) = delete;
    bool Ready() const { return m_ready; }
    // The value now, or nothing when it is absent.
    static std::optional<DWORD> Read();

private:
    static bool Write(std::optional<DWORD> value);
    std::optional<DWORD> m_previous;
    bool m_ready = false;
};

// The name of the account this process runs as.
std::wstring OwnAccountName();

}  // namespace fptest
