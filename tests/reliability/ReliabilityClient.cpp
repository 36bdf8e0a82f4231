#include "ReliabilityClient.h"

#include "ChildProcess.h"
#include "ClientBinding.h"

#include <sddl.h>

#include <wil/resource.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace reliability {

namespace {

// A failed call raises an RPC exception, which g++ cannot catch; a client
// process turns it into a message and its exit code, so a test sees it.
LONG WINAPI ReportRpcFailure(EXCEPTION_POINTERS* exception) {
    const DWORD status = exception->ExceptionRecord->ExceptionCode;
    wprintf(L"rpc failed status=0x%08lx\n", status);
    fflush(stdout);
    ExitProcess(status);
}

long Arg(int argc, wchar_t** argv, const wchar_t* name, long fallback) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (wcscmp(argv[i], name) == 0) {
            return wcstol(argv[i + 1], nullptr, 0);
        }
    }
    return fallback;
}

handle_t Bind() {
    handle_t binding = nullptr;
    BindToHsaKorRpc(false, &binding);
    return binding;
}

SENSOR_SESSION_HANDLE Open(handle_t binding) {
    SENSOR_SESSION_HANDLE session = nullptr;
    OpenSensorSession(binding, &session);
    return session;
}

std::wstring Hex(const unsigned char* bytes, LONG size) {
    std::wstring text;
    wchar_t pair[3];
    for (LONG i = 0; i < size; ++i) {
        swprintf(pair, 3, L"%02x", bytes[i]);
        text += pair;
    }
    return text.empty() ? L"-" : text;
}

// One pass over the unit procedures, printed on one line:
// "get257=V get256=V data=SIZE:HEX get257-after-set=V".
int RunSequence() {
    handle_t binding = Bind();
    SENSOR_SESSION_HANDLE session = Open(binding);
    if (session == nullptr) {
        wprintf(L"no session\n");
        return 2;
    }
    LONG option257 = 7, option256 = 9, size = 0, after = 7;
    unsigned char* data = nullptr;
    GetOption257(session, &option257);
    GetOption256(session, &option256);
    GetUnitData(session, &size, &data);
    const std::wstring bytes = data != nullptr ? Hex(data, size) : L"null";
    MIDL_user_free(data);
    SetOption257(session, 0x105);
    GetOption257(session, &after);
    std::vector<unsigned char> stranger = SidBlock(L"S-1-5-21-1-2-3-4242");
    DeleteTemplatesForSid(session, stranger.data(), 0);
    CloseSensorSession(&session);
    wprintf(L"get257=%ld get256=%ld data=%ld:%ls get257-after-set=%ld\n", option257, option256, size, bytes.c_str(),
            after);
    return 0;
}

// Option 256 read, written with 0x105 and read again:
// "get256=V get256-after-set=V".
int RunOption256() {
    handle_t binding = Bind();
    SENSOR_SESSION_HANDLE session = Open(binding);
    LONG before = 9, after = 9;
    GetOption256(session, &before);
    SetOption256(session, 0x105);
    GetOption256(session, &after);
    CloseSensorSession(&session);
    wprintf(L"get256=%ld get256-after-set=%ld\n", before, after);
    return 0;
}

// Both firmware settings, sent in with 5, twice (the second from the
// service's cache): "predesktop=V singletouch=V again=V,V".
int RunFirmware() {
    handle_t binding = Bind();
    SENSOR_SESSION_HANDLE session = Open(binding);
    LONG predesktop = 5, singleTouch = 5, predesktopAgain = 5, singleTouchAgain = 5;
    GetPredesktopAuthSetting(session, &predesktop);
    GetSingleTouchAuthSetting(session, &singleTouch);
    GetPredesktopAuthSetting(session, &predesktopAgain);
    GetSingleTouchAuthSetting(session, &singleTouchAgain);
    CloseSensorSession(&session);
    wprintf(L"predesktop=%ld singletouch=%ld again=%ld,%ld\n", predesktop, singleTouch, predesktopAgain,
            singleTouchAgain);
    return 0;
}

// One call of GetOption257, sent in with 7.
int RunSingleCall() {
    handle_t binding = Bind();
    SENSOR_SESSION_HANDLE session = Open(binding);
    wprintf(L"session\n");
    fflush(stdout);
    LONG value = 7;
    GetOption257(session, &value);
    CloseSensorSession(&session);
    wprintf(L"get257=%ld\n", value);
    return 0;
}

