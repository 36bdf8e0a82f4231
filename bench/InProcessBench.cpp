// fpbench_inproc: what our own code costs. Each manager routine of HsaKorRpc
// is called directly, in this process, on the default simulated unit: the
// procedure layer, ServiceLock, the session's bracket, the simulated unit
// and, for option 256, the registry. Beside each routine the platform calls
// it has to make are timed alone (the biometric framework's bracket and
// controls, the registry's Sso value), so that routine minus platform is our
// own code; and a null RPC call to the null server, the yardstick. The three
// alternate, in rounds spread over the run.
#include "BenchNullClient.h"
#include "BenchSupport.h"
#include "CSLock.h"
#include "HsaKorRpc.h"
#include "ProcedureCall.h"
#include "SensorSession.h"
#include "ServiceLock.h"
#include "SsoSetting.h"
#include "StorageAdapterControls.h"

#include <sddl.h>

#include <wil/resource.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

using fpbench::NowUs;
using fpbench::Result;
using fpbench::RoundSamples;

namespace {

struct Target {
    SENSOR_SESSION_HANDLE session = nullptr;
    SENSOR_SESSION_HANDLE spare = nullptr;
    unsigned char* data = nullptr;
    unsigned char sid[HSAKOR_SID_BLOCK_SIZE] = {};
    // A session of the sensor layer made directly, and the unit it works
    // on. The bracket runs under a free critical section of the benchmark's
    // own: the session's lock is private, and entering and leaving a free
    // one costs the same.
    CSensorSession* unit = nullptr;
    wil::critical_section* unitLock = nullptr;
    WINBIO_UNIT_ID unitId = 0;
};

// The unit a session chooses: the first sensor of our manufacturer.
WINBIO_UNIT_ID OurUnit() {
    WINBIO_UNIT_SCHEMA* units = nullptr;
    SIZE_T count = 0;
    WINBIO_UNIT_ID id = 0;
    if (SUCCEEDED(WinBioEnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count)) && units != nullptr) {
        if (const SIZE_T served = ChooseServedUnit(units, count); served < count) {
            id = units[served].UnitId;
        }
    }
    if (units != nullptr) {
        WinBioFree(units);
    }
    return id;
}

void OpenDirect(SENSOR_SESSION_HANDLE* session) {
    OpenSensorSession(nullptr, session);
}

// --- the platform calls of each routine, made directly ---------------------

// The biometric session of one operation: maintenance ones lock the unit.
template <typename Work>
void Bracket(const Target& t, bool maintenance, Work work) {
    WINBIO_SESSION_HANDLE session = 0;
    if (WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                          maintenance ? WINBIO_FLAG_MAINTENANCE : WINBIO_FLAG_DEFAULT, nullptr, 0, nullptr,
                          &session) != S_OK) {
        return;
    }
    if (maintenance) {
        WinBioLockUnit(session, t.unitId);
    }
    work(session);
    if (maintenance) {
        WinBioUnlockUnit(session, t.unitId);
    }
    WinBioCloseSession(session);
}

void Control(const Target& t, WINBIO_SESSION_HANDLE session, ULONG code, BYTE* send, SIZE_T sendSize,
             BYTE* receive, SIZE_T receiveSize) {
    SIZE_T received = 0;
    ULONG status = 0;
    WinBioControlUnitPrivileged(session, t.unitId, WINBIO_COMPONENT_STORAGE, code, send, sendSize, receive,
                                receiveSize, &received, &status);
}

void GetOptionControl(const Target& t, WINBIO_SESSION_HANDLE session, ULONG selector) {
    BYTE send[UNIT_OPTION_GET_SEND_SIZE] = {};
    memcpy(send, &selector, sizeof(selector));
    BYTE receive[UNIT_OPTION_GET_RECEIVE_SIZE] = {1};
    Control(t, session, CTL_GET_UNIT_OPTION, send, sizeof(send), receive, sizeof(receive));
}

