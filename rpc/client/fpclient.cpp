// fpclient: a command-line client of HsaKorRpc, for trying the service by
// hand and for the end-to-end tests. It opens nothing by itself: the
// commands run in order on one session.
//
//   fpclient [-epmapper] COMMAND...
//     open | close | stayopen
//     get257 N | set257 N | get256 N | set256 N | data
//     delall | delsid SID [RESERVED]
//     predesktop N | singletouch N
//
// Each command prints one line. A call that fails in the run time ends the
// program with the RPC status as exit code.
#include "ClientBinding.h"
#include "HsaKorRpc.h"

#include <sddl.h>

#include <wil/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

handle_t s_binding = nullptr;
SENSOR_SESSION_HANDLE s_session = nullptr;

// The RPC run time reports a failed call by raising an exception, which C++
// cannot catch with mingw; the last-chance filter turns it into a message
// and an exit code.
LONG WINAPI ReportRpcFailure(EXCEPTION_POINTERS* exception) {
    const DWORD status = exception->ExceptionRecord->ExceptionCode;
    wprintf(L"rpc failed status=0x%08lx\n", status);
    fflush(stdout);
    ExitProcess(status);
}

bool ParseLong(const wchar_t* text, LONG* value) {
    wchar_t* end = nullptr;
    const long parsed = wcstol(text, &end, 0);
    if (end == text || *end != L'\0') {
        return false;
    }
    *value = parsed;
    return true;
}

void PrintHandle(const wchar_t* command) {
    wprintf(L"%ls handle=%ls\n", command, s_session != nullptr ? L"set" : L"null");
}

int Usage() {
    wprintf(L"usage: fpclient [-epmapper] COMMAND...\n"
            L"  open | close | stayopen\n"
            L"  get257 N | set257 N | get256 N | set256 N | data\n"
            L"  delall | delsid SID [RESERVED]\n"
            L"  predesktop N | singletouch N\n");
    return 1;
}

// The account SID in the leading bytes of the 68-byte block, zero padded.
bool SidBlockFromString(const wchar_t* text, unsigned char block[HSAKOR_SID_BLOCK_SIZE]) {
    wil::unique_hlocal sid;
    if (!ConvertStringSidToSidW(text, reinterpret_cast<PSID*>(sid.put()))) {
        return false;
    }
    // A valid SID has at most 15 sub-authorities: 68 bytes.
    memset(block, 0, HSAKOR_SID_BLOCK_SIZE);
    memcpy(block, sid.get(), GetLengthSid(sid.get()));
    return true;
}

using GetValueProcedure = void(__cdecl*)(SENSOR_SESSION_HANDLE, LONG*);
using SetValueProcedure = void(__cdecl*)(SENSOR_SESSION_HANDLE, LONG);

struct ValueCommand {
    const wchar_t* name;
    GetValueProcedure get;
    SetValueProcedure set;
};

const ValueCommand kValueCommands[] = {
    {L"get257", GetOption257, nullptr},
    {L"set257", nullptr, SetOption257},
    {L"get256", GetOption256, nullptr},
    {L"set256", nullptr, SetOption256},
    {L"predesktop", GetPredesktopAuthSetting, nullptr},
    {L"singletouch", GetSingleTouchAuthSetting, nullptr},
};

const ValueCommand* FindValueCommand(const wchar_t* name) {
    for (const ValueCommand& command : kValueCommands) {
        if (wcscmp(command.name, name) == 0) {
            return &command;
        }
    }
    return nullptr;
}

void PrintUnitData(LONG size, const unsigned char* data) {
    wprintf(L"data size=%ld ptr=%ls bytes=", size, data != nullptr ? L"set" : L"null");
    for (LONG i = 0; data != nullptr && i < size; ++i) {
        wprintf(L"%02x", data[i]);
    }
    wprintf(L"\n");
}

// Runs the commands from argv[first]; returns the exit code.
int RunCommands(int argc, wchar_t** argv, int first) {
    for (int i = first; i < argc; ++i) {
        const wchar_t* command = argv[i];
        const bool hasArgument = i + 1 < argc;
        LONG value = 0;
        if (wcscmp(command, L"open") == 0) {
            OpenHsaKorRpcSession(s_binding, &s_session);
            PrintHandle(command);
        } else if (wcscmp(command, L"close") == 0) {
            CloseSensorSession(&s_session);
            PrintHandle(command);
        } else if (wcscmp(command, L"stayopen") == 0) {
            // Leaves with the session open: the server runs it down.
            wprintf(L"stayopen\n");
            fflush(stdout);
            ExitProcess(0);
        } else if (const ValueCommand* valueCommand = FindValueCommand(command)) {
            if (!hasArgument || !ParseLong(argv[++i], &value)) {
                return Usage();
            }
            if (valueCommand->get != nullptr) {
                valueCommand->get(s_session, &value);
                wprintf(L"%ls value=%ld\n", command, value);
            } else {
                valueCommand->set(s_session, value);
                wprintf(L"%ls done\n", command);
            }
        } else if (wcscmp(command, L"data") == 0) {
            LONG size = 0;
            unsigned char* data = nullptr;
            GetUnitData(s_session, &size, &data);
            PrintUnitData(size, data);
            MIDL_user_free(data);
        } else if (wcscmp(command, L"delall") == 0) {
            DeleteAllTemplates(s_session);
            wprintf(L"delall done\n");
        } else if (wcscmp(command, L"delsid") == 0) {
            unsigned char block[HSAKOR_SID_BLOCK_SIZE];
            if (!hasArgument || !SidBlockFromString(argv[++i], block)) {
                return Usage();
            }
            LONG reserved = 0;
            if (i + 1 < argc && ParseLong(argv[i + 1], &reserved)) {
                ++i;
            }
            DeleteTemplatesForSid(s_session, block, reserved);
            wprintf(L"delsid done\n");
        } else {
            return Usage();
        }
        fflush(stdout);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    bool useEndpointMapper = false;
    if (argc > 1 && wcscmp(argv[1], L"-epmapper") == 0) {
        useEndpointMapper = true;
        ++first;
    }
    if (first >= argc) {
        return Usage();
    }
    SetUnhandledExceptionFilter(ReportRpcFailure);

    const RPC_STATUS status = BindToHsaKorRpc(useEndpointMapper, &s_binding);
    if (status != RPC_S_OK) {
        wprintf(L"binding failed status=0x%08lx\n", status);
        return static_cast<int>(status);
    }
    const int exitCode = RunCommands(argc, argv, first);
    RpcBindingFree(&s_binding);
    return exitCode;
}

void* __RPC_USER MIDL_user_allocate(SIZE_T size) {
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void __RPC_USER MIDL_user_free(void* block) {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}
