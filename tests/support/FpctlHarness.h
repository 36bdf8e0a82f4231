// What the fpctl end-to-end tests share: fpctl.exe run to its end with its
// two output streams apart, and fpservice.exe in console mode.
#pragma once

#include <windows.h>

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
    // What it printed, after why it is not ready when it is not.
    std::string Output() const { return m_problem + m_process.Output(); }
    bool IsRunning() const { return m_process.IsRunning(); }
    void Terminate() { m_process.Terminate(); }

private:
    ChildProcess m_process;
    bool m_ready = false;
    std::string m_problem;
};

// Polls fpctl with arguments until the service answers (any exit code but
// "unreachable"), within a bound; the last result.
ProcessResult RunFpctlWhenServiceAnswers(const std::wstring& arguments);

// The name of the account this process runs as.
std::wstring OwnAccountName();

}  // namespace fptest
