// The two firmware setting procedures called in-process, as the RPC run
// time calls them, against our stand-in for the firmware's WMI provider and
// against Wine's own WMI. The settings are learnt once per process, so each
// case runs in a child: this program re-run in the "firmware-calls" role,
// which makes the calls from fresh threads (as the run time's workers do)
// and prints each answer.
#include "HsaKorRpc.h"
#include "ServiceLock.h"

#include "ChildProcess.h"
#include "WmiSimTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using fptest::ProcessResult;
using fptest::Quoted;
using fptest::ThisProgramPath;
using wmisim::HrToken;
using wmisim::LineHas;
using wmisim::ScriptedProvider;

constexpr char kRoleFirmwareCalls[] = "firmware-calls";
// Which WMI the role's calls reach.
constexpr char kStandIn[] = "stand-in";
constexpr char kPlatformWmi[] = "platform-wmi";

// Wine's WMI may start the prefix's desktop process (explorer.exe), which
// inherits the role's output and keeps it open long after the role has
// ended; so the role ends its output with a line of its own, and the wait is
// for that line and the process, not for the end of the output.
constexpr char kRoleDone[] = "done\n";

struct FirmwareProcedure {
    const char* name;
    void(__cdecl* call)(SENSOR_SESSION_HANDLE, LONG*);
};
constexpr FirmwareProcedure kProcedures[] = {
    {"predesktop", GetPredesktopAuthSetting},
    {"singletouch", GetSingleTouchAuthSetting},
};

// True when the thread has not entered COM itself (it may share the
// process's multithreaded apartment that another thread keeps).
bool ThreadOutsideCom() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    const HRESULT hr = CoGetApartmentType(&type, &qualifier);
    return hr == CO_E_NOTINITIALIZED || (SUCCEEDED(hr) && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA);
}

// Between calls of the role: ServiceLock is retired, as when the service
// stops while calls still arrive.
constexpr char kShutdown[] = "shutdown";
// Before a procedure's name: the call comes from a thread that has entered a
// single-threaded apartment, where COM refuses the multithreaded one.
constexpr char kFromSta[] = "sta:";
// First of the calls: the role counts the object texts that COM's allocator
// handed out and got back, and prints the counts after the calls.
constexpr char kWatchTexts[] = "watch-texts";

// Not declared by mingw-w64; exported by oleaut32. Turns off the BSTR cache,
// so that SysFreeString gives every string back to COM's allocator at once.
extern "C" __declspec(dllimport) void WINAPI SetOaNoCache(void);

// What every object text holds (see Setting below), and no other string of
// the query does.
constexpr wchar_t kObjectTextMarker[] = L"CurrentSetting";

// A spy on COM's task allocator, which allocates every BSTR: the blocks
// handed out while it watches, and how many of those holding an object text
// went back.
class ObjectTextSpy : public IMallocSpy {
public:
    ObjectTextSpy() { InitializeCriticalSection(&m_lock); }

    size_t TextsFreed() {
        Locked lock(m_lock);
        return m_textsFreed;
    }
    size_t TextsKept() {
        Locked lock(m_lock);
        size_t kept = 0;
        for (const auto& block : m_live) {
            kept += HoldsObjectText(block.first, block.second) ? 1 : 0;
        }
        return kept;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IMallocSpy) {
            *object = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T request) override {
        s_pendingSize = request;
        return request;
    }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
        if (actual != nullptr) {
            Locked lock(m_lock);
            m_live[actual] = s_pendingSize;
        }
        return actual;
    }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL spied) override {
        if (spied && request != nullptr) {
            Locked lock(m_lock);
            const auto block = m_live.find(request);
            if (block != m_live.end()) {
                m_textsFreed += HoldsObjectText(block->first, block->second) ? 1 : 0;
                m_live.erase(block);
            }
        }
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL spied) override {
        if (spied && request != nullptr) {
            Locked lock(m_lock);
            m_live.erase(request);
        }
        s_pendingSize = size;
        *newRequest = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return PostAlloc(actual); }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    struct Locked {
        explicit Locked(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
        ~Locked() { LeaveCriticalSection(&m_section); }
        CRITICAL_SECTION& m_section;
    };

    static bool HoldsObjectText(const void* block, size_t size) {
        const std::wstring_view units(static_cast<const wchar_t*>(block), size / sizeof(wchar_t));
        return units.find(kObjectTextMarker) != std::wstring_view::npos;
    }

    static inline thread_local SIZE_T s_pendingSize = 0;
    CRITICAL_SECTION m_lock;
    std::map<void*, SIZE_T> m_live;
    size_t m_textsFreed = 0;
};

