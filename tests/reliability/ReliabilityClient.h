// The client side of the reliability suite: the roles that the tests start
// as client processes of the running fpservice (this program, run again
// with a role as its first argument), and the raw request path that sends
// stub data of our own making.
#pragma once

#include <windows.h>
#include <rpc.h>

#include <string>
#include <vector>

#include "HsaKorRpc.h"
#include "RawRpcClient.h"

namespace reliability {

// Runs the role named by argv[1]; returns its exit code, or -1 when argv[1]
// names no role.
int RunClientRole(int argc, wchar_t** argv);

// The command line that runs this program in a role.
std::wstring RoleCommandLine(const std::wstring& role, const std::wstring& arguments = L"");

// Handle of a context on the wire: 32-bit attributes and a UUID.
inline constexpr size_t kWireContextSize = 20;

// Requests laid out as MIDL's stubs lay them out (NDR 2.0, little-endian),
// sent through the run time's raw send-receive path; the status comes back
// instead of an exception.
class RawCaller : public fptest::RawRpcClient {
public:
    RawCaller();

    // A session opened with opnum 0: its 20 wire bytes, empty on failure.
    std::vector<unsigned char> OpenSession();
};

void Put32(std::vector<unsigned char>& buffer, unsigned long value);
long Get32(const std::vector<unsigned char>& buffer, size_t offset);

// The 68-byte block of a SID in text form, zero padded.
std::vector<unsigned char> SidBlock(const wchar_t* text);
// The stub data of DeleteTemplatesForSid after the context handle: the SID
// block of the account as a conformant varying array, then reserved (0).
std::vector<unsigned char> SidRequestBody(const wchar_t* account);

// xorshift64*: the same inputs for the same seed, on every run.
class Random {
public:
    explicit Random(unsigned long long seed) : m_state(seed * 2654435761ULL + 0x9E3779B97F4A7C15ULL) {}
    unsigned long long Next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 2685821657736338717ULL;
    }
    unsigned long Below(unsigned long bound) { return static_cast<unsigned long>(Next() % bound); }

private:
    unsigned long long m_state;
};

}  // namespace reliability
