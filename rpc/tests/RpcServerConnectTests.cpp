// RpcServerConnect and RpcServerDisconnect against a recording stand-in for
// the platform: every step's arguments, each step's failure with its result
// and clean-up, the disconnect after each kind of start, and the order of a
// disconnect against the start's registration.
#include "EndpointExpectations.h"
#include "HsaKorRpc.h"
#include "RpcConstants.h"
#include "RpcServer.h"
#include "RpcServerPlatform.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <wil/resource.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Pins the combined flag value by number. The tests compare the registration flags with the same
// symbolic names, so a header with other values would go unnoticed there but stops the build here.
static_assert((RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY) == 0x21, "registration flags");
static_assert(RPC_C_LISTEN_MAX_CALLS_DEFAULT == 1234 && RPC_C_PROTSEQ_MAX_REQS_DEFAULT == 10,
              "run-time defaults");

// Upper limit for waits that should succeed. A thread that never signals or never ends then fails
// the test instead of hanging the run.
constexpr DWORD kBoundMs = 10000;

// The steps of a start, in their order, each with its platform call.
enum class Step {
    // The numeric values are indexes into kStartCalls, with Derive as 0 and Listen as 9, so both
    // lists must keep the same order and length. None is 10, one past the last name; it means that
    // no step fails and must not be used as an index.
    Derive,
    AllocateEveryone,
    SetEntriesInAcl,
    InitializeDescriptor,
    SetDacl,
    UseProtseqEp,
    RegisterIf,
    InqBindings,
    EpRegister,
    Listen,
    None,
};
// One entry per Step, in the same order. Each string must match, letter for letter, what the
// corresponding fake passes to Record.
const std::vector<std::string> kStartCalls = {
    "DeriveCapabilitySidsFromName", "AllocateAndInitializeSid", "SetEntriesInAclW",
    "InitializeSecurityDescriptor", "SetSecurityDescriptorDacl", "RpcServerUseProtseqEpW",
    "RpcServerRegisterIf3",         "RpcServerInqBindings",     "RpcEpRegisterW",
    "RpcServerListen",
};

// Yields the calls up to and including the given step. SetEntriesInAcl has the value 2, so the
// range covers 2 + 1 = 3 names and ends with "SetEntriesInAclW".
std::vector<std::string> StartCallsThrough(Step last) {
    return {kStartCalls.begin(), kStartCalls.begin() + static_cast<int>(last) + 1};
}
// The first list is taken by value and extended as a copy, so the shared constant lists passed in
// stay unchanged.
std::vector<std::string> Concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The releases of a start that got past the derivation, past the Everyone SID
// and past the ACL, in the order of the clean-up.
const std::vector<std::string> kSidReleases = {
    "LocalFree(groupSid0)", "LocalFree(groupSids)", "LocalFree(capabilitySid0)",
    "LocalFree(capabilitySids)"};
// Built from kSidReleases during static initialisation, which runs from top to bottom within a
// file; this constant and the next must stay below the ones they extend.
const std::vector<std::string> kSidAndEveryoneReleases = Concat(kSidReleases, {"FreeSid(everyone)"});
const std::vector<std::string> kAllReleases = Concat(kSidAndEveryoneReleases, {"LocalFree(acl)"});

// Converts each wchar_t to a char on its own, which keeps the text intact only for ASCII such as
// the SDDL strings compared below.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// What the stand-in was told and what it answers.
struct Recorder {
    // The platform functions that were there before the fakes went in. Fakes that must yield a
    // genuine SID, ACL or descriptor forward to this table, and so do the two that free memory.
    RpcServerPlatform real{};

    // Guards calls and live, which the start's thread and a disconnect thread may touch at the
    // same time. The argument fields below are written without it. The mutex is not recursive, so
    // no method here may call another one while holding it.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<const void*, std::string> live;  // our allocations not yet released

    // At most one step fails at a time. Its fake first records the call and its arguments, then
    // reports the failure value, through SetLastError or as its return value, whichever the
    // function uses.
    Step failingStep = Step::None;
    DWORD failure = 0;
    RPC_STATUS listenResult = RPC_S_ALREADY_LISTENING;
    RPC_STATUS unregisterResult = RPC_S_OK;
    DWORD derivedSidCount = 1;
    bool derivedArrayPresent = true;
    // The two hooks run on the start's own thread, inside the fake call and before it returns, so
    // a test can act at an exact point of the start.
    std::function<void()> duringInqBindings;
    std::function<void()> duringListen;

