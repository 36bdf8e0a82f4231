// A session on a scripted unit, with the checks that every unit operation
// must pass on every path: the bracket it opened closed, the unit it locked
// unlocked, the session's lock left.
#pragma once

#include "SensorCallWatch.h"
#include "SessionCells.h"
#include "SessionProbes.h"
#include "SsoRegistry.h"

#include "WinBioSimTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace unittest {

// The unit the scripts name; journal lines carry it as "unit=5".
constexpr char kOurUnit[] = "unit 5 capabilities=0x1 manufacturer=\"Quelvarin\"\n";

class UnitOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_framework.Ready());
        ASSERT_TRUE(m_sso.Ready());
    }

    void TearDown() override {
        if (m_cell != nullptr) {
            DestroySensorSession(m_cell);
        }
    }

    // A bad script would fail every call and so pass some cases for the
    // wrong reason.
    void Script(const std::string& text) {
        std::wstring problem;
        ASSERT_EQ(winbiosim::CheckScriptText(text, problem), S_OK) << std::string(problem.begin(), problem.end());
        ASSERT_TRUE(m_framework.SetScript(text));
    }

    // A session as the service creates it, freed when the test ends.
    CSensorSession& NewSession() {
        m_cell = CreateSensorSession();
        EXPECT_NE(m_cell, nullptr);
        m_framework.ClearJournal();
        return (*m_cell)->m_session;
    }

    // One bracket opened and closed, with the unit locked and unlocked for
    // maintenance and never otherwise; the session's lock left.
    void ExpectOneBalancedBracket(CSensorSession& session, bool maintenance) {
        using winbiosim::HrToken;
        EXPECT_EQ(m_framework.Count({"WinBioOpenSession", "factor=8", "pool=1", maintenance ? "flags=2" : "flags=0",
                                     HrToken(S_OK)}),
                  1u);
        EXPECT_EQ(m_framework.Count({"WinBioOpenSession"}), 1u);
        EXPECT_EQ(m_framework.Count({"WinBioCloseSession", HrToken(S_OK)}), 1u);
        EXPECT_EQ(m_framework.Count({"WinBioLockUnit", "unit=5", HrToken(S_OK)}), maintenance ? 1u : 0u);
        EXPECT_EQ(m_framework.Count({"WinBioUnlockUnit", "unit=5", HrToken(S_OK)}), maintenance ? 1u : 0u);
        EXPECT_EQ(m_framework.Count({"WinBioLockUnit"}), m_framework.Count({"WinBioUnlockUnit"}));
        EXPECT_TRUE(SessionLockIsFree(session));
        EXPECT_FALSE(KeepsBiometricSession(session, m_framework));
    }

    // The "session=N" token of the biometric session the operation opened.
    std::string OpenedSessionToken() const { return unittest::OpenedSessionToken(m_framework); }

    // Declared first, so that it sees each session's lock initialised and
    // deleted.
    SensorCallWatch m_calls;
    winbiosim::ScriptedFramework m_framework;
    ssotest::SsoRegistryGuard m_sso;
    SensorSessionCell* m_cell = nullptr;
};

}  // namespace unittest
