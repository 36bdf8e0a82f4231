// fpbench: the benchmarks that run against a live fpservice and the null
// server. Each role prints "result ..." lines (see BenchSupport.h):
//   latency    [--pairs N] [--rounds R] [--kind K] [--only A,B,...]
//                                             each procedure beside a null call
//   tail       [--samples N]                  where the slow round trips come from
//   servers    [--phase NAME]                 threads of fpservice and of the null server
//   throughput [--clients N] [--seconds S] [--server fpservice|null]
//                                             N client processes at once
//   growth     [--cycles A,B,...] [--abandon-processes P] [--abandon-sessions S] [--unix-pid PID]
//   held       [--held A,B,...] [--pairs N] [--rounds R] [--unix-pid PID]
//                                             a call and an open+close with sessions held open
//   startstop  [--repeat N]                   KorHsaService under the SCM
//   wait-ready                                until fpservice and the null server listen
//   sso-on / sso-off                          the driver's Sso setting for the run, and away again
// and two roles that the others start as child processes:
//   throughput-worker --event NAME --seconds S [--server fpservice|null]
//   abandon-worker --sessions N
#include "BenchNullClient.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "ProcessFigures.h"
#include "ClientBinding.h"
#include "HsaKorRpc.h"
#include "RpcConstants.h"
#include "ServiceName.h"
#include "SsoSetting.h"

#include <sddl.h>

#include <wil/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using fpbench::NowUs;
using fpbench::Progress;
using fpbench::Result;
using fpbench::Summarize;
using fpbench::Summary;