// Random SID blocks and option values over the whole 32-bit range on one
// session. Counts every out value outside what the procedure may return.
int RunFlood(unsigned long long seed, long count, long milliseconds) {
    handle_t binding = Bind();
    SENSOR_SESSION_HANDLE session = Open(binding);
    Random random(seed);
    long sids = 0, options = 0, outOfRange = 0;
    // A time budget as well as a count, so that a slow machine ends the
    // flood in bounded time; the caller reports how much was sent.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    for (long i = 0; i < count && GetTickCount64() < deadline; ++i) {
        unsigned char block[HSAKOR_SID_BLOCK_SIZE];
        for (unsigned char& byte : block) {
            byte = static_cast<unsigned char>(random.Next());
        }
        // Half of the blocks look like SIDs (revision 1) with every
        // sub-authority count of its byte in turn, so that every 512 blocks
        // put each header shape to the length checks, the 16 that fit the
        // block among them; the other half are random throughout.
        if (i % 2 == 0) {
            block[0] = 1;
            block[1] = static_cast<unsigned char>(i / 2);
        }
        DeleteTemplatesForSid(session, block, static_cast<LONG>(random.Next()));
        ++sids;
        if (i % 8 == 0) {
            const LONG value = static_cast<LONG>(random.Next());
            LONG read = static_cast<LONG>(random.Next());
            if (random.Below(2) == 0) {
                SetOption257(session, value);
                GetOption257(session, &read);
            } else {
                SetOption256(session, value);
                GetOption256(session, &read);
            }
            options += 2;
            outOfRange += read < 0 || read > 255;
        }
    }
    CloseSensorSession(&session);
    wprintf(L"calls=%ld sids=%ld options=%ld out-of-range=%ld\n", sids + options + 2, sids, options, outOfRange);
    return outOfRange == 0 ? 0 : 1;
}

// Opens, uses, closes and abandons sessions at random for a bounded time
// (and at most maxCalls calls); the sessions still open at the end are
// abandoned to the rundown by the process's exit.
int RunSoak(unsigned long long seed, long milliseconds, long maxCalls) {
    handle_t binding = Bind();
    Random random(seed);
    struct HeldSession {
        SENSOR_SESSION_HANDLE handle;
        bool used;
    };
    std::vector<HeldSession> open;
    long calls = 0, opened = 0, closed = 0, closedUsed = 0, outOfRange = 0;
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (GetTickCount64() < deadline && calls < maxCalls) {
        const unsigned long action = random.Below(10);
        if (open.empty() || (action == 0 && open.size() < 8)) {
            open.push_back({Open(binding), false});
            ++opened;
        } else if (action == 1) {
            const size_t which = random.Below(static_cast<unsigned long>(open.size()));
            closedUsed += open[which].used;
            CloseSensorSession(&open[which].handle);
            open.erase(open.begin() + which);
            ++closed;
        } else {
            HeldSession& session = open[random.Below(static_cast<unsigned long>(open.size()))];
            LONG value = 300;
            switch (action) {
            case 2: GetOption257(session.handle, &value); break;
            case 3: GetOption256(session.handle, &value); break;
            case 4: SetOption257(session.handle, static_cast<LONG>(random.Next())); value = 0; break;
            case 5: {
                LONG size = 0;
                unsigned char* data = nullptr;
                GetUnitData(session.handle, &size, &data);
                MIDL_user_free(data);
                value = size;
                break;
            }
            case 6: GetPredesktopAuthSetting(session.handle, &value); break;
            default: GetSingleTouchAuthSetting(session.handle, &value); break;
            }
            // Actions 2 to 5 go through the unit; the others (0 here when
            // eight sessions are open, 6 and up) only read the firmware cache.
            session.used = session.used || (action >= 2 && action <= 5);
            outOfRange += value < 0 || value > 255;
        }
        ++calls;
    }
    long abandonedUsed = 0;
    for (const HeldSession& session : open) {
        abandonedUsed += session.used;
    }
    wprintf(L"calls=%ld opened=%ld closed=%ld closed-used=%ld abandoned=%zu abandoned-used=%ld out-of-range=%ld\n",
            calls, opened, closed, closedUsed, open.size(), abandonedUsed, outOfRange);
    fflush(stdout);
    // Without a close: the run time runs the open sessions down.
    ExitProcess(outOfRange == 0 ? 0 : 1);
}