    std::wstring derivedName;
    std::vector<BYTE> worldAuthority;
    BYTE worldSubAuthorityCount = 0;
    std::vector<DWORD> worldSubAuthorities;
    ULONG entryCount = 0;
    std::vector<EXPLICIT_ACCESS_W> entries;
    std::vector<std::wstring> entryTrustees;
    // Fields whose expected value is null or zero begin with something else, such as 1 or TRUE. A
    // check for null can then pass only if the fake really received null. The address 1 is
    // compared and never dereferenced.
    PACL oldAcl = reinterpret_cast<PACL>(1);
    DWORD descriptorRevision = 0;
    PSECURITY_DESCRIPTOR initializedDescriptor = nullptr;
    PSECURITY_DESCRIPTOR daclDescriptor = nullptr;
    BOOL daclPresent = FALSE;
    std::string daclAcl;
    BOOL daclDefaulted = TRUE;
    std::wstring protseq;
    unsigned int backlog = 0;
    std::wstring endpoint;
    void* endpointDescriptor = nullptr;
    std::wstring endpointSddl;
    SECURITY_DESCRIPTOR_CONTROL endpointDescriptorControl = 0;
    RPC_IF_HANDLE registeredIf = nullptr;
    UUID* managerTypeUuid = reinterpret_cast<UUID*>(1);
    RPC_MGR_EPV* managerEpv = reinterpret_cast<RPC_MGR_EPV*>(1);
    unsigned int ifFlags = 0;
    unsigned int ifMaxCalls = 0;
    unsigned int ifMaxRpcSize = 1;
    RPC_IF_CALLBACK_FN* ifCallback = reinterpret_cast<RPC_IF_CALLBACK_FN*>(1);
    void* ifDescriptor = nullptr;
    std::wstring ifSddl;
    // Only the address of this vector matters to the tests. It is a member and not a heap block,
    // so it must never reach a real freeing function.
    RPC_BINDING_VECTOR bindingVector = {1, {nullptr}};
    // Stays true once set. Nothing resets it during a test, so it is meaningful for the first
    // start only.
    bool bindingVectorFreed = false;
    RPC_IF_HANDLE epIf = nullptr;
    RPC_BINDING_VECTOR* epVector = nullptr;
    UUID_VECTOR* epObjects = reinterpret_cast<UUID_VECTOR*>(1);
    RPC_WSTR epAnnotation = reinterpret_cast<RPC_WSTR>(1);
    // A copy of bindingVectorFreed taken at the moment of the endpoint registration, which tells a
    // vector freed too early from one freed later.
    bool vectorFreedAtRegistration = false;
    unsigned int listenMinThreads = 0;
    unsigned int listenMaxCalls = 0;
    unsigned int listenDontWait = 1;
    RPC_IF_HANDLE unregisteredIf = nullptr;
    UUID* unregisteredManagerType = reinterpret_cast<UUID*>(1);
    unsigned int unregisterWaits = 1;
    RPC_IF_HANDLE epUnregisteredIf = nullptr;
    UUID_VECTOR* epUnregisteredObjects = reinterpret_cast<UUID_VECTOR*>(1);

    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    void Track(const void* block, const std::string& label) {
        std::lock_guard<std::mutex> lock(mutex);
        live[block] = label;
    }
    // Removes the block and returns its label for the call text. A pointer that is not tracked
    // gives "?" and a null one gives "null", so a block released twice shows up as "LocalFree(?)"
    // and fails the comparison with the expected list.
    std::string Release(const void* block) {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = live.find(block);
        if (found == live.end()) {
            return block ? "?" : "null";
        }
        std::string label = found->second;
        live.erase(found);
        return label;
    }
    // The same lookup as Release, but the block stays tracked. It is for calls that use a block
    // without taking it over.
    std::string LabelOf(const void* block) {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = live.find(block);
        return found != live.end() ? found->second : (block ? "?" : "null");
    }
    // Returns a copy made under the lock, so the caller can examine it while another thread goes
    // on recording.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Leaves the tracked blocks alone. A vector obtained before the clearing is still reported by
    // its label when a later disconnect frees it.
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
    bool Fails(Step step) const { return failingStep == step; }
};
// The fakes are plain function pointers without a context argument, so they find the recorder of
// the running test through this global. It is set only between SetUp and TearDown, and a fake
// called outside that span would dereference null.
Recorder* g_recorder = nullptr;
Recorder& R() {
    return *g_recorder;
}

// A LocalAlloc'd array of LocalAlloc'd SIDs, as the platform hands them out.
PSID* NewSidArray(const std::string& label, DWORD count, const std::wstring& firstSid) {
    // Allocates room for at least one pointer, so a count of 0 still yields a real block that the
    // start has to release. LPTR zeroes the memory, leaving the slots null until they are filled.
    auto* array = static_cast<PSID*>(::LocalAlloc(LPTR, std::max<DWORD>(count, 1) * sizeof(PSID)));
    // The array takes the plural label and its elements are numbered: "groupSid" gives "groupSids"
    // for the array and "groupSid0" for its first SID.
    R().Track(array, label + "s");
    for (DWORD i = 0; i < count; ++i) {
        // Further SIDs: any other valid capability SID.
        const std::wstring text = i == 0 ? firstSid : ExpectedCapabilitySid(L"other" + std::to_wstring(i));
        EXPECT_TRUE(::ConvertStringSidToSidW(text.c_str(), &array[i]));  // LocalAlloc'd
        R().Track(array[i], label + std::to_string(i));
    }
    return array;
}

