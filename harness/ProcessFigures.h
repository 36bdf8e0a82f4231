// What a process holds, seen from another process: handles, private bytes,
// threads and, under Wine, the resident set that Linux reports.
#pragma once

#include <windows.h>

namespace fptest {

struct ProcessFigures {
    DWORD handles = 0;
    SIZE_T privateBytes = 0;
    long threads = 0;
    // -1 when unknown (no Linux process id given, or not under Wine).
    long residentKb = -1;
};

// process needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ. unixPid is
// the process's id on the Linux host, 0 when unknown.
ProcessFigures MeasureProcess(HANDLE process, DWORD processId, long unixPid = 0);

// The first process whose executable has this name, 0 if none.
DWORD FindProcessByName(const wchar_t* exeName);

}  // namespace fptest
