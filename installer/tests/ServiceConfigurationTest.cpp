// The package's custom actions' changes to a service's configuration: what
// they ask the service control manager for (watched through the seam), what
// the prefix's real SCM then holds, and how each failing step is reported.
// The published values are written out as literals from the documentation
// (SERVICE_CONFIG_FAILURE_ACTIONS 2, SC_ACTION_NONE 0, SC_ACTION_RESTART 1,
// SERVICE_CHANGE_CONFIG 0x2, SERVICE_START 0x10), so that a wrong constant
// fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include <wil/resource.h>

#include "ServiceConfigCalls.h"
#include "ServiceConfiguration.h"

namespace {

// One scratch service per test process: CTest runs the cases in parallel.
const wchar_t* ScratchService() {
    static const std::wstring name = L"FpMsiServiceConfigTest" + std::to_wstring(GetCurrentProcessId());
    return name.c_str();
}
constexpr wchar_t kScratchProgram[] = L"C:\\Program Files\\Fp Msi Test\\scratch.exe";

// What the actions asked for, and the step that is made to fail.
struct Watch {
    std::vector<DWORD> openServiceAccess;
    std::wstring imagePath;
    DWORD infoLevel = 0;
    DWORD resetPeriod = 0;
    bool rebootMessageNull = false;
    bool commandNull = false;
    std::vector<SC_ACTION> actions;
    const wchar_t* failing = nullptr;  // the call that fails, or none
    DWORD failingError = ERROR_SUCCESS;
};
Watch* s_watch = nullptr;

bool Fails(const wchar_t* call) {
    if (s_watch->failing != nullptr && std::wstring(s_watch->failing) == call) {
        SetLastError(s_watch->failingError);
        return true;
    }
    return false;
}

const ServiceConfigCalls kWatchedCalls = {
    [](LPCWSTR machine, LPCWSTR database, DWORD access) -> SC_HANDLE {
        return Fails(L"OpenSCManagerW") ? nullptr : ::OpenSCManagerW(machine, database, access);
    },
    [](SC_HANDLE manager, LPCWSTR name, DWORD access) -> SC_HANDLE {
        s_watch->openServiceAccess.push_back(access);
        return Fails(L"OpenServiceW") ? nullptr : ::OpenServiceW(manager, name, access);
    },
    [](SC_HANDLE service, DWORD type, DWORD start, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR group,
       LPDWORD tag, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password, LPCWSTR displayName) -> BOOL {
        s_watch->imagePath = binaryPath ? binaryPath : L"";
        return Fails(L"ChangeServiceConfigW") ? FALSE
                                                : ::ChangeServiceConfigW(service, type, start, errorControl, binaryPath,
                                                                         group, tag, dependencies, account, password,
                                                                         displayName);
    },
    [](SC_HANDLE service, DWORD infoLevel, LPVOID info) -> BOOL {
        s_watch->infoLevel = infoLevel;
        if (infoLevel == 2) {
            const auto* failure = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
            s_watch->resetPeriod = failure->dwResetPeriod;
            s_watch->rebootMessageNull = failure->lpRebootMsg == nullptr;
            s_watch->commandNull = failure->lpCommand == nullptr;
            s_watch->actions.assign(failure->lpsaActions, failure->lpsaActions + failure->cActions);
        }
        return Fails(L"ChangeServiceConfig2W") ? FALSE : ::ChangeServiceConfig2W(service, infoLevel, info);
    },
};

// A scratch service under the prefix's real SCM, and the watched calls in
// place, for one test.
class ServiceConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        DeleteScratch();
        manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
        ASSERT_TRUE(manager_) << GetLastError();
        service_.reset(CreateServiceW(manager_.get(), ScratchService(), ScratchService(), SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                      kScratchProgram, nullptr, nullptr, L"\0", nullptr, nullptr));
        ASSERT_TRUE(service_) << GetLastError();
        s_watch = &watch_;
        previous_ = ServiceConfigSeam::Install(&kWatchedCalls);
    }
    void TearDown() override {
        ServiceConfigSeam::Install(previous_ == &SystemServiceConfigCalls() ? nullptr : previous_);
        s_watch = nullptr;
        service_.reset();
        DeleteScratch();
    }
    static void DeleteScratch() {
        wil::unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        wil::unique_schandle service(manager ? OpenServiceW(manager.get(), ScratchService(), DELETE) : nullptr);
        if (service) {
            DeleteService(service.get());
        }
    }
    // The buffer of QueryServiceConfig2W or QueryServiceConfigW for the scratch service.
    std::vector<BYTE> Query2(DWORD infoLevel) {
        DWORD needed = 0;
        QueryServiceConfig2W(service_.get(), infoLevel, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        if (needed == 0 || !QueryServiceConfig2W(service_.get(), infoLevel, buffer.data(), needed, &needed)) {
            buffer.clear();
        }
        return buffer;
    }
    std::wstring ImagePath() {
        DWORD needed = 0;
        QueryServiceConfigW(service_.get(), nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        if (needed == 0 || !QueryServiceConfigW(service_.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                                needed, &needed)) {
            return L"(unreadable)";
        }
        return reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data())->lpBinaryPathName;
    }

    Watch watch_;
    wil::unique_schandle manager_;
    wil::unique_schandle service_;
    const ServiceConfigCalls* previous_ = nullptr;
};