// On success it hands out one group SID and as many capability SIDs as derivedSidCount says. The
// count is reported even when the array is withheld, which produces the contradictory answer of
// one SID and a null array. On failure the output parameters are left untouched.
BOOL WINAPI FakeDerive(LPCWSTR name, PSID** groupSids, DWORD* groupCount, PSID** sids, DWORD* count) {
    R().Record("DeriveCapabilitySidsFromName");
    R().derivedName = name;
    if (R().Fails(Step::Derive)) {
        ::SetLastError(R().failure);
        return FALSE;
    }
    *groupSids = NewSidArray("groupSid", 1, ExpectedCapabilityGroupSid(name));
    *groupCount = 1;
    *sids = R().derivedArrayPresent
                ? NewSidArray("capabilitySid", R().derivedSidCount, ExpectedCapabilitySid(name))
                : nullptr;
    *count = R().derivedSidCount;
    return TRUE;
}

// Keeps all eight sub-authority values, including those beyond the count, and then makes a genuine
// SID, because the real SetEntriesInAclW has to read it in the next step.
BOOL WINAPI FakeAllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0,
                                         DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
                                         DWORD s7, PSID* sid) {
    R().Record("AllocateAndInitializeSid");
    // Copies the six bytes of the authority, since the structure belongs to the caller and need
    // not exist when the test checks it.
    R().worldAuthority.assign(authority->Value, authority->Value + 6);
    R().worldSubAuthorityCount = count;
    R().worldSubAuthorities = {s0, s1, s2, s3, s4, s5, s6, s7};
    if (R().Fails(Step::AllocateEveryone)) {
        ::SetLastError(R().failure);
        return FALSE;
    }
    const BOOL ok = R().real.AllocateAndInitializeSid(authority, count, s0, s1, s2, s3, s4, s5, s6, s7, sid);
    R().Track(*sid, "everyone");
    return ok;
}

DWORD WINAPI FakeSetEntriesInAcl(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl) {
    R().Record("SetEntriesInAclW");
    R().entryCount = count;
    // This copy is shallow: the trustee pointers still lead to SIDs that the start frees before it
    // returns. The loop below therefore turns each SID into text now, while it is valid. The texts
    // accumulate over several starts, so they are checked after a single one.
    R().entries.assign(entries, entries + count);
    for (ULONG i = 0; i < count; ++i) {
        R().entryTrustees.push_back(SidString(entries[i].Trustee.ptstrName));
    }
    R().oldAcl = oldAcl;
    if (R().Fails(Step::SetEntriesInAcl)) {
        // SetEntriesInAclW returns its error code directly, so the failure is not passed through
        // SetLastError as in the neighbouring fakes.
        return R().failure;
    }
    const DWORD error = R().real.SetEntriesInAclW(count, entries, oldAcl, newAcl);
    R().Track(*newAcl, "acl");
    return error;
}

BOOL WINAPI FakeInitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    R().Record("InitializeSecurityDescriptor");
    // Kept as an address for later comparison only. By the time the test looks at it, the start
    // has returned and the descriptor may be gone.
    R().initializedDescriptor = descriptor;
    R().descriptorRevision = revision;
    if (R().Fails(Step::InitializeDescriptor)) {
        ::SetLastError(R().failure);
        return FALSE;
    }
    return R().real.InitializeSecurityDescriptor(descriptor, revision);
}

BOOL WINAPI FakeSetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl,
                                          BOOL defaulted) {
    R().Record("SetSecurityDescriptorDacl");
    R().daclDescriptor = descriptor;
    R().daclPresent = present;
    // Stores the label instead of the pointer. "acl" proves that the DACL is the very one
    // SetEntriesInAclW produced, even after that block has been freed.
    R().daclAcl = R().LabelOf(acl);
    R().daclDefaulted = defaulted;
    if (R().Fails(Step::SetDacl)) {
        ::SetLastError(R().failure);
        return FALSE;
    }
    return R().real.SetSecurityDescriptorDacl(descriptor, present, acl, defaulted);
}

RPC_STATUS RPC_ENTRY FakeUseProtseqEp(RPC_WSTR protseq, unsigned int backlog, RPC_WSTR endpoint,
                                      void* descriptor) {
    R().Record("RpcServerUseProtseqEpW");
    R().protseq = reinterpret_cast<const wchar_t*>(protseq);
    R().backlog = backlog;
    R().endpoint = reinterpret_cast<const wchar_t*>(endpoint);
    R().endpointDescriptor = descriptor;
    // The descriptor is turned into SDDL during the call, because the ACL it points to is released
    // in the clean-up of the start.
    R().endpointSddl = SddlOf(descriptor);
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &R().endpointDescriptorControl, &revision);
    return R().Fails(Step::UseProtseqEp) ? R().failure : RPC_S_OK;
}