// True when the thread is still in the single-threaded apartment it entered.
bool ThreadInSta() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

// The role: "firmware-calls <stand-in|platform-wmi> [watch-texts]
// <[sta:]procedure|shutdown>...". Prints "<procedure>=<value>" per call; a
// value the client sent (5) that comes back unchanged would show.
int RunFirmwareCalls(int argc, char** argv) {
    const bool standIn = std::strcmp(argv[2], kStandIn) == 0;
    wmisim::InProcessLocator* locator = nullptr;
    if (standIn) {
        locator = new wmisim::InProcessLocator();
        if (!locator->Ready()) {
            printf("stand-in not registered\n");
            return 2;
        }
    }
    if (!InitializeServiceLock()) {
        return 3;
    }
    int first = 3;
    ObjectTextSpy* spy = nullptr;
    if (argc > first && std::strcmp(argv[first], kWatchTexts) == 0) {
        ++first;
        SetOaNoCache();
        spy = new ObjectTextSpy();
        if (FAILED(CoRegisterMallocSpy(spy))) {
            printf("spy not registered\n");
            return 5;
        }
    }
    for (int i = first; i < argc; ++i) {
        if (std::strcmp(argv[i], kShutdown) == 0) {
            RetireServiceLock();
            continue;
        }
        const char* name = argv[i];
        const bool fromSta = std::strncmp(name, kFromSta, std::strlen(kFromSta)) == 0;
        name += fromSta ? std::strlen(kFromSta) : 0;
        const FirmwareProcedure* procedure = nullptr;
        for (const FirmwareProcedure& known : kProcedures) {
            procedure = std::strcmp(name, known.name) == 0 ? &known : procedure;
        }
        if (!procedure) {
            return 4;
        }
        LONG value = 5;
        bool comLeft = false;
        bool staLeft = false;
        // A session handle that names nothing: these procedures do not
        // consult it.
        std::thread worker([&] {
            const bool inSta = fromSta && SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
            procedure->call(reinterpret_cast<SENSOR_SESSION_HANDLE>(0x1234), &value);
            if (fromSta) {
                staLeft = !inSta || !ThreadInSta();
                if (inSta) {
                    CoUninitialize();
                }
            } else {
                comLeft = !ThreadOutsideCom();
            }
        });
        worker.join();
        printf("%s=%ld\n", procedure->name, static_cast<long>(value));
        if (comLeft) {
            printf("COM left initialised on the calling thread\n");
        }
        if (staLeft) {
            printf("the calling thread's apartment was left\n");
        }
    }
    if (spy != nullptr) {
        printf("object texts freed=%zu kept=%zu\n", spy->TextsFreed(), spy->TextsKept());
    }
    RetireServiceLock();
    delete locator;
    printf("%s", kRoleDone);
    fflush(stdout);
    return 0;
}

ProcessResult RunCalls(const char* wmi, const std::string& calls) {
    ProcessResult result;
    fptest::ChildProcess child;
    if (!child.Start(Quoted(ThisProgramPath()) + L" " + fpsim::Widen(kRoleFirmwareCalls) + L" " +
                     fpsim::Widen(wmi) + L" " + fpsim::Widen(calls))) {
        return result;
    }
    result.finished = child.WaitForOutput(kRoleDone) &&
                      fptest::WaitUntil([&child] { return !child.IsRunning(); }, fptest::ChildProcess::kDefaultBound);
    result.exitCode = child.ExitCode();
    result.output = child.Output();
    const size_t done = result.output.rfind(kRoleDone);
    if (result.finished && done != std::string::npos) {
        result.output.erase(done);
    }
    return result;
}