TEST_F(ServiceConfiguration, RecoveryRestartsAMinuteAfterTheFirstAndSecondFailureResetAfterADay) {
    const fpmsi::ServiceConfigResult result = fpmsi::SetRecoveryActions(ScratchService());
    EXPECT_TRUE(result.Succeeded()) << result.error;
    // SERVICE_CHANGE_CONFIG, and SERVICE_START, which a restart action needs.
    EXPECT_EQ(watch_.openServiceAccess, std::vector<DWORD>{0x2 | 0x10});
    EXPECT_EQ(watch_.infoLevel, 2u);
    EXPECT_EQ(watch_.resetPeriod, 86400u);
    EXPECT_TRUE(watch_.rebootMessageNull);
    EXPECT_TRUE(watch_.commandNull);
    ASSERT_EQ(watch_.actions.size(), 3u);
    const DWORD expected[3][2] = {{1, 60000}, {1, 60000}, {0, 0}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<DWORD>(watch_.actions[i].Type), expected[i][0]);
        EXPECT_EQ(watch_.actions[i].Delay, expected[i][1]);
    }
}

TEST_F(ServiceConfiguration, TheServiceControlManagerHoldsTheRecoveryActions) {
    ASSERT_TRUE(fpmsi::SetRecoveryActions(ScratchService()).Succeeded());
    const std::vector<BYTE> buffer = Query2(SERVICE_CONFIG_FAILURE_ACTIONS);
    if (buffer.empty()) {
        GTEST_SKIP() << "this SCM does not give back a service's failure actions (QueryServiceConfig2W failed with "
                     << GetLastError() << ")";
    }
    const auto* held = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    EXPECT_EQ(held->dwResetPeriod, 86400u);
    ASSERT_EQ(held->cActions, 3u);
    EXPECT_EQ(held->lpsaActions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(held->lpsaActions[0].Delay, 60000u);
    EXPECT_EQ(held->lpsaActions[1].Type, SC_ACTION_RESTART);
    EXPECT_EQ(held->lpsaActions[1].Delay, 60000u);
    EXPECT_EQ(held->lpsaActions[2].Type, SC_ACTION_NONE);
}

TEST_F(ServiceConfiguration, ImagePathBecomesTheQuotedProgram) {
    const fpmsi::ServiceConfigResult result = fpmsi::QuoteImagePath(ScratchService(), kScratchProgram);
    EXPECT_TRUE(result.Succeeded()) << result.error;
    EXPECT_EQ(watch_.openServiceAccess, std::vector<DWORD>{0x2});
    EXPECT_EQ(ImagePath(), L"\"C:\\Program Files\\Fp Msi Test\\scratch.exe\"");
}

TEST_F(ServiceConfiguration, ImagePathRefusesAnEmptyOrQuotedProgramAndChangesNothing) {
    for (const wchar_t* program : {L"", L"\"C:\\Program Files\\Fp Msi Test\\scratch.exe\""}) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(program)));
        const fpmsi::ServiceConfigResult result = fpmsi::QuoteImagePath(ScratchService(), program);
        EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_TRUE(watch_.openServiceAccess.empty());
        EXPECT_EQ(ImagePath(), kScratchProgram);
    }
}

// Every failing step of either action: the action reports the call and its
// error, never success.
struct FailureCase {
    const char* name;
    bool recovery;  // SetRecoveryActions, else QuoteImagePath
    const wchar_t* failing;
    DWORD error;           // set by the failing call
    DWORD reportedError;   // what the action reports
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ServiceConfigurationFailure : public ServiceConfiguration,
                                    public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ServiceConfigurationFailure, ReportsTheFailingCallAndItsError) {
    const FailureCase& c = GetParam();
    watch_.failing = c.failing;
    watch_.failingError = c.error;
    const fpmsi::ServiceConfigResult result =
        c.recovery ? fpmsi::SetRecoveryActions(ScratchService()) : fpmsi::QuoteImagePath(ScratchService(), kScratchProgram);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.error, c.reportedError);
    ASSERT_NE(result.failedCall, nullptr);
    EXPECT_EQ(std::wstring(result.failedCall), c.failing);
}

const FailureCase kFailureCases[] = {
    {"RecoveryWithoutServiceControlManager", true, L"OpenSCManagerW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {"RecoveryWithoutTheService", true, L"OpenServiceW", ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_DOES_NOT_EXIST},
    {"RecoveryRefused", true, L"ChangeServiceConfig2W", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {"RecoveryRefusedWithoutACode", true, L"ChangeServiceConfig2W", ERROR_SUCCESS, ERROR_INSTALL_FAILURE},
    {"ImagePathWithoutServiceControlManager", false, L"OpenSCManagerW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {"ImagePathWithoutTheService", false, L"OpenServiceW", ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_DOES_NOT_EXIST},
    {"ImagePathRefused", false, L"ChangeServiceConfigW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
};
INSTANTIATE_TEST_SUITE_P(Steps, ServiceConfigurationFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A service that is not registered: the real OpenServiceW fails and the
// action says so.
TEST_F(ServiceConfiguration, RecoveryOfAnUnregisteredServiceFails) {
    const fpmsi::ServiceConfigResult result = fpmsi::SetRecoveryActions(L"FpMsiServiceConfigTestAbsent");
    EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    ASSERT_NE(result.failedCall, nullptr);
    EXPECT_EQ(std::wstring(result.failedCall), L"OpenServiceW");
}

}  // namespace
