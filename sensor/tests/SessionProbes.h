// What a test observes of a session's lock and of the biometric session it
// keeps, from outside the session: its critical section through the probe
// (SensorSessionProbe.h), and its biometric calls as the simulated framework
// journals them.
#pragma once

#include "CSLock.h"
#include "SensorSession.h"
#include "SensorSessionProbe.h"

#include "WinBioSimTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace unittest {

// The session's own lock (m_cs).
inline CRITICAL_SECTION* SessionLockOf(CSensorSession& session) {
    return SensorSessionProbe::LockOf(session);
}

// True when another thread can enter the section, that is when no thread
// holds it (this thread's own hold would not show from here).
inline bool SectionIsFree(CRITICAL_SECTION* section) {
    bool free = false;
    std::thread probe([section, &free] {
        if (TryEnterCriticalSection(section)) {
            free = true;
            LeaveCriticalSection(section);
        }
    });
    probe.join();
    return free;
}

inline bool SessionLockIsFree(CSensorSession& session) {
    return SectionIsFree(SessionLockOf(session));
}

// True when the session still keeps a biometric session handle. The session
// closes a kept handle, and only a kept one, when asked to close its
// leftover, so the answer is whether that close reaches the framework; the
// kept handle is closed by the asking.
inline bool KeepsBiometricSession(CSensorSession& session, const winbiosim::ScriptedFramework& framework) {
    CRITICAL_SECTION* section = SessionLockOf(session);
    const size_t closesBefore = framework.Count({"WinBioCloseSession"});
    {
        CCSLock sessionLock(section);
        session.CloseLeftoverUnitSession();
    }
    return framework.Count({"WinBioCloseSession"}) != closesBefore;
}

// The "session=N" token of the one biometric session opened since the
// journal was last cleared.
inline std::string OpenedSessionToken(const winbiosim::ScriptedFramework& framework) {
    const std::vector<std::string> opened = framework.Find({"WinBioOpenSession"});
    if (opened.size() != 1) {
        return "session=?";
    }
    const std::string& line = opened[0];
    const size_t start = line.find(" session=") + 1;
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace unittest
