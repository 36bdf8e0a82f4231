// Test-side helpers for the simulated biometric framework: give a test (and
// the processes it starts, or a service under the service control manager)
// a script, read back the journal, and drive the blocking events.
#pragma once

#include <windows.h>

#include <wil/resource.h>

#include <string>
#include <vector>

#include "StandInTesting.h"
#include "WinBioSim.h"

namespace winbiosim {

using fpsim::Channel;
using fpsim::HexBytes;
using fpsim::HrToken;
using fpsim::LineHas;
using fpsim::Tokens;

std::string CodeToken(ULONG controlCode);                              // "code=0x442408"
std::string BytesToken(const char* key, const void* bytes, size_t size);  // "send=01010000", "-" when empty

// A script file and a journal file in a private temp folder, announced
// through the chosen channel for as long as the object lives (tests that use
// the registry channel share the CTest RESOURCE_LOCK fpservice_endpoint).
// Until SetScript is called the script is "use default". The next simulated
// call in any process after SetScript loads the new script and starts from
// its state.
class ScriptedFramework : public fpsim::ScriptFiles {
public:
    explicit ScriptedFramework(Channel channel = Channel::Environment);
};

// The two named events of "block <function> <name>". The name is made
// unique (base, process id, counter) so that parallel tests never share
// events; put Name() into the script. Create the object before the call is
// made: the events live as long as some process holds them.
class BlockPoint {
public:
    explicit BlockPoint(const std::string& base = "block");
    const std::string& Name() const { return m_name; }
    bool Ready() const { return m_entered && m_release; }
    // Waits until a call reached the block.
    bool WaitEntered(DWORD timeoutMs = 10000) const;
    bool Entered() const { return WaitEntered(0); }
    // Lets every call waiting on this block (and every later one) go on.
    void Release() const;

private:
    std::string m_name;
    wil::unique_handle m_entered;
    wil::unique_handle m_release;
};

// Checks a script text with the framework's own parser: S_OK, or
// WINBIOSIM_E_BAD_SCRIPT with "<path>:<line>: ..." in message. The text is
// written to a temporary file whose path goes to path when given.
HRESULT CheckScriptText(const std::string& text, std::wstring& message, std::wstring* path = nullptr);

}  // namespace winbiosim