void SetOptionControl(const Target& t, WINBIO_SESSION_HANDLE session, ULONG selector, BYTE value) {
    BYTE send[UNIT_OPTION_SET_SEND_SIZE] = {};
    memcpy(send, &selector, sizeof(selector));
    send[4] = 1;
    send[UNIT_OPTION_SET_VALUE_OFFSET] = value;
    BYTE receive[UNIT_OPTION_SET_RECEIVE_SIZE] = {};
    Control(t, session, CTL_SET_UNIT_OPTION, send, sizeof(send), receive, sizeof(receive));
}

// The Sso value: opened, read (and written back) and closed, as every call
// of option 256 does.
void SsoValue(bool write) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSsoKeyPath, 0, KEY_READ | (write ? KEY_SET_VALUE : 0) | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS) {
        return;
    }
    DWORD data = 0;
    DWORD size = sizeof(data);
    RegQueryValueExW(key, kSsoValueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
    if (write) {
        RegSetValueExW(key, kSsoValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
    }
    RegCloseKey(key);
}

void DeleteTemplates(const Target& t, WINBIO_SESSION_HANDLE session, bool oneAccount) {
    WINBIO_IDENTITY identity = {};
    if (oneAccount) {
        identity.Type = WINBIO_ID_TYPE_SID;
        CopySid(sizeof(identity.Value.AccountSid.Data), identity.Value.AccountSid.Data,
                const_cast<unsigned char*>(t.sid));
        identity.Value.AccountSid.Size = GetLengthSid(const_cast<unsigned char*>(t.sid));
    } else {
        identity.Type = WINBIO_ID_TYPE_WILDCARD;
        identity.Value.Wildcard = WINBIO_IDENTITY_WILDCARD;
    }
    WinBioDeleteTemplate(session, t.unitId, &identity, WINBIO_SUBTYPE_ANY);
}

void EnumerateUnits(const Target&) {
    WINBIO_UNIT_SCHEMA* units = nullptr;
    SIZE_T count = 0;
    WinBioEnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count);
    if (units != nullptr) {
        WinBioFree(units);
    }
}

void NoPlatformCall(const Target&) {}

// --- the routines ----------------------------------------------------------

struct RoutineCase {
    const char* name;
    void (*prepare)(Target&);
    void (*measured)(Target&);
    void (*finish)(Target&);
    // The platform calls of measured, made directly.
    void (*platform)(const Target&);
};

void Nothing(Target&) {}
void OpenSpare(Target& t) { OpenDirect(&t.spare); }
void CloseSpare(Target& t) { CloseSensorSession(&t.spare); }
void FreeData(Target& t) {
    MIDL_user_free(t.data);
    t.data = nullptr;
}