namespace {

constexpr DWORD kChildBoundMs = 600000;
constexpr DWORD kServerReadyBoundMs = 30000;

using unique_binding = wil::unique_rpc_binding;

// A session on fpservice, closed when it goes.
class Session {
public:
    explicit Session(handle_t binding) { OpenSensorSession(binding, &m_handle); }
    ~Session() {
        if (m_handle != nullptr) {
            CloseSensorSession(&m_handle);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    SENSOR_SESSION_HANDLE get() const { return m_handle; }

private:
    SENSOR_SESSION_HANDLE m_handle = nullptr;
};

unique_binding BindToService() {
    handle_t binding = nullptr;
    BindToHsaKorRpc(false, &binding);
    return unique_binding(binding);
}

// The account of the default simulated unit's first templates, padded to
// the 68 bytes of the wire.
std::vector<unsigned char> SidBlock(const wchar_t* text) {
    std::vector<unsigned char> block(HSAKOR_SID_BLOCK_SIZE, 0);
    PSID sid = nullptr;
    if (ConvertStringSidToSidW(text, &sid)) {
        memcpy(block.data(), sid, std::min<size_t>(GetLengthSid(sid), block.size()));
        LocalFree(sid);
    }
    return block;
}

// What a measured call works on.
struct Target {
    SENSOR_SESSION_HANDLE session = nullptr;
    BENCH_NULL_HANDLE null = nullptr;
    handle_t service = nullptr;
    SENSOR_SESSION_HANDLE spare = nullptr;
    unsigned char* data = nullptr;
    std::vector<unsigned char> sid;
};

struct ProcedureCase {
    const char* name;
    const char* opnum;
    void (*prepare)(Target&);  // not measured
    void (*measured)(Target&);
    void (*finish)(Target&);   // not measured
};

void Nothing(Target&) {}
void OpenSpare(Target& t) { OpenSensorSession(t.service, &t.spare); }
void CloseSpare(Target& t) {
    if (t.spare != nullptr) {
        CloseSensorSession(&t.spare);
    }
}
void FreeData(Target& t) {
    MIDL_user_free(t.data);
    t.data = nullptr;
}

const ProcedureCase kProcedures[] = {
    {"OpenSensorSession", "0", Nothing, OpenSpare, CloseSpare},
    {"CloseSensorSession", "1", OpenSpare, CloseSpare, Nothing},
    {"GetOption257", "2", Nothing, [](Target& t) { LONG v = 0; GetOption257(t.session, &v); }, Nothing},
    {"SetOption257", "3", Nothing, [](Target& t) { SetOption257(t.session, 3); }, Nothing},
    {"GetOption256", "4", Nothing, [](Target& t) { LONG v = 0; GetOption256(t.session, &v); }, Nothing},
    {"SetOption256", "5", Nothing, [](Target& t) { SetOption256(t.session, 0); }, Nothing},
    {"GetUnitData", "6", Nothing, [](Target& t) { LONG size = 0; GetUnitData(t.session, &size, &t.data); }, FreeData},
    {"DeleteAllTemplates", "7", Nothing, [](Target& t) { DeleteAllTemplates(t.session); }, Nothing},
    {"DeleteTemplatesForSid", "8", Nothing, [](Target& t) { DeleteTemplatesForSid(t.session, t.sid.data(), 0); },
     Nothing},
    {"GetPredesktopAuthSetting", "9", Nothing, [](Target& t) { LONG v = 0; GetPredesktopAuthSetting(t.session, &v); },
     Nothing},
    {"GetSingleTouchAuthSetting", "10", Nothing,
     [](Target& t) { LONG v = 0; GetSingleTouchAuthSetting(t.session, &v); }, Nothing},
    // The control: a null call measured beside a null call. Its ratio is what
    // the pairing itself does to a figure, apart from any server: 1 within
    // the noise when the order alternates as it should.
    {"control:null-after-null", "-", Nothing, [](Target& t) { fpbench::NullCall(t.null); }, Nothing},
    // A second control: the null server's call that sends nothing back,
    // beside the null call. Its ratio is what the shape of the reply alone
    // does, for the procedures without an out value.
    {"control:null-nothing-out", "-", Nothing, [](Target& t) { BenchNullSend(t.null, 0); }, Nothing},
};

// Binds to both servers; either may still be on its way up.
bool ConnectTargets(unique_binding& service, unique_binding& null, Target& target) {
    service = BindToService();
    null.reset(fpbench::BindLocal(fpbench::kNullEndpoint));
    if (!service || !null) {
        return false;
    }
    target.service = service.get();
    fpbench::OpenNullContext(null.get(), &target.null);
    OpenSensorSession(target.service, &target.session);
    return target.null != nullptr && target.session != nullptr;
}

// kind names the result lines ("latency", or another phase's); only, when
// not empty, the procedures to measure.
int RunLatency(long pairs, long rounds, const std::string& kind, const std::wstring& only) {
    unique_binding service, null;
    Target target;
    target.sid = SidBlock(L"S-1-5-21-3623811015-3361044348-30300820-1001");
    if (!ConnectTargets(service, null, target)) {
        fprintf(stderr, "latency: cannot reach fpservice and the null server\n");
        return 2;
    }
    // The first firmware query runs WMI once per process; it is measured
    // alone, beside the null call made right before it.
    if (only.empty()) {
        const double nullStart = NowUs();
        fpbench::NullCall(target.null);
        const double start = NowUs();
        LONG value = 0;
        GetPredesktopAuthSetting(target.session, &value);
        const double end = NowUs();
        Result("%s procedure=first-firmware-query opnum=9 pairs=1 null_median_us=%.2f null_p95_us=%.2f "
               "null_p99_us=%.2f median_us=%.2f p95_us=%.2f p99_us=%.2f",
               kind.c_str(), start - nullStart, start - nullStart, start - nullStart, end - start, end - start,
               end - start);
    }
    constexpr size_t kCount = sizeof(kProcedures) / sizeof(kProcedures[0]);
    std::vector<fpbench::RoundSamples> nullSamples(kCount, fpbench::RoundSamples(rounds)),
        samples(kCount, fpbench::RoundSamples(rounds));
    const long perRound = std::max(1L, pairs / rounds);
    const long warmup = std::min<long>(100, perRound);
    // Rounds one after the other over the whole run; inside a round, round
    // robin over the procedures, so that a shared machine's drift touches
    // every procedure alike. Each measured call is paired with a null call,
    // the null call first in one pair and second in the next: the second
    // call of a pair tends to be the faster one (see the control), and
    // alternating takes that out of the ratio. Round -1 warms up and is not
    // kept.
    for (long round = -1; round < rounds; ++round) {
        for (long k = 0; k < (round < 0 ? warmup : perRound); ++k) {
            for (size_t i = 0; i < kCount; ++i) {
                const ProcedureCase& procedure = kProcedures[i];
                if (!fpbench::Listed(only, procedure.name)) {
                    continue;
                }
                procedure.prepare(target);
                const fpbench::Floor floor = fpbench::FloorOf(procedure.name);
                double nullUs = 0, callUs = 0;
                if (k % 2 == 0) {
                    nullUs = fpbench::TimeUs([&] { fpbench::FloorCall(target.null, floor); });
                    callUs = fpbench::TimeUs([&] { procedure.measured(target); });
                } else {
                    callUs = fpbench::TimeUs([&] { procedure.measured(target); });
                    nullUs = fpbench::TimeUs([&] { fpbench::FloorCall(target.null, floor); });
                }
                procedure.finish(target);
                if (round >= 0) {
                    nullSamples[i].Add(round, nullUs);
                    samples[i].Add(round, callUs);
                }
            }
        }
        if (round >= 0) {
            for (size_t i = 0; i < kCount; ++i) {
                if (!fpbench::Listed(only, kProcedures[i].name)) {
                    continue;
                }
                Result("%s-round procedure=%s round=%ld pairs=%zu floor=%s null_median_us=%.2f median_us=%.2f",
                       kind.c_str(), kProcedures[i].name, round, samples[i].Round(round).count,
                       fpbench::FloorName(fpbench::FloorOf(kProcedures[i].name)), nullSamples[i].Round(round).median,
                       samples[i].Round(round).median);
            }
            Progress("latency: round %ld of %ld", round + 1, rounds);
        }
    }
    for (size_t i = 0; i < kCount; ++i) {
        if (!fpbench::Listed(only, kProcedures[i].name)) {
            continue;
        }
        const Summary nullCall = nullSamples[i].All();
        const Summary call = samples[i].All();
        Result("%s procedure=%s opnum=%s pairs=%zu floor=%s null_median_us=%.2f null_p95_us=%.2f "
               "null_p99_us=%.2f median_us=%.2f p95_us=%.2f p99_us=%.2f",
               kind.c_str(), kProcedures[i].name, kProcedures[i].opnum, call.count,
               fpbench::FloorName(fpbench::FloorOf(kProcedures[i].name)), nullCall.median, nullCall.p95, nullCall.p99,
               call.median, call.p95, call.p99);
    }
    CloseSensorSession(&target.session);
    BenchNullClose(&target.null);
    return 0;
}

// --- tail -----------------------------------------------------------------

// Where the slow round trips come from. Interleaved, one of each per step:
// a lone request to the wineserver (SetEvent on an event nobody waits for);
// a wake-up of another thread of this process and its answer (two events,
// each a wineserver request that makes Linux schedule the waiting thread);
// and the null RPC call, which under Wine is several of both across two
// processes.
struct PingPong {
    wil::unique_handle ping{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    wil::unique_handle pong{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    volatile LONG stop = 0;
};

DWORD WINAPI Answer(void* context) {
    auto* pair = static_cast<PingPong*>(context);
    while (WaitForSingleObject(pair->ping.get(), INFINITE) == WAIT_OBJECT_0 && !pair->stop) {
        SetEvent(pair->pong.get());
    }
    return 0;
}

int RunTail(long count) {
    unique_binding null(fpbench::BindLocal(fpbench::kNullEndpoint));
    BENCH_NULL_HANDLE context = nullptr;
    if (null) {
        fpbench::OpenNullContext(null.get(), &context);
    }
    PingPong pair;
    wil::unique_handle lone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    wil::unique_handle answerer(CreateThread(nullptr, 0, Answer, &pair, 0, nullptr));
    if (context == nullptr || !lone || !pair.ping || !pair.pong || !answerer) {
        fprintf(stderr, "tail: no null server or no events\n");
        return 2;
    }
    std::vector<double> request, wakeup, nullCall;
    for (long i = -count / 10; i < count; ++i) {
        const double t0 = NowUs();
        SetEvent(lone.get());
        const double t1 = NowUs();
        SetEvent(pair.ping.get());
        WaitForSingleObject(pair.pong.get(), INFINITE);
        const double t2 = NowUs();
        fpbench::NullCall(context);
        const double t3 = NowUs();
        if (i >= 0) {
            request.push_back(t1 - t0);
            wakeup.push_back(t2 - t1);
            nullCall.push_back(t3 - t2);
        }
    }
    pair.stop = 1;
    SetEvent(pair.ping.get());
    WaitForSingleObject(answerer.get(), kServerReadyBoundMs);
    const struct {
        const char* what;
        const std::vector<double>& samples;
    } rows[] = {{"wineserver-request", request}, {"thread-wakeup", wakeup}, {"null-call", nullCall}};
    for (const auto& row : rows) {
        const Summary s = Summarize(row.samples);
        const auto over = std::count_if(row.samples.begin(), row.samples.end(), [](double us) { return us > 2000; });
        Result("tail what=%s samples=%zu median_us=%.2f p95_us=%.2f p99_us=%.2f max_us=%.2f over_2ms=%ld", row.what,
               s.count, s.median, s.p95, s.p99, s.max, static_cast<long>(over));
    }
    BenchNullClose(&context);
    return 0;
}

// --- servers --------------------------------------------------------------

// The threads of both servers while this process is connected to each and
// has made a call: the null server is started like fpservice -console and
// holds as many at the start. phase names the moment in the run.
int RunServers(const std::string& phase) {
    unique_binding service, null;
    Target target;
    if (!ConnectTargets(service, null, target)) {
        fprintf(stderr, "servers: cannot reach fpservice and the null server\n");
        return 2;
    }
    fpbench::NullCall(target.null);
    LONG value = 0;
    GetOption257(target.session, &value);
    const struct {
        const char* key;
        const wchar_t* exe;
    } servers[] = {{"fpservice", L"fpservice.exe"}, {"null_server", L"fpbench_null_server.exe"}};
    long threads[2] = {-1, -1};
    for (size_t i = 0; i < 2; ++i) {
        const DWORD id = fptest::FindProcessByName(servers[i].exe);
        wil::unique_handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
        if (id != 0 && process) {
            threads[i] = fptest::MeasureProcess(process.get(), id).threads;
        }
    }
    Result("servers phase=%s fpservice_threads=%ld null_server_threads=%ld", phase.c_str(), threads[0], threads[1]);
    CloseSensorSession(&target.session);
    BenchNullClose(&target.null);
    return 0;
}

// --- throughput -----------------------------------------------------------

// One client's calls as fast as it can make them: GetOption257 on a session
// of fpservice, or the null call on the null server, the call of the same
// shape that does nothing.
class ThroughputClient {
public:
    explicit ThroughputClient(bool nullServer) : m_nullServer(nullServer) {
        if (m_nullServer) {
            m_binding.reset(fpbench::BindLocal(fpbench::kNullEndpoint));
            if (m_binding) {
                fpbench::OpenNullContext(m_binding.get(), &m_null);
            }
        } else {
            m_binding = BindToService();
            if (m_binding) {
                m_session = std::make_unique<Session>(m_binding.get());
            }
        }
    }
    ~ThroughputClient() {
        if (m_null != nullptr) {
            BenchNullClose(&m_null);
        }
    }
    ThroughputClient(const ThroughputClient&) = delete;
    ThroughputClient& operator=(const ThroughputClient&) = delete;

    bool Ready() const { return m_nullServer ? m_null != nullptr : m_session && m_session->get() != nullptr; }
    void Call() {
        if (m_nullServer) {
            fpbench::NullCall(m_null);
        } else {
            LONG value = 0;
            GetOption257(m_session->get(), &value);
        }
    }

private:
    bool m_nullServer;
    unique_binding m_binding;
    std::unique_ptr<Session> m_session;
    BENCH_NULL_HANDLE m_null = nullptr;
};

int RunThroughputWorker(const std::wstring& eventName, long seconds, bool nullServer) {
    ThroughputClient client(nullServer);
    wil::unique_handle start(OpenEventW(SYNCHRONIZE, FALSE, eventName.c_str()));
    if (!client.Ready() || !start) {
        fprintf(stderr, "throughput-worker: no session or no start event\n");
        return 2;
    }
    wprintf(L"ready\n");
    fflush(stdout);
    if (WaitForSingleObject(start.get(), kChildBoundMs) != WAIT_OBJECT_0) {
        return 2;
    }
    std::vector<double> waits;
    waits.reserve(1 << 16);
    // The performance counter is one clock for every process of the
    // machine, so the parent can put the workers' spans together.
    const double first = NowUs();
    const double end = first + seconds * 1e6;
    double now = first;
    while (now < end) {
        client.Call();
        const double after = NowUs();
        waits.push_back(after - now);
        now = after;
    }
    const Summary summary = Summarize(waits);
    wprintf(L"worker calls=%zu first_us=%.0f last_us=%.0f median_us=%.2f p95_us=%.2f max_us=%.2f\n", summary.count,
            first, now, summary.median, summary.p95, summary.max);
    return 0;
}

double Field(const std::string& text, const char* key) {
    const size_t at = text.find(std::string(" ") + key + "=");
    return at == std::string::npos ? -1 : atof(text.c_str() + at + strlen(key) + 2);
}

int RunThroughput(long clients, long seconds, bool nullServer) {
    const char* server = nullServer ? "null" : "fpservice";
    const std::wstring eventName = L"Local\\FpBenchThroughput-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(clients) + (nullServer ? L"-null" : L"");
    wil::unique_handle start(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    std::vector<std::unique_ptr<fptest::ChildProcess>> workers;
    for (long i = 0; i < clients; ++i) {
        workers.push_back(std::make_unique<fptest::ChildProcess>());
        if (!workers.back()->Start(fptest::ProgramCommandLine(
                L"fpbench.exe", L"throughput-worker --event " + eventName + L" --seconds " + std::to_wstring(seconds) +
                                    (nullServer ? L" --server null" : L"")))) {
            fprintf(stderr, "throughput: cannot start a worker\n");
            return 2;
        }
    }
    for (auto& worker : workers) {
        if (!worker->WaitForOutput("ready\n", kServerReadyBoundMs)) {
            fprintf(stderr, "throughput: a worker did not get ready: %s\n", worker->Output().c_str());
            return 2;
        }
    }
    Progress("throughput: %ld clients calling %s for %ld s", clients, server, seconds);
    SetEvent(start.get());
    double calls = 0, maxWait = 0, minClient = 1e300, maxClient = 0, worstMedian = 0;
    double first = 1e300, last = 0;
    for (auto& worker : workers) {
        if (!worker->WaitForExit(seconds * 1000 + kChildBoundMs) || worker->ExitCode() != 0) {
            fprintf(stderr, "throughput: a worker failed: %s\n", worker->Output().c_str());
            return 2;
        }
        const std::string output = worker->Output();
        const double workerCalls = Field(output, "calls");
        calls += workerCalls;
        first = std::min(first, Field(output, "first_us"));
        last = std::max(last, Field(output, "last_us"));
        maxWait = std::max(maxWait, Field(output, "max_us"));
        worstMedian = std::max(worstMedian, Field(output, "median_us"));
        minClient = std::min(minClient, workerCalls);
        maxClient = std::max(maxClient, workerCalls);
    }
    // The rate over the time measured, from the first worker's first call
    // to the last worker's last answer, not over the time asked for.
    const double measured = (last - first) / 1e6;
    Result("throughput server=%s clients=%ld seconds=%ld measured_s=%.3f calls=%.0f calls_per_s=%.1f max_wait_us=%.0f "
           "worst_client_median_us=%.2f min_client_calls=%.0f max_client_calls=%.0f fairness=%.3f",
           server, clients, seconds, measured, calls, measured > 0 ? calls / measured : 0.0, maxWait, worstMedian,
           minClient, maxClient, maxClient > 0 ? minClient / maxClient : 0.0);
    return 0;
}

// --- growth ---------------------------------------------------------------

void ReportSample(const char* phase, long count, const fptest::ProcessFigures& s) {
    Result("growth phase=%s count=%ld handles=%lu private_kb=%zu threads=%ld rss_kb=%ld", phase, count, s.handles,
           s.privateBytes / 1024, s.threads, s.residentKb);
}

void OpenUseClose(handle_t binding) {
    SENSOR_SESSION_HANDLE session = nullptr;
    OpenSensorSession(binding, &session);
    LONG value = 0;
    GetOption257(session, &value);
    LONG size = 0;
    unsigned char* data = nullptr;
    GetUnitData(session, &size, &data);
    MIDL_user_free(data);
    CloseSensorSession(&session);
}

int RunAbandonWorker(long sessions) {
    unique_binding service = BindToService();
    for (long i = 0; i < sessions; ++i) {
        SENSOR_SESSION_HANDLE session = nullptr;
        OpenSensorSession(service.get(), &session);
        LONG value = 0;
        GetOption257(session, &value);
        // Left open: the process's end hands it to the rundown.
    }
    wprintf(L"abandoned %ld\n", sessions);
    fflush(stdout);
    ExitProcess(0);
}

std::vector<long> ParseList(const std::wstring& text) {
    std::vector<long> values;
    std::wstringstream stream(text);
    std::wstring item;
    while (std::getline(stream, item, L',')) {
        values.push_back(wcstol(item.c_str(), nullptr, 10));
    }
    return values;
}

// Waits until two samples a second apart agree (the rundowns queued behind
// ServiceLock are done), at most 30 s.
fptest::ProcessFigures SettledSample(HANDLE process, DWORD processId, long unixPid) {
    fptest::ProcessFigures last = fptest::MeasureProcess(process, processId, unixPid);
    for (int i = 0; i < 30; ++i) {
        Sleep(1000);
        const fptest::ProcessFigures now = fptest::MeasureProcess(process, processId, unixPid);
        if (now.handles == last.handles && now.privateBytes == last.privateBytes && now.threads == last.threads) {
            return now;
        }
        last = now;
    }
    return last;
}

int RunGrowth(const std::vector<long>& checkpoints, long abandonProcesses, long abandonSessions, long unixPid) {
    const DWORD processId = fptest::FindProcessByName(L"fpservice.exe");
    wil::unique_handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    unique_binding service = BindToService();
    if (processId == 0 || !process || !service) {
        fprintf(stderr, "growth: fpservice.exe not found or not reachable\n");
        return 2;
    }
    // One cycle first, so that every library the service loads on first use
    // is in place before the baseline.
    OpenUseClose(service.get());
    long done = 0;
    for (long target : checkpoints) {
        for (; done < target; ++done) {
            OpenUseClose(service.get());
            if (done > 0 && done % 10000 == 0) {
                Progress("growth: %ld of %ld cycles", done, checkpoints.back());
            }
        }
        ReportSample("cycles", done, SettledSample(process.get(), processId, unixPid));
    }
    long abandoned = 0;
    for (long i = 0; i < abandonProcesses; ++i) {
        const fptest::ProcessResult worker = fptest::RunToEnd(
            fptest::ProgramCommandLine(L"fpbench.exe", L"abandon-worker --sessions " + std::to_wstring(abandonSessions)),
            kChildBoundMs);
        if (worker.exitCode != 0) {
            fprintf(stderr, "growth: an abandoning client failed: %s\n", worker.output.c_str());
            return 2;
        }
        abandoned += abandonSessions;
        Progress("growth: %ld sessions left to rundown", abandoned);
    }
    if (abandonProcesses > 0) {
        ReportSample("rundown", abandoned, SettledSample(process.get(), processId, unixPid));
    }
    // Still serving afterwards.
    OpenUseClose(service.get());
    return 0;
}

// --- cost against live sessions ------------------------------------------

// Sessions held open by this client on one server, closed when it goes.
class HeldHandles {
public:
    ~HeldHandles() { CloseAll(); }
    // Opens until count are held; the number held (fewer when an open failed).
    size_t OpenOnService(handle_t binding, long count) {
        while (static_cast<long>(m_sessions.size()) < count) {
            SENSOR_SESSION_HANDLE session = nullptr;
            OpenSensorSession(binding, &session);
            if (session == nullptr) {
                break;
            }
            m_sessions.push_back(session);
            Every(m_sessions.size(), count);
        }
        return m_sessions.size();
    }
    size_t OpenOnNullServer(handle_t binding, long count) {
        while (static_cast<long>(m_nulls.size()) < count) {
            BENCH_NULL_HANDLE context = nullptr;
            fpbench::OpenNullContext(binding, &context);
            if (context == nullptr) {
                break;
            }
            m_nulls.push_back(context);
            Every(m_nulls.size(), count);
        }
        return m_nulls.size();
    }
    void CloseAll() {
        for (SENSOR_SESSION_HANDLE& session : m_sessions) {
            CloseSensorSession(&session);
        }
        for (BENCH_NULL_HANDLE& context : m_nulls) {
            BenchNullClose(&context);
        }
        m_sessions.clear();
        m_nulls.clear();
    }

private:
    static void Every(size_t held, long count) {
        if (held % 10000 == 0) {
            Progress("live sessions: %zu of %ld open", held, count);
        }
    }
    std::vector<SENSOR_SESSION_HANDLE> m_sessions;
    std::vector<BENCH_NULL_HANDLE> m_nulls;
};

// With each count of handles held open by this client, first on fpservice
// (its sessions) and then on the null server (null contexts) instead: the
// round trip of GetOption257 and of an open and a close on fpservice, each
// beside the null call, in rounds; and fpservice's resident set before and
// after its sessions were opened. The null server runs none of our code: a
// rise that follows the held handles to whichever server holds them, the
// null call's when the null server holds them, is the RPC run time's.
int RunHeld(const std::vector<long>& counts, long pairs, long rounds, long unixPid) {
    unique_binding service, null;
    Target target;
    if (!ConnectTargets(service, null, target)) {
        fprintf(stderr, "held: cannot reach fpservice and the null server\n");
        return 2;
    }
    const DWORD processId = fptest::FindProcessByName(L"fpservice.exe");
    wil::unique_handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    const struct {
        const char* name;
        void (*measured)(Target&);
    } calls[] = {
        {"GetOption257", [](Target& t) { LONG v = 0; GetOption257(t.session, &v); }},
        {"open+close", [](Target& t) { OpenSpare(t); CloseSpare(t); }},
    };
    constexpr size_t kCalls = sizeof(calls) / sizeof(calls[0]);
    const long perRound = std::max(1L, pairs / rounds);
    for (long count : counts) {
        for (const char* holder : {"fpservice", "null"}) {
            HeldHandles held;
            const bool onService = strcmp(holder, "fpservice") == 0;
            const fptest::ProcessFigures before = fptest::MeasureProcess(process.get(), processId, unixPid);
            const size_t opened =
                onService ? held.OpenOnService(target.service, count) : held.OpenOnNullServer(null.get(), count);
            if (onService) {
                const fptest::ProcessFigures after = SettledSample(process.get(), processId, unixPid);
                Result("held-memory held=%zu rss_kb_before=%ld rss_kb_after=%ld private_kb_before=%zu "
                       "private_kb_after=%zu",
                       opened, before.residentKb, after.residentKb, before.privateBytes / 1024,
                       after.privateBytes / 1024);
            }
            std::vector<fpbench::RoundSamples> nullSamples(kCalls, fpbench::RoundSamples(rounds)),
                samples(kCalls, fpbench::RoundSamples(rounds));
            for (long round = -1; round < rounds; ++round) {
                for (long k = 0; k < (round < 0 ? std::min(20L, perRound) : perRound); ++k) {
                    for (size_t i = 0; i < kCalls; ++i) {
                        double nullUs = 0, callUs = 0;
                        const auto nullCall = [&] { return fpbench::TimeUs([&] { fpbench::NullCall(target.null); }); };
                        const auto call = [&] { return fpbench::TimeUs([&] { calls[i].measured(target); }); };
                        if (k % 2 == 0) {
                            nullUs = nullCall();
                            callUs = call();
                        } else {
                            callUs = call();
                            nullUs = nullCall();
                        }
                        if (round >= 0) {
                            nullSamples[i].Add(round, nullUs);
                            samples[i].Add(round, callUs);
                        }
                    }
                }
                for (size_t i = 0; round >= 0 && i < kCalls; ++i) {
                    Result("held-round held=%zu holder=%s procedure=%s round=%ld null_median_us=%.2f median_us=%.2f",
                           opened, holder, calls[i].name, round, nullSamples[i].Round(round).median,
                           samples[i].Round(round).median);
                }
            }
            for (size_t i = 0; i < kCalls; ++i) {
                Result("held held=%zu holder=%s procedure=%s pairs=%zu null_median_us=%.2f median_us=%.2f", opened,
                       holder, calls[i].name, samples[i].All().count, nullSamples[i].All().median,
                       samples[i].All().median);
            }
            Progress("live sessions: %zu held on %s measured", opened, holder);
        }
    }
    CloseSensorSession(&target.session);
    BenchNullClose(&target.null);
    return 0;
}

// --- start and stop -------------------------------------------------------

// Polls (1 ms) until the service reports state; the time it took in us, or
// -1 after the bound.
double WaitForState(SC_HANDLE service, DWORD state, double since) {
    const ULONGLONG deadline = GetTickCount64() + kServerReadyBoundMs;
    SERVICE_STATUS status{};
    while (GetTickCount64() < deadline) {
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) {
            return NowUs() - since;
        }
        Sleep(1);
    }
    return -1;
}

bool IsListening(handle_t binding) { return binding != nullptr && RpcMgmtIsServerListening(binding) == RPC_S_OK; }

double WaitForFirstSession(double since) {
    const ULONGLONG deadline = GetTickCount64() + kServerReadyBoundMs;
    while (GetTickCount64() < deadline) {
        unique_binding binding = BindToService();
        // A call to an endpoint nobody serves raises; RpcTryExcept is not
        // available to g++, so ask the run time whether it answers first.
        if (IsListening(binding.get())) {
            Session session(binding.get());
            if (session.get() != nullptr) {
                return NowUs() - since;
            }
        }
        Sleep(1);
    }
    return -1;
}

int RunWaitReady() {
    unique_binding service = BindToService();
    unique_binding null(fpbench::BindLocal(fpbench::kNullEndpoint));
    const ULONGLONG deadline = GetTickCount64() + kServerReadyBoundMs;
    while (GetTickCount64() < deadline) {
        if (IsListening(service.get()) && IsListening(null.get())) {
            return 0;
        }
        Sleep(50);
    }
    fprintf(stderr, "wait-ready: fpservice or the null server does not answer\n");
    return 2;
}

// The benchmarks read option 256 with the driver's Sso setting in place, so
// that its registry read is in the figures. sso-on creates it (0) where it
// is missing and says so; sso-off removes a value that sso-on created.
int RunSsoOn() {
    wil::unique_hkey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSsoKeyPath, 0, nullptr, 0, KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
        key.release();
        fprintf(stderr, "sso-on: cannot open the Sso key\n");
        return 2;
    }
    if (RegQueryValueExW(key.get(), kSsoValueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        wprintf(L"sso present\n");
        return 0;
    }
    const DWORD off = 0;
    if (RegSetValueExW(key.get(), kSsoValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof(off)) !=
        ERROR_SUCCESS) {
        return 2;
    }
    wprintf(L"sso created\n");
    return 0;
}

int RunSsoOff() {
    wil::unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSsoKeyPath, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS) {
        key.release();
        return 0;
    }
    RegDeleteValueW(key.get(), kSsoValueName);
    return 0;
}

int RunStartStop(long repeat) {
    const std::wstring install = fptest::ProgramCommandLine(L"fpservice.exe", L"-install");
    const std::wstring remove = fptest::ProgramCommandLine(L"fpservice.exe", L"-remove");
    fptest::RunToEnd(remove);
    if (fptest::RunToEnd(install).exitCode != 0) {
        fprintf(stderr, "startstop: -install failed\n");
        return 2;
    }
    wil::unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    wil::unique_schandle service(
        OpenServiceW(manager.get(), kServiceName, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        fprintf(stderr, "startstop: cannot open KorHsaService\n");
        return 2;
    }
    std::vector<double> running, serving, stopped, exited;
    for (long i = 0; i < repeat; ++i) {
        const double start = NowUs();
        if (!StartServiceW(service.get(), 0, nullptr)) {
            fprintf(stderr, "startstop: StartService failed w/err 0x%08lx\n", GetLastError());
            break;
        }
        running.push_back(WaitForState(service.get(), SERVICE_RUNNING, start) / 1000);
        serving.push_back(WaitForFirstSession(start) / 1000);
        SERVICE_STATUS_PROCESS process{};
        DWORD needed = 0;
        QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof(process),
                             &needed);
        wil::unique_handle processHandle(OpenProcess(SYNCHRONIZE, FALSE, process.dwProcessId));
        SERVICE_STATUS status{};
        const double stop = NowUs();
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        stopped.push_back(WaitForState(service.get(), SERVICE_STOPPED, stop) / 1000);
        if (processHandle) {
            WaitForSingleObject(processHandle.get(), kServerReadyBoundMs);
        }
        exited.push_back((NowUs() - stop) / 1000);
        Progress("startstop: %ld of %ld", i + 1, repeat);
    }
    service.reset();
    fptest::RunToEnd(remove);
    const struct {
        const char* what;
        const std::vector<double>& samples;
    } rows[] = {{"start-to-running", running},
                {"start-to-first-session", serving},
                {"stop-to-stopped", stopped},
                {"stop-to-process-exit", exited}};
    for (const auto& row : rows) {
        const Summary summary = Summarize(row.samples);
        Result("startstop phase=%s repeat=%zu median_ms=%.2f max_ms=%.2f", row.what, summary.count, summary.median,
               summary.max);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    fpbench::ExitOnRpcException();
    const std::wstring role = argc > 1 ? argv[1] : L"";
    using fpbench::ArgText;
    using fpbench::ArgValue;
    if (role == L"latency") {
        return RunLatency(ArgValue(argc, argv, L"--pairs", 2000), std::max(1L, ArgValue(argc, argv, L"--rounds", 20)),
                          fpbench::Ascii(ArgText(argc, argv, L"--kind", L"latency")),
                          ArgText(argc, argv, L"--only", L""));
    }
    if (role == L"tail") {
        return RunTail(ArgValue(argc, argv, L"--samples", 5000));
    }
    if (role == L"servers") {
        return RunServers(fpbench::Ascii(ArgText(argc, argv, L"--phase", L"now")));
    }
    if (role == L"throughput") {
        return RunThroughput(ArgValue(argc, argv, L"--clients", 1), ArgValue(argc, argv, L"--seconds", 5),
                             ArgText(argc, argv, L"--server", L"fpservice") == L"null");
    }
    if (role == L"throughput-worker") {
        return RunThroughputWorker(ArgText(argc, argv, L"--event", L""), ArgValue(argc, argv, L"--seconds", 5),
                                   ArgText(argc, argv, L"--server", L"fpservice") == L"null");
    }
    if (role == L"growth") {
        return RunGrowth(ParseList(ArgText(argc, argv, L"--cycles", L"0,10000,100000")),
                         ArgValue(argc, argv, L"--abandon-processes", 10),
                         ArgValue(argc, argv, L"--abandon-sessions", 1000), ArgValue(argc, argv, L"--unix-pid", 0));
    }
    if (role == L"held") {
        return RunHeld(ParseList(ArgText(argc, argv, L"--held", L"0,10000,100000")),
                       ArgValue(argc, argv, L"--pairs", 200), std::max(1L, ArgValue(argc, argv, L"--rounds", 10)),
                       ArgValue(argc, argv, L"--unix-pid", 0));
    }
    if (role == L"abandon-worker") {
        return RunAbandonWorker(ArgValue(argc, argv, L"--sessions", 1000));
    }
    if (role == L"sso-on") {
        return RunSsoOn();
    }
    if (role == L"sso-off") {
        return RunSsoOff();
    }
    if (role == L"wait-ready") {
        return RunWaitReady();
    }
    if (role == L"startstop") {
        return RunStartStop(ArgValue(argc, argv, L"--repeat", 5));
    }
    fprintf(stderr, "usage: fpbench latency|throughput|growth|startstop [options]\n");
    return 1;
}
