#include "ReliabilitySupport.h"

#include <cstdio>
#include <map>
#include <sstream>

#include <wil/resource.h>

#include "ReliabilityClient.h"
#include "WinBioSimTesting.h"

namespace reliability {

void WriteSummary(const AreaSummary& s) {
    char line[512];
    snprintf(line, sizeof(line),
             "reliability %-16s calls=%lld faults-injected=%lld bad-inputs=%lld sessions-run-down=%lld lost=%s\n",
             s.area, s.calls, s.faultsInjected, s.badInputs, s.sessionsRunDown, s.lost.c_str());
    fputs(line, stdout);
    fflush(stdout);
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"FP_RELIABILITY_SUMMARY", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    // Appends in one write: tests of other programs may write at once.
    wil::unique_handle file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return;
    }
    DWORD written = 0;
    WriteFile(file.get(), line, static_cast<DWORD>(strlen(line)), &written, nullptr);
}

fptest::ProcessResult RunRole(const std::wstring& role, const std::wstring& arguments, DWORD timeoutMs) {
    return fptest::RunToEnd(RoleCommandLine(role, arguments), timeoutMs);
}

bool WaitUntilServing(DWORD timeoutMs) {
    return fptest::WaitUntil(
        [] {
            RawCaller caller;
            std::vector<unsigned char> session = caller.OpenSession();
            if (session.empty()) {
                return false;
            }
            std::vector<unsigned char> reply;
            return caller.Call(1, session, &reply) == RPC_S_OK;
        },
        timeoutMs);
}

bool ConsoleServer::Start() {
    return m_process.Start(fptest::ProgramCommandLine(L"fpservice.exe", L"-console")) && WaitUntilServing(30000) &&
           m_process.IsRunning();
}

std::string Token(const std::string& line, const std::string& key) {
    const std::string lead = " " + key + "=";
    const size_t start = line.find(lead);
    if (start == std::string::npos) {
        return {};
    }
    const size_t value = start + lead.size();
    return line.substr(value, line.find(' ', value) - value);
}

long long Number(const std::string& line, const std::string& key) {
    const std::string text = Token(line, key);
    return text.empty() ? -1 : strtoll(text.c_str(), nullptr, 0);
}

std::string LeftBehind(const std::vector<std::string>& journal, bool requireClosed) {
    // Per biometric session: open and not yet closed; locked and not yet
    // unlocked. A close that succeeds ends the session (the framework
    // releases a lock that its session still holds).
    std::map<std::string, bool> open, locked;
    const std::string success = winbiosim::HrToken(S_OK);
    auto succeeded = [](const std::string& line) {
        const long long hr = Number(line, "hr");
        return hr >= 0 && hr < 0x80000000LL;
    };
    for (const std::string& line : journal) {
        const std::string session = Token(line, "session");
        if (session.empty() || session == "0") {
            continue;
        }
        if (line.rfind("WinBioOpenSession ", 0) == 0 && succeeded(line)) {
            open[session] = true;
        } else if (line.rfind("WinBioCloseSession ", 0) == 0 && succeeded(line)) {
            open.erase(session);
            locked.erase(session);
        } else if (line.rfind("WinBioLockUnit ", 0) == 0 && succeeded(line)) {
            locked[session] = true;
        } else if (line.rfind("WinBioUnlockUnit ", 0) == 0 && succeeded(line)) {
            locked.erase(session);
        }
    }
    std::ostringstream left;
    for (const auto& entry : locked) {
        left << "unit still locked by session " << entry.first << "; ";
    }
    if (requireClosed) {
        for (const auto& entry : open) {
            left << "session " << entry.first << " never closed; ";
        }
    }
    return left.str();
}

}  // namespace reliability