// Registers nothing with the RPC run time. It notes the arguments and renders the descriptor as
// text while its ACL still exists.
RPC_STATUS RPC_ENTRY FakeRegisterIf3(RPC_IF_HANDLE spec, UUID* managerType, RPC_MGR_EPV* epv,
                                     unsigned int flags, unsigned int maxCalls, unsigned int maxRpcSize,
                                     RPC_IF_CALLBACK_FN* callback, void* descriptor) {
    R().Record("RpcServerRegisterIf3");
    R().registeredIf = spec;
    R().managerTypeUuid = managerType;
    R().managerEpv = epv;
    R().ifFlags = flags;
    R().ifMaxCalls = maxCalls;
    R().ifMaxRpcSize = maxRpcSize;
    R().ifCallback = callback;
    R().ifDescriptor = descriptor;
    R().ifSddl = SddlOf(descriptor);
    return R().Fails(Step::RegisterIf) ? R().failure : RPC_S_OK;
}

RPC_STATUS RPC_ENTRY FakeInqBindings(RPC_BINDING_VECTOR** vector) {
    R().Record("RpcServerInqBindings");
    // The hook runs before the vector is handed over, so at that moment the start has not yet
    // received any bindings.
    if (R().duringInqBindings) {
        R().duringInqBindings();
    }
    if (R().Fails(Step::InqBindings)) {
        return R().failure;
    }
    *vector = &R().bindingVector;
    R().Track(*vector, "bindingVector");
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY FakeEpRegister(RPC_IF_HANDLE spec, RPC_BINDING_VECTOR* vector, UUID_VECTOR* objects,
                                    RPC_WSTR annotation) {
    R().Record("RpcEpRegisterW");
    R().epIf = spec;
    R().epVector = vector;
    R().epObjects = objects;
    R().epAnnotation = annotation;
    // Read here and not after the start, since a disconnect may properly free the vector once the
    // registration is done.
    R().vectorFreedAtRegistration = R().bindingVectorFreed;
    return R().Fails(Step::EpRegister) ? R().failure : RPC_S_OK;
}

RPC_STATUS RPC_ENTRY FakeListen(unsigned int minThreads, unsigned int maxCalls, unsigned int dontWait) {
    R().Record("RpcServerListen");
    R().listenMinThreads = minThreads;
    R().listenMaxCalls = maxCalls;
    R().listenDontWait = dontWait;
    if (R().duringListen) {
        R().duringListen();
    }
    // A failure chosen through failingStep takes precedence over listenResult.
    return R().Fails(Step::Listen) ? R().failure : R().listenResult;
}

HLOCAL WINAPI FakeLocalFree(HLOCAL block) {
    // The label is looked up and dropped before the block is really freed. In the other order, the
    // address could be handed out again while it still carried the old label. Release has given up
    // the mutex before Record takes it.
    R().Record("LocalFree(" + R().Release(block) + ")");
    return R().real.LocalFree(block);
}

PVOID WINAPI FakeFreeSid(PSID sid) {
    R().Record("FreeSid(" + R().Release(sid) + ")");
    return R().real.FreeSid(sid);
}

RPC_STATUS RPC_ENTRY FakeUnregisterIf(RPC_IF_HANDLE spec, UUID* managerType, unsigned int wait) {
    R().Record("RpcServerUnregisterIf");
    R().unregisteredIf = spec;
    R().unregisteredManagerType = managerType;
    R().unregisterWaits = wait;
    return R().unregisterResult;
}

RPC_STATUS RPC_ENTRY FakeEpUnregister(RPC_IF_HANDLE spec, RPC_BINDING_VECTOR* vector, UUID_VECTOR* objects) {
    // Uses LabelOf and not Release, so the vector is still known when RpcBindingVectorFree comes
    // next and is recorded there by name.
    R().Record("RpcEpUnregister(" + R().LabelOf(vector) + ")");
    R().epUnregisteredIf = spec;
    R().epUnregisteredObjects = objects;
    return R().unregisterResult;
}

// Nothing is freed, as the vector is part of the recorder. The caller's pointer is set to null, as
// the real function does, and code that checks it sees that the bindings are gone.
RPC_STATUS RPC_ENTRY FakeBindingVectorFree(RPC_BINDING_VECTOR** vector) {
    R().Record("RpcBindingVectorFree(" + R().Release(*vector) + ")");
    if (*vector == &R().bindingVector) {
        R().bindingVectorFreed = true;
    }
    *vector = nullptr;
    return RPC_S_OK;
}

// The entries are matched to the members by position, so their order must follow
// RpcServerPlatform. FakeLocalFree and FakeFreeSid have the same function type on Windows, and the
// compiler would not notice if they were swapped.
constexpr RpcServerPlatform kRecordingPlatform = {
    FakeDerive,
    FakeAllocateAndInitializeSid,
    FakeSetEntriesInAcl,
    FakeInitializeSecurityDescriptor,
    FakeSetSecurityDescriptorDacl,
    FakeUseProtseqEp,
    FakeRegisterIf3,
    FakeInqBindings,
    FakeEpRegister,
    FakeListen,
    FakeLocalFree,
    FakeFreeSid,
    FakeUnregisterIf,
    FakeEpUnregister,
    FakeBindingVectorFree,
};

// Signals the event before it calls RpcServerDisconnect. The event therefore proves that the
// thread is running, not that the disconnect has got anywhere.
DWORD WINAPI DisconnectThread(void* started) {
    ::SetEvent(static_cast<HANDLE>(started));
    RpcServerDisconnect();
    return 0;
}

// Puts the recording table in place for the length of one test. GoogleTest builds a new fixture
// for each test, so the recorder starts with its default values every time.
class RpcServerConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorder = &m_recorder;
        // The table is copied before the fakes are installed, so that a fake which forwards a call
        // reaches the platform and not itself.
        m_recorder.real = *SetRpcServerPlatform(nullptr);
        // A modifiable copy for this test. One test puts real functions back after the table has
        // been installed, and relies on the start seeing these changes through the installed
        // pointer.
        m_table = kRecordingPlatform;
        SetRpcServerPlatform(&m_table);
    }
    void TearDown() override {
        // The binding vector is process-wide: leave it empty for the next test.
        m_recorder.duringInqBindings = nullptr;
        // The hooks capture local variables of the test body by reference, and those no longer
        // exist here.
        m_recorder.duringListen = nullptr;
        // Must run while the fakes and the recorder are still in place. The process-wide vector
        // points into m_recorder, so it has to be given up through FakeBindingVectorFree before
        // the fixture is destroyed.
        RpcServerDisconnect();
        SetRpcServerPlatform(nullptr);
        g_recorder = nullptr;
    }

    // Runs RpcServerDisconnect on a thread of its own, once it has started.
    wil::unique_handle StartDisconnect() {
        wil::unique_event started(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        wil::unique_handle thread(::CreateThread(nullptr, 0, DisconnectThread, started.get(), 0, nullptr));
        EXPECT_TRUE(thread);
        // Waiting here also keeps the event alive until the thread has signalled it; the handle is
        // closed when this function returns.
        EXPECT_EQ(::WaitForSingleObject(started.get(), kBoundMs), WAIT_OBJECT_0);
        return thread;
    }

    // Our blocks that nothing released, beside the binding vector.
    std::vector<std::string> Unreleased() {
        std::vector<std::string> labels;
        for (const auto& [block, label] : m_recorder.live) {
            // The vector outlives a successful start by design and is released by the disconnect,
            // so it does not count as left over.
            if (label != "bindingVector") {
                labels.push_back(label);
            }
        }
        return labels;
    }

    Recorder m_recorder;
    RpcServerPlatform m_table{};
};