// Opens sessions, uses each once, says "held" and keeps them until the
// bound passes; the test ends the process before that.
int RunHold(long sessions, long milliseconds) {
    handle_t binding = Bind();
    for (long i = 0; i < sessions; ++i) {
        SENSOR_SESSION_HANDLE session = Open(binding);
        LONG value = 0;
        GetOption257(session, &value);
    }
    wprintf(L"held\n");
    fflush(stdout);
    Sleep(static_cast<DWORD>(milliseconds));
    ExitProcess(0);
}

}  // namespace

std::wstring RoleCommandLine(const std::wstring& role, const std::wstring& arguments) {
    const std::wstring command = fptest::Quoted(fptest::ThisProgramPath()) + L" " + role;
    return arguments.empty() ? command : command + L" " + arguments;
}

int RunClientRole(int argc, wchar_t** argv) {
    if (argc < 2) {
        return -1;
    }
    struct Role {
        const wchar_t* name;
        int (*run)(int argc, wchar_t** argv, unsigned long long seed);
    };
    static const Role kRoles[] = {
        {L"sequence", [](int, wchar_t**, unsigned long long) { return RunSequence(); }},
        {L"option256", [](int, wchar_t**, unsigned long long) { return RunOption256(); }},
        {L"firmware", [](int, wchar_t**, unsigned long long) { return RunFirmware(); }},
        {L"single-call", [](int, wchar_t**, unsigned long long) { return RunSingleCall(); }},
        {L"flood",
         [](int argc, wchar_t** argv, unsigned long long seed) {
             return RunFlood(seed, Arg(argc, argv, L"--count", 1000), Arg(argc, argv, L"--ms", 3600000));
         }},
        {L"soak",
         [](int argc, wchar_t** argv, unsigned long long seed) {
             return RunSoak(seed, Arg(argc, argv, L"--ms", 5000), Arg(argc, argv, L"--max-calls", 100000));
         }},
        {L"hold",
         [](int argc, wchar_t** argv, unsigned long long) {
             return RunHold(Arg(argc, argv, L"--sessions", 1), Arg(argc, argv, L"--ms", 60000));
         }},
    };
    const std::wstring role = argv[1];
    for (const Role& entry : kRoles) {
        if (role == entry.name) {
            SetUnhandledExceptionFilter(ReportRpcFailure);
            const unsigned long long seed = static_cast<unsigned long long>(Arg(argc, argv, L"--seed", 1));
            return entry.run(argc, argv, seed);
        }
    }
    return -1;
}

RawCaller::RawCaller() : RawRpcClient(Bind(), HsaKorRpc_v1_0_c_ifspec) {}

std::vector<unsigned char> RawCaller::OpenSession() {
    std::vector<unsigned char> reply;
    // Opnum 0: MIDL sends no bytes for the explicit handle_t.
    if (Call(0, {}, &reply) != RPC_S_OK || reply.size() != kWireContextSize) {
        reply.clear();
    }
    return reply;
}

void Put32(std::vector<unsigned char>& buffer, unsigned long value) {
    for (int i = 0; i < 4; ++i) {
        buffer.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

long Get32(const std::vector<unsigned char>& buffer, size_t offset) {
    unsigned long value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | buffer[offset + i];
    }
    return static_cast<long>(value);
}

std::vector<unsigned char> SidBlock(const wchar_t* text) {
    std::vector<unsigned char> block(HSAKOR_SID_BLOCK_SIZE, 0);
    wil::unique_hlocal sid;
    if (ConvertStringSidToSidW(text, reinterpret_cast<PSID*>(sid.put()))) {
        memcpy(block.data(), sid.get(), GetLengthSid(sid.get()));
    }
    return block;
}

std::vector<unsigned char> SidRequestBody(const wchar_t* account) {
    std::vector<unsigned char> body;
    Put32(body, HSAKOR_SID_BLOCK_SIZE);  // maximum count
    Put32(body, 0);                      // offset
    Put32(body, HSAKOR_SID_BLOCK_SIZE);  // actual count
    const std::vector<unsigned char> sid = SidBlock(account);
    body.insert(body.end(), sid.begin(), sid.end());
    Put32(body, 0);  // reserved
    return body;
}

}  // namespace reliability