// The answers of "singletouch predesktop singletouch predesktop".
std::string Answers(int predesktop, int singleTouch) {
    const std::string p = std::to_string(predesktop), s = std::to_string(singleTouch);
    return "singletouch=" + s + "\npredesktop=" + p + "\nsingletouch=" + s + "\npredesktop=" + p + "\n";
}
constexpr char kCalls[] = "singletouch predesktop singletouch predesktop";

std::string Instance(const std::string& text) {
    return "instance \"" + text + "\"\n";
}

// What the firmware's provider publishes, as texts in the layout of an
// object's text: a setting name, a comma and its value.
std::string Setting(const std::string& nameAndValue) {
    return Instance("instance of Tarvik_BiosSetting\\n{\\n\\tActive = 1;\\n\\tCurrentSetting = \\\"" + nameAndValue +
                    "\\\";\\n\\tInstanceName = \\\"ACPI\\\\\\\\PNP0C14\\\\\\\\0_0\\\";\\n};\\n");
}
const std::string kPredesktopOff = Setting("FingerprintPredesktopAuthentication,Disable");
const std::string kSingleTouchOff = Setting("FingerprintSingleTouchAuthentication,Disable");

// The journal names of the steps, in the order the query takes them.
constexpr const char* kStepLines[] = {
    "IClassFactory::CreateInstance", "IWbemLocator::ConnectServer", "IClientSecurity::SetBlanket",
    "IWbemServices::ExecQuery",      "IEnumWbemClassObject::Next",  "IWbemClassObject::GetObjectText",
};

struct FirmwareCase {
    const char* name;
    std::string script;
    int predesktop;
    int singleTouch;
    // Steps made, in kStepLines order; every step past the last one listed
    // is never made.
    std::vector<size_t> stepCalls;
};

void PrintTo(const FirmwareCase& c, std::ostream* os) {
    *os << c.name;
}

class FirmwareSettingsTest : public ::testing::TestWithParam<FirmwareCase> {
protected:
    void SetUp() override { ASSERT_TRUE(m_provider.Ready()); }

    // Every object the stand-in handed out was released.
    void ExpectEverythingReleased() const {
        for (const std::string& line : m_provider.Journal()) {
            for (const char* kind : {"locator", "services", "enumerator"}) {
                if (LineHas(line, {std::string("object=") + kind})) {
                    EXPECT_EQ(m_provider.Count({"WmiSimRelease", std::string("object=") + kind}), 1u) << kind;
                }
            }
        }
        size_t delivered = 0;
        for (const std::string& line : m_provider.Find({"IEnumWbemClassObject::Next"})) {
            delivered += LineHas(line, {"returned=1"}) ? 1 : 0;
        }
        size_t instancesReleased = 0;
        for (const std::string& line : m_provider.Find({"WmiSimRelease"})) {
            instancesReleased += line.find("object=instance") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(instancesReleased, delivered);
    }

    ScriptedProvider m_provider;
};

TEST_P(FirmwareSettingsTest, FirstCallQueriesAndEveryLaterCallAnswersFromTheCache) {
    const FirmwareCase& c = GetParam();
    ASSERT_TRUE(m_provider.SetScript(c.script));
    const ProcessResult result = RunCalls(kStandIn, kCalls);
    ASSERT_TRUE(result.finished);
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output, Answers(c.predesktop, c.singleTouch));

    // One query for four calls, and nothing else.
    for (size_t step = 0; step < std::size(kStepLines); ++step) {
        const size_t expected = step < c.stepCalls.size() ? c.stepCalls[step] : 0;
        EXPECT_EQ(m_provider.Count({kStepLines[step]}), expected) << kStepLines[step];
    }
    ExpectEverythingReleased();
}

const std::string kFailEveryInstanceText = "result GetObjectText E_FAIL\n";