TEST_F(RpcServerConnectTest, RunsEveryStepWithItsArgumentsAndReleasesEverything) {
    EXPECT_EQ(RpcServerConnect(), 0u);

    // The exact list shows both that the ten steps run in order and that the six releases follow
    // only after the listen has returned.
    EXPECT_EQ(m_recorder.Calls(), Concat(kStartCalls, kAllReleases));
    EXPECT_TRUE(Unreleased().empty());

    EXPECT_EQ(m_recorder.derivedName, kCustomCapabilityName);

    // Authority 1 with a single sub-authority 0 is S-1-1-0, the Everyone SID. The unused
    // sub-authorities are expected to be 0 as well.
    EXPECT_EQ(m_recorder.worldAuthority, (std::vector<BYTE>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(m_recorder.worldSubAuthorityCount, 1);
    EXPECT_EQ(m_recorder.worldSubAuthorities, std::vector<DWORD>(8, 0));

    // An ASSERT and not an EXPECT, because the loop below reads entries 0 and 1 and would run past
    // the vector if there were fewer.
    ASSERT_EQ(m_recorder.entryCount, 2u);
    EXPECT_EQ(m_recorder.oldAcl, nullptr);
    EXPECT_EQ(m_recorder.entryTrustees,
              (std::vector<std::wstring>{L"S-1-1-0", ExpectedCapabilitySid(kCustomCapabilityName)}));
    const TRUSTEE_TYPE trusteeTypes[] = {TRUSTEE_IS_WELL_KNOWN_GROUP, TRUSTEE_IS_UNKNOWN};
    for (int i = 0; i < 2; ++i) {
        const EXPLICIT_ACCESS_W& entry = m_recorder.entries[i];
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        EXPECT_EQ(entry.grfAccessPermissions, static_cast<DWORD>(GENERIC_ALL));
        EXPECT_EQ(entry.grfAccessMode, GRANT_ACCESS);
        EXPECT_EQ(entry.grfInheritance, static_cast<DWORD>(NO_INHERITANCE));
        EXPECT_EQ(entry.Trustee.pMultipleTrustee, nullptr);
        EXPECT_EQ(entry.Trustee.MultipleTrusteeOperation, NO_MULTIPLE_TRUSTEE);
        EXPECT_EQ(entry.Trustee.TrusteeForm, TRUSTEE_IS_SID);
        EXPECT_EQ(entry.Trustee.TrusteeType, trusteeTypes[i]);
    }

    EXPECT_EQ(m_recorder.descriptorRevision, static_cast<DWORD>(SECURITY_DESCRIPTOR_REVISION));
    // The descriptor that was initialised must be the one that gets the DACL. Further down, the
    // endpoint and the interface are checked for the same address.
    EXPECT_EQ(m_recorder.daclDescriptor, m_recorder.initializedDescriptor);
    EXPECT_TRUE(m_recorder.daclPresent);
    EXPECT_EQ(m_recorder.daclAcl, "acl");
    EXPECT_FALSE(m_recorder.daclDefaulted);

    EXPECT_EQ(m_recorder.protseq, kEndpointProtseq);
    EXPECT_EQ(m_recorder.backlog, static_cast<unsigned>(RPC_C_PROTSEQ_MAX_REQS_DEFAULT));
    EXPECT_EQ(m_recorder.endpoint, kEndpointName);
    EXPECT_EQ(m_recorder.endpointDescriptor, m_recorder.initializedDescriptor);

    EXPECT_EQ(m_recorder.registeredIf, HsaKorRpc_v1_0_s_ifspec);
    EXPECT_EQ(m_recorder.managerTypeUuid, nullptr);
    EXPECT_EQ(m_recorder.managerEpv, nullptr);
    EXPECT_EQ(m_recorder.ifFlags, static_cast<unsigned>(RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY));
    EXPECT_EQ(m_recorder.ifMaxCalls, static_cast<unsigned>(RPC_C_LISTEN_MAX_CALLS_DEFAULT));
    EXPECT_EQ(m_recorder.ifMaxRpcSize, 0u);
    EXPECT_EQ(m_recorder.ifCallback, nullptr);
    EXPECT_EQ(m_recorder.ifDescriptor, m_recorder.endpointDescriptor);

    EXPECT_EQ(m_recorder.epIf, HsaKorRpc_v1_0_s_ifspec);
    EXPECT_EQ(m_recorder.epVector, &m_recorder.bindingVector);
    EXPECT_EQ(m_recorder.epObjects, nullptr);
    EXPECT_EQ(m_recorder.epAnnotation, nullptr);

    EXPECT_EQ(m_recorder.listenMinThreads, 1u);
    EXPECT_EQ(m_recorder.listenMaxCalls, static_cast<unsigned>(RPC_C_LISTEN_MAX_CALLS_DEFAULT));
    // Zero means that the listen call blocks while the server is listening. The clean-up and the
    // result of the start therefore wait for it.
    EXPECT_EQ(m_recorder.listenDontWait, 0u);
}

TEST_F(RpcServerConnectTest, ListenResultBecomesTheResult) {
    struct Case {
        RPC_STATUS listen;
        DWORD result;
    };
    // "Already listening" counts as success and becomes 0, while the two real errors come back
    // unchanged.
    const Case cases[] = {
        {RPC_S_ALREADY_LISTENING, 0},
        {RPC_S_OK, 0},
        {RPC_S_NO_PROTSEQS_REGISTERED, RPC_S_NO_PROTSEQS_REGISTERED},
        {RPC_S_OUT_OF_RESOURCES, RPC_S_OUT_OF_RESOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("listen returns " + std::to_string(c.listen));
        m_recorder.ClearCalls();
        m_recorder.listenResult = c.listen;
        EXPECT_EQ(RpcServerConnect(), c.result);
        EXPECT_EQ(m_recorder.Calls(), Concat(kStartCalls, kAllReleases));
        EXPECT_TRUE(Unreleased().empty());
        // Gives up the process-wide vector so that the next round begins without bindings.
        RpcServerDisconnect();
    }
}

// Each case expects the calls through the failing step, followed by the releases of what existed
// by then. For InitializeDescriptor, with index 3, that makes four calls and then all six
// releases. A failed derivation has produced nothing and releases nothing.
TEST_F(RpcServerConnectTest, FailingStepGivesItsResultSkipsTheRestAndReleases) {
    struct Case {
        Step step;
        DWORD failure;
        std::vector<std::string> releases;
    };
    const Case cases[] = {
        {Step::Derive, ERROR_NOT_ENOUGH_MEMORY, {}},
        {Step::AllocateEveryone, ERROR_INVALID_SID, kSidReleases},
        {Step::SetEntriesInAcl, ERROR_NONE_MAPPED, kSidAndEveryoneReleases},
        {Step::InitializeDescriptor, ERROR_INVALID_SECURITY_DESCR, kAllReleases},
        {Step::SetDacl, ERROR_INVALID_ACL, kAllReleases},
        {Step::UseProtseqEp, RPC_S_DUPLICATE_ENDPOINT, kAllReleases},
        {Step::RegisterIf, RPC_S_TYPE_ALREADY_REGISTERED, kAllReleases},
        {Step::InqBindings, RPC_S_NO_BINDINGS, kAllReleases},
        {Step::EpRegister, EPT_S_CANT_PERFORM_OP, kAllReleases},
        {Step::Listen, RPC_S_NO_PROTSEQS_REGISTERED, kAllReleases},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kStartCalls[static_cast<int>(c.step)] + " fails");
        m_recorder.ClearCalls();
        m_recorder.failingStep = c.step;
        m_recorder.failure = c.failure;
        EXPECT_EQ(RpcServerConnect(), c.failure);
        EXPECT_EQ(m_recorder.Calls(), Concat(StartCallsThrough(c.step), c.releases));
        EXPECT_TRUE(Unreleased().empty());
        // The cases that fail at EpRegister or Listen already hold the binding vector, and it must
        // not be carried into the next case.
        RpcServerDisconnect();
    }
}

// The derivation itself succeeds here, so its blocks have to be released although the start gives
// up at once. 87 is ERROR_INVALID_PARAMETER.
TEST_F(RpcServerConnectTest, CapabilitySidCountOtherThanOneGives87AndCreatesNoEndpoint) {
    struct Case {
        const char* name;
        DWORD count;
        bool arrayPresent;
        std::vector<std::string> releases;
    };
    // The releases follow the reported count: none, or both, of the capability SIDs before their
    // array. Without an array no release is expected for it, as even a call with null would be
    // recorded as "LocalFree(null)".
    const Case cases[] = {
        {"no SID", 0, true, {"LocalFree(groupSid0)", "LocalFree(groupSids)", "LocalFree(capabilitySids)"}},
        {"two SIDs",
         2,
         true,
         {"LocalFree(groupSid0)", "LocalFree(groupSids)", "LocalFree(capabilitySid0)",
          "LocalFree(capabilitySid1)", "LocalFree(capabilitySids)"}},
        {"a count of one without an array", 1, false, {"LocalFree(groupSid0)", "LocalFree(groupSids)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.ClearCalls();
        m_recorder.derivedSidCount = c.count;
        m_recorder.derivedArrayPresent = c.arrayPresent;
        EXPECT_EQ(RpcServerConnect(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(m_recorder.Calls(), Concat({"DeriveCapabilitySidsFromName"}, c.releases));
        EXPECT_TRUE(Unreleased().empty());
    }
}

TEST_F(RpcServerConnectTest, DescriptorAdmitsEveryoneThenTheCapability) {
    // The real derivation and the real security functions; only the run
    // time is stood in for, to see the descriptor it is given.
    m_table.DeriveCapabilitySidsFromName = m_recorder.real.DeriveCapabilitySidsFromName;
    m_table.AllocateAndInitializeSid = m_recorder.real.AllocateAndInitializeSid;
    m_table.SetEntriesInAclW = m_recorder.real.SetEntriesInAclW;
    m_table.InitializeSecurityDescriptor = m_recorder.real.InitializeSecurityDescriptor;
    m_table.SetSecurityDescriptorDacl = m_recorder.real.SetSecurityDescriptorDacl;
    m_table.LocalFree = m_recorder.real.LocalFree;
    m_table.FreeSid = m_recorder.real.FreeSid;

    EXPECT_EQ(RpcServerConnect(), 0u);

    const std::wstring expected = ExpectedEndpointSddl(kCustomCapabilityName);
    // Checks the helper against a literal first, so a mistake in the expectation is told apart
    // from one in the start. In SDDL, GA is generic all and WD is Everyone.
    EXPECT_EQ(Narrow(expected),
              "D:(A;;GA;;;WD)(A;;GA;;;S-1-15-3-1024-1919254140-2541646520-1268185553-1239646736-"
              "3972383049-3287773032-673044375-2318981770)");
    EXPECT_EQ(Narrow(m_recorder.endpointSddl), Narrow(expected));
    EXPECT_EQ(Narrow(m_recorder.ifSddl), Narrow(expected));
    EXPECT_EQ(m_recorder.ifDescriptor, m_recorder.endpointDescriptor);
    EXPECT_EQ(m_recorder.endpointDescriptorControl & SE_SELF_RELATIVE, 0) << "not in absolute form";
    EXPECT_NE(m_recorder.endpointDescriptorControl & SE_DACL_PRESENT, 0);
    EXPECT_EQ(m_recorder.endpointDescriptorControl & SE_DACL_DEFAULTED, 0);
}

TEST_F(RpcServerConnectTest, DisconnectReleasesTheBindingsOnceAndIgnoresFailures) {
    ASSERT_EQ(RpcServerConnect(), 0u);
    m_recorder.ClearCalls();

    RpcServerDisconnect();
    EXPECT_EQ(m_recorder.Calls(), (std::vector<std::string>{"RpcServerUnregisterIf",
                                                            "RpcEpUnregister(bindingVector)",
                                                            "RpcBindingVectorFree(bindingVector)"}));
    EXPECT_EQ(m_recorder.unregisteredIf, HsaKorRpc_v1_0_s_ifspec);
    EXPECT_EQ(m_recorder.unregisteredManagerType, nullptr);
    // Zero means that withdrawing the interface does not wait for calls still in progress.
    EXPECT_EQ(m_recorder.unregisterWaits, 0u);
    EXPECT_EQ(m_recorder.epUnregisteredIf, HsaKorRpc_v1_0_s_ifspec);
    EXPECT_EQ(m_recorder.epUnregisteredObjects, nullptr);

    // A second disconnect repeats the interface withdrawal, which now fails,
    // and finds no bindings: nothing to withdraw from the endpoint mapper and
    // nothing to free.
    m_recorder.ClearCalls();
    m_recorder.unregisterResult = RPC_S_UNKNOWN_IF;
    RpcServerDisconnect();
    EXPECT_EQ(m_recorder.Calls(), (std::vector<std::string>{"RpcServerUnregisterIf"}));
}

TEST_F(RpcServerConnectTest, DisconnectAfterFailedStartFreesOnlyWhatTheStartObtained) {
    struct Case {
        Step failingStep;
        DWORD failure;
        std::vector<std::string> disconnectCalls;
    };
    const std::vector<std::string> withoutBindings = {"RpcServerUnregisterIf"};
    // The interface is withdrawn in every case, even if it was never registered. The mapper entry
    // and the vector follow only if the start got as far as obtaining bindings, and then even
    // though the mapper registration itself failed.
    const Case cases[] = {
        {Step::Derive, ERROR_NOT_ENOUGH_MEMORY, withoutBindings},
        {Step::UseProtseqEp, RPC_S_DUPLICATE_ENDPOINT, withoutBindings},
        {Step::InqBindings, RPC_S_NO_BINDINGS, withoutBindings},
        {Step::EpRegister,
         EPT_S_CANT_PERFORM_OP,
         {"RpcServerUnregisterIf", "RpcEpUnregister(bindingVector)", "RpcBindingVectorFree(bindingVector)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kStartCalls[static_cast<int>(c.failingStep)] + " fails");
        m_recorder.failingStep = c.failingStep;
        m_recorder.failure = c.failure;
        // Both withdrawal fakes return this error. The EpRegister case thus shows that the vector
        // is freed even after two failed withdrawals.
        m_recorder.unregisterResult = RPC_S_UNKNOWN_IF;
        EXPECT_EQ(RpcServerConnect(), c.failure);
        m_recorder.ClearCalls();
        RpcServerDisconnect();
        EXPECT_EQ(m_recorder.Calls(), c.disconnectCalls);
    }
}

TEST_F(RpcServerConnectTest, DisconnectBetweenBindingsAndRegistrationWaitsForTheRegistration) {
    wil::unique_handle disconnect;
    // Starts with a value that the check below rejects, so the test cannot pass if the hook never
    // ran.
    DWORD earlyWait = WAIT_FAILED;
    // The disconnect runs on a second thread while the start is held inside RpcServerInqBindings.
    // The 200 ms give it time to reach the free if nothing stops it, and a timeout is the expected
    // outcome.
    m_recorder.duringInqBindings = [&] {
        disconnect = StartDisconnect();
        // A disconnect that ran now would free the vector before the
        // registration uses it: it must still be waiting for the start.
        earlyWait = ::WaitForSingleObject(disconnect.get(), 200);
    };

    EXPECT_EQ(RpcServerConnect(), 0u);
    ASSERT_TRUE(disconnect);
    // The disconnect must have ended before its calls are read, and before TearDown takes the
    // recorder away.
    ASSERT_EQ(::WaitForSingleObject(disconnect.get(), kBoundMs), WAIT_OBJECT_0);

    EXPECT_EQ(earlyWait, static_cast<DWORD>(WAIT_TIMEOUT)) << "the disconnect did not wait";
    EXPECT_EQ(m_recorder.epVector, &m_recorder.bindingVector);
    EXPECT_FALSE(m_recorder.vectorFreedAtRegistration);
    const std::vector<std::string> calls = m_recorder.Calls();
    // Gives the index of the first matching call, or calls.size() if there is none.
    auto position = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    const std::string order[] = {"RpcServerInqBindings", "RpcEpRegisterW", "RpcServerUnregisterIf",
                                 "RpcEpUnregister(bindingVector)", "RpcBindingVectorFree(bindingVector)"};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_LT(position(order[i]), position(order[i + 1])) << order[i] << " before " << order[i + 1];
    }
    // Completes the loop above. A missing earlier call gets the index calls.size(), which is not
    // less than any other, and fails there. A missing last call would pass every comparison, so
    // its presence is checked separately.
    EXPECT_LT(position(order[std::size(order) - 1]), static_cast<ptrdiff_t>(calls.size()));
}

TEST_F(RpcServerConnectTest, DisconnectCompletesWhileTheStartListens) {
    DWORD waitInListen = WAIT_FAILED;
    std::vector<std::string> callsInListen;
    // Here the start is held inside the listen, and the disconnect has to finish before the hook
    // returns. The calls are copied at that point, so a disconnect that got through only after the
    // listen would be missing from them.
    m_recorder.duringListen = [&] {
        wil::unique_handle disconnect = StartDisconnect();
        waitInListen = ::WaitForSingleObject(disconnect.get(), kBoundMs);
        callsInListen = m_recorder.Calls();
    };

    EXPECT_EQ(RpcServerConnect(), 0u);

    EXPECT_EQ(waitInListen, static_cast<DWORD>(WAIT_OBJECT_0)) << "the listen holds the disconnect up";
    // The six releases of the start are absent because they come only after the listen returns.
    // The ten start calls are followed directly by the three of the disconnect.
    EXPECT_EQ(callsInListen, Concat(kStartCalls, {"RpcServerUnregisterIf", "RpcEpUnregister(bindingVector)",
                                                  "RpcBindingVectorFree(bindingVector)"}));
}

}  // namespace
