#include "ProcessFigures.h"

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <wil/resource.h>

namespace fptest {

namespace {

long ThreadCount(DWORD processId) {
    wil::unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    long count = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        count += entry.th32OwnerProcessID == processId;
    }
    return count;
}

// VmRSS of a Linux process, read through Wine's mapping of / on drive Z:.
long ResidentKb(long unixPid) {
    if (unixPid <= 0) {
        return -1;
    }
    const std::wstring path = L"Z:\\proc\\" + std::to_wstring(unixPid) + L"\\status";
    wil::unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return -1;
    }
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        text.append(buffer, read);
    }
    const size_t at = text.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(text.c_str() + at + 6);
}

// Handles of a process from the system's handle table: Wine's
// GetProcessHandleCount answers 0 for every process.
DWORD HandleCountFromSystemTable(DWORD processId) {
    constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
    std::vector<BYTE> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(SystemHandleInformation),
                                                         buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) {
            return 0;
        }
        const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
        DWORD count = 0;
        for (ULONG i = 0; i < table->Count; ++i) {
            count += table->Handle[i].OwnerPid == processId;
        }
        return count;
    }
    return 0;
}

}  // namespace

ProcessFigures MeasureProcess(HANDLE process, DWORD processId, long unixPid) {
    ProcessFigures figures;
    if (!GetProcessHandleCount(process, &figures.handles) || figures.handles == 0) {
        figures.handles = HandleCountFromSystemTable(processId);
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters))) {
        // The commit charge; Wine fills only PagefileUsage, which Windows
        // documents as the same figure.
        figures.privateBytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    }
    figures.threads = ThreadCount(processId);
    figures.residentKb = ResidentKb(unixPid);
    return figures;
}

DWORD FindProcessByName(const wchar_t* exeName) {
    wil::unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, exeName) == 0) {
            return entry.th32ProcessID;
        }
    }
    return 0;
}

}  // namespace fptest