const RoutineCase kRoutines[] = {
    {"OpenSensorSession", Nothing, OpenSpare, CloseSpare, EnumerateUnits},
    {"CloseSensorSession", OpenSpare, CloseSpare, Nothing, NoPlatformCall},
    {"GetOption257", Nothing, [](Target& t) { LONG v = 0; GetOption257(t.session, &v); }, Nothing,
     [](const Target& t) { Bracket(t, true, [&](WINBIO_SESSION_HANDLE s) { GetOptionControl(t, s, UNIT_OPTION_257); }); }},
    {"SetOption257", Nothing, [](Target& t) { SetOption257(t.session, 3); }, Nothing,
     [](const Target& t) { Bracket(t, true, [&](WINBIO_SESSION_HANDLE s) { SetOptionControl(t, s, UNIT_OPTION_257, 3); }); }},
    {"GetOption256", Nothing, [](Target& t) { LONG v = 0; GetOption256(t.session, &v); }, Nothing,
     [](const Target& t) {
         Bracket(t, true, [&](WINBIO_SESSION_HANDLE s) {
             GetOptionControl(t, s, UNIT_OPTION_256);
             SsoValue(false);
         });
     }},
    {"SetOption256", Nothing, [](Target& t) { SetOption256(t.session, 0); }, Nothing,
     [](const Target& t) {
         Bracket(t, true, [&](WINBIO_SESSION_HANDLE s) {
             SetOptionControl(t, s, UNIT_OPTION_256, 0);
             SsoValue(true);
         });
     }},
    {"GetUnitData", Nothing, [](Target& t) { LONG size = 0; GetUnitData(t.session, &size, &t.data); }, FreeData,
     [](const Target& t) {
         Bracket(t, true, [&](WINBIO_SESSION_HANDLE s) {
             BYTE send[UNIT_DATA_SEND_SIZE] = {1};
             ULONG length = 0;
             Control(t, s, CTL_GET_UNIT_DATA, send, sizeof(send), reinterpret_cast<BYTE*>(&length), sizeof(length));
             BYTE block[256] = {};
             Control(t, s, CTL_GET_UNIT_DATA, send, sizeof(send), block, std::min<ULONG>(length, sizeof(block)));
         });
     }},
    {"DeleteAllTemplates", Nothing, [](Target& t) { DeleteAllTemplates(t.session); }, Nothing,
     [](const Target& t) { Bracket(t, false, [&](WINBIO_SESSION_HANDLE s) { DeleteTemplates(t, s, false); }); }},
    {"DeleteTemplatesForSid", Nothing, [](Target& t) { DeleteTemplatesForSid(t.session, t.sid, 0); }, Nothing,
     [](const Target& t) { Bracket(t, false, [&](WINBIO_SESSION_HANDLE s) { DeleteTemplates(t, s, true); }); }},
    // The firmware settings: WMI once per process (measured apart), a kept
    // answer afterwards.
    {"GetPredesktopAuthSetting", Nothing, [](Target& t) { LONG v = 0; GetPredesktopAuthSetting(t.session, &v); },
     Nothing, NoPlatformCall},
    {"GetSingleTouchAuthSetting", Nothing, [](Target& t) { LONG v = 0; GetSingleTouchAuthSetting(t.session, &v); },
     Nothing, NoPlatformCall},
    // Parts, for reading the figures above.
    {"part:ServiceLock", Nothing, [](Target&) { CProcedureCall call; }, Nothing, NoPlatformCall},
    {"part:maintenance-bracket", Nothing,
     [](Target& t) {
         const CCSLock held(t.unitLock->get());
         t.unit->OpenUnitSession(true);
         t.unit->CloseUnitSession(true);
     },
     Nothing, [](const Target& t) { Bracket(t, true, [](WINBIO_SESSION_HANDLE) {}); }},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    fpbench::ExitOnRpcException();
    const long pairs = fpbench::ArgValue(argc, argv, L"--pairs", 2000);
    const long rounds = std::max(1L, fpbench::ArgValue(argc, argv, L"--rounds", 20));
    const long perRound = std::max(1L, pairs / rounds);
    // The result lines' kind, and the routines to measure (none named: all).
    const std::string kind = fpbench::Ascii(fpbench::ArgText(argc, argv, L"--kind", L"inproc"));
    const std::wstring only = fpbench::ArgText(argc, argv, L"--only", L"");
    wil::unique_rpc_binding nullBinding(fpbench::BindLocal(fpbench::kNullEndpoint));
    BENCH_NULL_HANDLE null = nullptr;
    fpbench::OpenNullContext(nullBinding.get(), &null);
    if (!InitializeServiceLock() || null == nullptr) {
        fprintf(stderr, "inproc: no ServiceLock or no null server\n");
        return 2;
    }
    Target target;
    PSID sid = nullptr;
    if (ConvertStringSidToSidW(L"S-1-5-21-3623811015-3361044348-30300820-1001", &sid)) {
        memcpy(target.sid, sid, std::min<size_t>(GetLengthSid(sid), sizeof(target.sid)));
        LocalFree(sid);
    }
    OpenDirect(&target.session);
    // Sessions held open while the routines are timed (--held N), for their
    // cost against the number of live sessions.
    const long heldCount = std::max(0L, fpbench::ArgValue(argc, argv, L"--held", 0));
    std::vector<SENSOR_SESSION_HANDLE> held(static_cast<size_t>(heldCount), nullptr);
    for (SENSOR_SESSION_HANDLE& session : held) {
        OpenDirect(&session);
    }
    CSensorSession unit;
    unit.ChooseUnit();
    wil::critical_section unitLock(1024);
    target.unit = &unit;
    target.unitLock = &unitLock;
    target.unitId = OurUnit();

    if (only.empty()) {
        const double nullStart = NowUs();
        fpbench::NullCall(null);
        const double start = NowUs();
        LONG value = 0;
        GetPredesktopAuthSetting(target.session, &value);
        const double end = NowUs();
        Result("%s routine=first-firmware-query samples=1 null_median_us=%.2f median_us=%.3f p95_us=%.3f "
               "platform_median_us=0",
               kind.c_str(), start - nullStart, end - start, end - start);
    }
    constexpr size_t kCount = sizeof(kRoutines) / sizeof(kRoutines[0]);
    std::vector<RoundSamples> nullSamples(kCount, RoundSamples(rounds)), samples(kCount, RoundSamples(rounds)),
        platformSamples(kCount, RoundSamples(rounds));
    const long warmup = std::min<long>(100, perRound);
    for (long round = -1; round < rounds; ++round) {
        for (long k = 0; k < (round < 0 ? warmup : perRound); ++k) {
            // Round robin, so that a shared machine's drift touches every
            // routine alike; the routine between its null call and its
            // platform calls, their order reversed every other time (as in
            // the latency benchmark).
            if (k % 2 != 0) {
                // Reversed, a routine's platform calls come first and follow
                // the null call of the routine before. Untimed, this one puts
                // a null call before the first routine of the pass too, so
                // that no routine's figures depend on its place in the list.
                fpbench::NullCall(null);
            }
            for (size_t i = 0; i < kCount; ++i) {
                const RoutineCase& routine = kRoutines[i];
                if (!fpbench::Listed(only, routine.name)) {
                    continue;
                }
                routine.prepare(target);
                const fpbench::Floor floor = fpbench::FloorOf(routine.name);
                const auto nullCall = [&] { return fpbench::TimeUs([&] { fpbench::FloorCall(null, floor); }); };
                const auto platform = [&] { return fpbench::TimeUs([&] { routine.platform(target); }); };
                const double firstUs = k % 2 == 0 ? nullCall() : platform();
                const double routineUs = fpbench::TimeUs([&] { routine.measured(target); });
                const double secondUs = k % 2 == 0 ? platform() : nullCall();
                routine.finish(target);
                if (round >= 0) {
                    nullSamples[i].Add(round, k % 2 == 0 ? firstUs : secondUs);
                    samples[i].Add(round, routineUs);
                    platformSamples[i].Add(round, k % 2 == 0 ? secondUs : firstUs);
                }
            }
        }
        if (round >= 0) {
            for (size_t i = 0; i < kCount; ++i) {
                if (!fpbench::Listed(only, kRoutines[i].name)) {
                    continue;
                }
                Result("%s-round routine=%s round=%ld samples=%zu held=%ld floor=%s null_median_us=%.2f "
                       "median_us=%.3f platform_median_us=%.3f",
                       kind.c_str(), kRoutines[i].name, round, samples[i].Round(round).count, heldCount,
                       fpbench::FloorName(fpbench::FloorOf(kRoutines[i].name)), nullSamples[i].Round(round).median,
                       samples[i].Round(round).median, platformSamples[i].Round(round).median);
            }
            fpbench::Progress("in-process: round %ld of %ld", round + 1, rounds);
        }
    }
    for (size_t i = 0; i < kCount; ++i) {
        if (!fpbench::Listed(only, kRoutines[i].name)) {
            continue;
        }
        const fpbench::Summary nullCall = nullSamples[i].All();
        const fpbench::Summary routine = samples[i].All();
        Result("%s routine=%s samples=%zu held=%ld floor=%s null_median_us=%.2f median_us=%.3f p95_us=%.3f "
               "platform_median_us=%.3f",
               kind.c_str(), kRoutines[i].name, routine.count, heldCount, fpbench::FloorName(fpbench::FloorOf(kRoutines[i].name)),
               nullCall.median, routine.median, routine.p95, platformSamples[i].All().median);
    }
    for (SENSOR_SESSION_HANDLE& session : held) {
        CloseSensorSession(&session);
    }
    CloseSensorSession(&target.session);
    BenchNullClose(&null);
    return 0;
}
