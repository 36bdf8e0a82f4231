// fpbench_inproc: what our own code costs. Each manager routine of HsaKorRpc
// is called directly, in this process, on the default simulated unit: the
// procedure layer, ServiceLock, the session's bracket, the simulated unit
// and, for option 256, the registry. Each figure is set beside the median of
// a null RPC call to the null server, measured in the same run with the
// same pairing as the latency benchmark.
#include "BenchNullClient.h"
#include "BenchSupport.h"
#include "HsaKorRpc.h"
#include "SidBlockCall.h"
#include "ProcedureCall.h"
#include "SensorSession.h"
#include "ServiceLock.h"

#include <sddl.h>

#include <wil/resource.h>

#include <algorithm>
#include <cstring>
#include <vector>

using fpbench::NowUs;
using fpbench::Result;
using fpbench::Summarize;
using fpbench::Summary;

namespace {

struct Target {
    SENSOR_SESSION_HANDLE session = nullptr;
    SENSOR_SESSION_HANDLE spare = nullptr;
    unsigned char* data = nullptr;
    unsigned char sid[HSAKOR_SID_BLOCK_SIZE] = {};
    CSensorSession* unit = nullptr;
};

void OpenDirect(SENSOR_SESSION_HANDLE* session) {
#ifdef HSAKOR_RPC_IMPLICIT_OPEN_BINDING
    OpenSensorSession(session);
#else
    OpenSensorSession(nullptr, session);
#endif
}

struct RoutineCase {
    const char* name;
    void (*prepare)(Target&);
    void (*measured)(Target&);
    void (*finish)(Target&);
};

void Nothing(Target&) {}
void OpenSpare(Target& t) { OpenDirect(&t.spare); }
void CloseSpare(Target& t) { CloseSensorSession(&t.spare); }
void FreeData(Target& t) {
    MIDL_user_free(t.data);
    t.data = nullptr;
}

const RoutineCase kRoutines[] = {
    {"OpenSensorSession", Nothing, OpenSpare, CloseSpare},
    {"CloseSensorSession", OpenSpare, CloseSpare, Nothing},
    {"GetOption257", Nothing, [](Target& t) { LONG v = 0; GetOption257(t.session, &v); }, Nothing},
    {"SetOption257", Nothing, [](Target& t) { SetOption257(t.session, 3); }, Nothing},
    {"GetOption256", Nothing, [](Target& t) { LONG v = 0; GetOption256(t.session, &v); }, Nothing},
    {"SetOption256", Nothing, [](Target& t) { SetOption256(t.session, 0); }, Nothing},
    {"GetUnitData", Nothing, [](Target& t) { LONG size = 0; GetUnitData(t.session, &size, &t.data); }, FreeData},
    {"DeleteAllTemplates", Nothing, [](Target& t) { DeleteAllTemplates(t.session); }, Nothing},
    {"DeleteTemplatesForSid", Nothing, [](Target& t) { CallDeleteTemplatesForSid(t.session, t.sid, 0); }, Nothing},
    {"GetPredesktopAuthSetting", Nothing, [](Target& t) { LONG v = 0; GetPredesktopAuthSetting(t.session, &v); },
     Nothing},
    {"GetSingleTouchAuthSetting", Nothing, [](Target& t) { LONG v = 0; GetSingleTouchAuthSetting(t.session, &v); },
     Nothing},
    // The parts, for reading the figures above.
    {"part:ServiceLock", Nothing, [](Target&) { CProcedureCall call; }, Nothing},
    {"part:maintenance-bracket", Nothing,
     [](Target& t) {
         EnterCriticalSection(t.unit->Lock());
         t.unit->OpenUnitSession(true);
         t.unit->CloseUnitSession(true);
         LeaveCriticalSection(t.unit->Lock());
     },
     Nothing},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    fpbench::ExitOnRpcException();
    const long pairs = fpbench::ArgValue(argc, argv, L"--pairs", 2000);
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
    CSensorSession unit;
    unit.ChooseUnit();
    target.unit = &unit;

    std::vector<double> nullSamples;
    {
        const double nullStart = NowUs();
        fpbench::NullCall(null);
        const double start = NowUs();
        LONG value = 0;
        GetPredesktopAuthSetting(target.session, &value);
        const double end = NowUs();
        Result("inproc routine=first-firmware-query samples=1 median_us=%.3f p95_us=%.3f null_median_us=%.2f "
               "fraction=%.4f",
               end - start, end - start, start - nullStart, (end - start) / (start - nullStart));
    }
    constexpr size_t kCount = sizeof(kRoutines) / sizeof(kRoutines[0]);
    std::vector<std::vector<double>> samples(kCount);
    const long warmup = std::min<long>(100, pairs / 10);
    for (long round = -warmup; round < pairs; ++round) {
        for (size_t i = 0; i < kCount; ++i) {
            kRoutines[i].prepare(target);
            const double nullStart = NowUs();
            fpbench::NullCall(null);
            const double start = NowUs();
            kRoutines[i].measured(target);
            const double end = NowUs();
            kRoutines[i].finish(target);
            if (round >= 0) {
                nullSamples.push_back(start - nullStart);
                samples[i].push_back(end - start);
            }
        }
        if (round > 0 && round % 1000 == 0) {
            fpbench::Progress("in-process: %ld of %ld rounds", round, pairs);
        }
    }
    const Summary nullCall = Summarize(nullSamples);
    for (size_t i = 0; i < kCount; ++i) {
        const Summary routine = Summarize(samples[i]);
        Result("inproc routine=%s samples=%zu median_us=%.3f p95_us=%.3f null_median_us=%.2f fraction=%.4f",
               kRoutines[i].name, routine.count, routine.median, routine.p95, nullCall.median,
               routine.median / nullCall.median);
    }
    CloseSensorSession(&target.session);
    BenchNullClose(&null);
    return 0;
}