INSTANTIATE_TEST_SUITE_P(
    Scripts, FirmwareSettingsTest,
    ::testing::Values(
        FirmwareCase{"NothingPublished", "", 1, 1, {1, 1, 1, 1, 1}},
        FirmwareCase{"PredesktopDisabled", kPredesktopOff, 0, 1, {1, 1, 1, 1, 2, 1}},
        FirmwareCase{"SingleTouchDisabled", kSingleTouchOff, 1, 0, {1, 1, 1, 1, 2, 1}},
        FirmwareCase{"BothInOneText",
                     Instance("FingerprintSingleTouchAuthentication,Disable;"
                              "FingerprintPredesktopAuthentication,Disable"),
                     0, 0, {1, 1, 1, 1, 2, 1}},
        FirmwareCase{"BothInTwoTexts", kSingleTouchOff + Setting("SecureBoot,Enable") + kPredesktopOff, 0, 0,
                     {1, 1, 1, 1, 4, 3}},
        FirmwareCase{"EnabledValues",
                     Setting("FingerprintPredesktopAuthentication,Enable") +
                         Setting("FingerprintSingleTouchAuthentication,Enable"),
                     1, 1, {1, 1, 1, 1, 3, 2}},
        FirmwareCase{"DisableInOtherLetterCase",
                     Setting("FingerprintPredesktopAuthentication,disable") +
                         Setting("FingerprintSingleTouchAuthentication,DISABLE"),
                     1, 1, {1, 1, 1, 1, 3, 2}},
        FirmwareCase{"NameInOtherLetterCase",
                     Setting("fingerprintpredesktopauthentication,Disable") +
                         Setting("FINGERPRINTSINGLETOUCHAUTHENTICATION,Disable"),
                     1, 1, {1, 1, 1, 1, 3, 2}},
        FirmwareCase{"BlankBeforeValue", Setting("FingerprintPredesktopAuthentication, Disable"), 1, 1,
                     {1, 1, 1, 1, 2, 1}},
        FirmwareCase{"LaterEnableKeepsClearedSetting",
                     kPredesktopOff + Setting("FingerprintPredesktopAuthentication,Enable"), 0, 1,
                     {1, 1, 1, 1, 3, 2}},
        FirmwareCase{"CoCreateInstanceFails", "result CoCreateInstance REGDB_E_CLASSNOTREG\n" + kPredesktopOff, 1,
                     1, {1}},
        FirmwareCase{"ConnectServerFails", "result ConnectServer WBEM_E_INVALID_NAMESPACE\n" + kPredesktopOff, 1, 1,
                     {1, 1}},
        FirmwareCase{"CoSetProxyBlanketFails", "result CoSetProxyBlanket E_ACCESSDENIED\n" + kPredesktopOff, 1, 1,
                     {1, 1, 1}},
        FirmwareCase{"ExecQueryFails", "result ExecQuery WBEM_E_INVALID_CLASS\n" + kPredesktopOff, 1, 1,
                     {1, 1, 1, 1}},
        FirmwareCase{"NextFails", "result Next WBEM_E_TRANSPORT_FAILURE\n" + kPredesktopOff + kSingleTouchOff, 1, 1,
                     {1, 1, 1, 1, 1}},
        FirmwareCase{"GetObjectTextFails", kFailEveryInstanceText + kPredesktopOff + kSingleTouchOff, 1, 1,
                     {1, 1, 1, 1, 3, 2}},
        FirmwareCase{"TextlessObjectIsSkipped",
                     "result GetObjectText E_FAIL call=1\n" + kPredesktopOff + kSingleTouchOff, 1, 0,
                     {1, 1, 1, 1, 3, 2}},
        FirmwareCase{"NextFailsAfterFirstInstance",
                     "result Next WBEM_E_FAILED from=2\n" + kSingleTouchOff + kPredesktopOff, 1, 0,
                     {1, 1, 1, 1, 2, 1}}),
    [](const ::testing::TestParamInfo<FirmwareCase>& info) { return std::string(info.param.name); });

