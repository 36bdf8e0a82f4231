// A session's own lock as a test sees it from outside: the section itself,
// so that a test can find out, from another thread, whether it is held, or
// hold it around a step that the session runs only with it held.
#pragma once

#include "SensorSession.h"

struct SensorSessionProbe {
    static CRITICAL_SECTION* LockOf(CSensorSession& session) { return session.m_cs.get(); }
};
