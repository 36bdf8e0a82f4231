// Test-side helpers for our stand-in of the firmware's WMI provider: give a
// test (and the processes it starts) a script, read back the journal, and
// put the stand-in in place of WMI's locator class, in this process or in
// the whole Wine prefix.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <wil/com.h>
#include <wil/resource.h>

#include <string>

#include "StandInTesting.h"
#include "WmiSim.h"

namespace wmisim {

using fpsim::Channel;
using fpsim::HrToken;
using fpsim::LineHas;
using fpsim::Tokens;

// A script file and a journal file in a private temporary folder, announced
// through the chosen channel for as long as the object lives. Until
// SetScript is called the script publishes nothing and fails nothing.
class ScriptedProvider : public fpsim::ScriptFiles {
public:
    explicit ScriptedProvider(Channel channel = Channel::Environment);
};

// The stand-in's class object registered for CLSID_WbemLocator in this
// process's multithreaded apartment, which the object keeps alive: every
// CoCreateInstance of the locator on a thread of that apartment gets the
// stand-in while the object lives. Threads in a single-threaded apartment
// still get the platform's own WMI.
class InProcessLocator {
public:
    InProcessLocator();
    ~InProcessLocator();
    InProcessLocator(const InProcessLocator&) = delete;
    InProcessLocator& operator=(const InProcessLocator&) = delete;
    bool Ready() const { return m_cookie != 0; }

private:
    wil::unique_couninitialize_call m_apartment;
    wil::unique_hmodule m_module;
    DWORD m_cookie = 0;
};

// Points CLSID_WbemLocator's InprocServer32 (HKLM, 64-bit view) at
// wbemsim.dll in the system folder, so that every process of the Wine
// prefix that creates the locator from now on loads the stand-in; the
// previous values come back when the object goes. Global to the prefix: a
// test that uses it carries the CTest RESOURCE_LOCK fpservice_endpoint, which
// every test that creates a locator shares.
class LocatorRegistration {
public:
    LocatorRegistration();
    ~LocatorRegistration();
    LocatorRegistration(const LocatorRegistration&) = delete;
    LocatorRegistration& operator=(const LocatorRegistration&) = delete;
    bool Ready() const { return m_ready; }
    // "C:\...\wbemsim.dll", what the registration points at.
    const std::wstring& ModulePath() const { return m_modulePath; }

private:
    struct SavedValue {
        bool present = false;
        DWORD type = REG_SZ;
        std::wstring data;
    };
    wil::unique_hkey m_key;
    bool m_ready = false;
    std::wstring m_modulePath;
    SavedValue m_savedServer;
    SavedValue m_savedThreadingModel;
};

// Checks a script text with the stand-in's own parser: S_OK, or
// WMISIM_E_BAD_SCRIPT with "<path>:<line>: ..." in message. The text is
// written to a temporary file whose path goes to path when given.
HRESULT CheckScriptText(const std::string& text, std::wstring& message, std::wstring* path = nullptr);

}  // namespace wmisim