// Literals from the public documentation of WMI and COM security: the
// connection's flag WBEM_FLAG_CONNECT_USE_MAX_WAIT (0x80), the blanket
// RPC_C_AUTHN_WINNT (10), RPC_C_AUTHZ_NONE (0), RPC_C_AUTHN_LEVEL_CALL (3),
// RPC_C_IMP_LEVEL_IMPERSONATE (3), EOAC_NONE (0), the query's flags
// WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY (0x20 | 0x10),
// WBEM_INFINITE (0xFFFFFFFF), IID_IWbemLocator.
TEST(FirmwareQueryArguments, AsWmiDocumentsThem) {
    ScriptedProvider provider;
    ASSERT_TRUE(provider.Ready());
    ASSERT_TRUE(provider.SetScript(kPredesktopOff));
    const ProcessResult result = RunCalls(kStandIn, "predesktop");
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output, "predesktop=0\n");

    const struct {
        const char* line;
        wmisim::Tokens arguments;
        size_t calls;  // all of them with these arguments
    } kExpected[] = {
        // The calling thread entered the multithreaded apartment itself.
        {"IClassFactory::CreateInstance",
         {"apartment=mta", "outer=null", "iid={DC12A687-737F-11CF-884D-00AA004B2E24}"},
         1},
        {"IWbemLocator::ConnectServer",
         {"namespace=ROOT\\WMI", "namespacebstr=yes", "user=null", "password=null", "locale=null", "flags=0x80",
          "authority=null", "context=null"}, 1},
        {"IClientSecurity::SetBlanket",
         {"proxy=services", "authn=10", "authz=0", "principal=null", "level=3", "impersonation=3", "identity=null",
          "capabilities=0x0"}, 1},
        {"IWbemServices::ExecQuery",
         {"language=WQL", "languagebstr=yes", "query=SELECT%20*%20FROM%20Tarvik_BiosSetting", "querybstr=yes",
          "flags=0x30", "context=null"}, 1},
        // One instance, then the end of the result.
        {"IEnumWbemClassObject::Next", {"timeout=0xffffffff", "count=1"}, 2},
        {"IWbemClassObject::GetObjectText", {"flags=0x0"}, 1},
    };
    for (const auto& expected : kExpected) {
        wmisim::Tokens tokens = expected.arguments;
        tokens.push_back(expected.line);
        EXPECT_EQ(provider.Count(tokens), expected.calls) << expected.line;
        EXPECT_EQ(provider.Count({expected.line}), expected.calls) << expected.line;
    }
    // The namespace's services object took the blanket before the query.
    const std::vector<std::string> journal = provider.Journal();
    size_t blanket = journal.size(), query = journal.size();
    for (size_t i = 0; i < journal.size(); ++i) {
        blanket = LineHas(journal[i], {"IClientSecurity::SetBlanket"}) ? i : blanket;
        query = LineHas(journal[i], {"IWbemServices::ExecQuery"}) ? i : query;
    }
    EXPECT_LT(blanket, query);
}

// Wine's own WMI has no Tarvik_BiosSetting class: its query succeeds and
// yields nothing, so both settings are 1.
TEST(FirmwareSettingsOnPlatformWmi, ClassMissingGivesBothSettingsOne) {
    ScriptedProvider provider;
    ASSERT_TRUE(provider.Ready());
    ASSERT_TRUE(provider.SetScript(kPredesktopOff + kSingleTouchOff));
    const ProcessResult result = RunCalls(kPlatformWmi, kCalls);
    ASSERT_TRUE(result.finished) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output, Answers(1, 1));
    // The stand-in was not involved.
    EXPECT_TRUE(provider.Journal().empty());
}

// A call turned away from ServiceLock while the service stops queries
// nothing and answers what the process has learnt: a cleared setting stays
// cleared, and before any query both read 1.
struct ShutdownCase {
    const char* name;
    const char* calls;
    const char* answers;
    size_t queries;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) {
    *os << c.name;
}

class FirmwareSettingsAtShutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(FirmwareSettingsAtShutdown, AnswerFromWhatIsKnown) {
    ScriptedProvider provider;
    ASSERT_TRUE(provider.Ready());
    ASSERT_TRUE(provider.SetScript(kPredesktopOff));
    const ProcessResult result = RunCalls(kStandIn, GetParam().calls);
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output, GetParam().answers);
    EXPECT_EQ(provider.Count({"IClassFactory::CreateInstance"}), GetParam().queries);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FirmwareSettingsAtShutdown,
    ::testing::Values(ShutdownCase{"AfterTheQuery", "predesktop shutdown predesktop singletouch",
                                   "predesktop=0\npredesktop=0\nsingletouch=1\n", 1},
                      ShutdownCase{"BeforeAnyQuery", "shutdown predesktop singletouch",
                                   "predesktop=1\nsingletouch=1\n", 0}),
    [](const ::testing::TestParamInfo<ShutdownCase>& info) { return std::string(info.param.name); });

// COM refuses the multithreaded apartment on a thread that is in a
// single-threaded one: the query does nothing, the thread keeps its
// apartment, and the cache is settled all the same, so no later call
// queries, whatever apartment it comes from.
TEST(FirmwareSettingsWithoutCom, FailedInitialisationSettlesTheCache) {
    ScriptedProvider provider;
    ASSERT_TRUE(provider.Ready());
    ASSERT_TRUE(provider.SetScript(kPredesktopOff + kSingleTouchOff));
    const ProcessResult result = RunCalls(kStandIn, "sta:predesktop singletouch predesktop sta:singletouch");
    ASSERT_TRUE(result.finished);
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output, "predesktop=1\nsingletouch=1\npredesktop=1\nsingletouch=1\n");
    for (const char* step : kStepLines) {
        EXPECT_EQ(provider.Count({step}), 0u) << step;
    }
}

// Every object text that GetObjectText handed out goes back through
// SysFreeString, seen by a spy on COM's allocator with the BSTR cache off.
struct ObjectTextCase {
    const char* name;
    std::string script;
    const char* counts;
};

void PrintTo(const ObjectTextCase& c, std::ostream* os) {
    *os << c.name;
}

class ObjectTextRelease : public ::testing::TestWithParam<ObjectTextCase> {};

TEST_P(ObjectTextRelease, EveryTextIsFreed) {
    ScriptedProvider provider;
    ASSERT_TRUE(provider.Ready());
    ASSERT_TRUE(provider.SetScript(GetParam().script));
    const ProcessResult result = RunCalls(kStandIn, std::string(kWatchTexts) + " predesktop singletouch");
    ASSERT_TRUE(result.finished);
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    const std::string counts = GetParam().counts;
    ASSERT_NE(result.output.find("object texts "), std::string::npos) << result.output;
    EXPECT_EQ(result.output.substr(result.output.find("object texts ")), "object texts " + counts + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ObjectTextRelease,
    ::testing::Values(
        ObjectTextCase{"ThreeTexts", kPredesktopOff + Setting("SecureBoot,Enable") + kSingleTouchOff,
                       "freed=3 kept=0"},
        // A text after one that could not be had.
        ObjectTextCase{"SecondTextAfterAFailure", "result GetObjectText E_FAIL call=1\n" + kPredesktopOff +
                                                      kSingleTouchOff,
                       "freed=1 kept=0"},
        // The enumeration breaks off after the first object.
        ObjectTextCase{"NextFailsAfterFirstInstance",
                       "result Next WBEM_E_FAILED from=2\n" + kSingleTouchOff + kPredesktopOff, "freed=1 kept=0"}),
    [](const ::testing::TestParamInfo<ObjectTextCase>& info) { return std::string(info.param.name); });

// Either procedure may come first; the other answers from the cache.
TEST(FirmwareSettingsOrder, PredesktopFirstAlsoQueriesOnce) {
    ScriptedProvider provider;
    ASSERT_TRUE(provider.Ready());
    ASSERT_TRUE(provider.SetScript(kSingleTouchOff));
    const ProcessResult result = RunCalls(kStandIn, "predesktop singletouch predesktop");
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output, "predesktop=1\nsingletouch=0\npredesktop=1\n");
    EXPECT_EQ(provider.Count({"IWbemServices::ExecQuery", HrToken(S_OK)}), 1u);
    EXPECT_EQ(provider.Count({"IClassFactory::CreateInstance"}), 1u);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], kRoleFirmwareCalls) == 0) {
        return RunFirmwareCalls(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
