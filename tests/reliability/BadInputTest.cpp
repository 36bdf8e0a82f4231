// Bad input through the real interface: random SID blocks and option values
// from several client processes, and malformed stub data (short SID blocks,
// bad context handles, truncated requests) sent through the run time's raw
// send-receive path. The service keeps serving and deletes nothing it
// should not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ReliabilityClient.h"
#include "ReliabilitySupport.h"
#include "WinBioSim.h"
#include "WinBioSimTesting.h"

#include <wil/resource.h>

namespace reliability {
namespace {

using fptest::ChildProcess;
using winbiosim::Channel;

constexpr wchar_t kEnrolled[] = L"S-1-5-21-3623811015-3361044348-30300820-1001";
constexpr wchar_t kAlsoEnrolled[] = L"S-1-5-21-3623811015-3361044348-30300820-1002";
constexpr char kUnit[] =
    "unit 3 manufacturer=\"Quelvarin\"\n"
    "option 257 42\n"
    "option 256 1\n"
    "template 3 S-1-5-21-3623811015-3361044348-30300820-1001 2,7\n"
    "template 3 S-1-5-21-3623811015-3361044348-30300820-1002 1\n";

constexpr int kFloodClients = 4;
// Each client's blocks go through every header shape (a revision-1 block
// for each sub-authority count, then random ones) once every 512 blocks
// (ReliabilityClient.cpp): the journaled part shows each shape once per
// client, the bulk twice more.
constexpr long kShapeCycle = 512;
constexpr long kBlocksPerClient = 2 * kShapeCycle;
// Blocks of the flood that the journal records (it costs a file write per
// call): every shape of block reaches the unit or is turned away.
constexpr long kJournaledBlocksPerClient = kShapeCycle;
// Each client also stops at a time budget, so that a slow or busy machine
// still ends both parts well inside the test's bound; the test then reports
// how many blocks went, and the journaled part must have sent them all. On
// this machine under a full suite's load the whole test took up to 50 s
// with twice the bulk.
constexpr DWORD kJournaledBudgetMs = 30000;
constexpr DWORD kBulkBudgetMs = 15000;
// How long a client may take past its budget to finish its call and exit.
constexpr DWORD kFloodExitMarginMs = 120000;

// Stops the simulated framework's journal while it lives (the service
// reads the registry channel at every call) and restores it afterwards.
class JournalPause {
public:
    JournalPause() {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, WINBIOSIM_REGISTRY_KEY, 0, nullptr, 0, KEY_READ | KEY_SET_VALUE |
                        KEY_WOW64_64KEY, nullptr, m_key.put(), nullptr);
        DWORD size = sizeof(m_path);
        if (m_key && RegGetValueW(m_key.get(), nullptr, WINBIOSIM_JOURNAL_VALUE, RRF_RT_REG_SZ, nullptr, m_path,
                                  &size) == ERROR_SUCCESS) {
            m_paused = RegDeleteValueW(m_key.get(), WINBIOSIM_JOURNAL_VALUE) == ERROR_SUCCESS;
        }
    }
    ~JournalPause() {
        if (m_paused) {
            RegSetValueExW(m_key.get(), WINBIOSIM_JOURNAL_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(m_path),
                           static_cast<DWORD>((wcslen(m_path) + 1) * sizeof(wchar_t)));
        }
    }
    JournalPause(const JournalPause&) = delete;
    JournalPause& operator=(const JournalPause&) = delete;
    bool Paused() const { return m_paused; }

private:
    wil::unique_hkey m_key;
    wchar_t m_path[MAX_PATH] = {};
    bool m_paused = false;
};

class BadInputTest : public ConsoleServerSuite<BadInputTest> {
protected:
    // The registry channel, so that the journal can be paused.
    static void SetUpTestSuite() { StartServer("bad-input", kUnit, Channel::Registry); }
    void SetUp() override {
        ConsoleServerSuite::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(s_framework->SetScript(kUnit));
        s_framework->ClearJournal();
    }

    // Templates deleted so far, by the journal.
    static long long Deleted(const std::vector<std::string>& journal) {
        long long deleted = 0;
        for (const std::string& line : journal) {
            if (line.rfind("WinBioDeleteTemplate ", 0) == 0) {
                deleted += std::max(0LL, Number(line, "deleted"));
            }
        }
        return deleted;
    }

    // The enrolled account's templates go with a well-formed request: the
    // deletion path was live all along.
    void ExpectEnrolledAccountStillDeletable(const wchar_t* account = kEnrolled, long long templates = 2) {
        RawCaller caller;
        std::vector<unsigned char> session = caller.OpenSession();
        ASSERT_FALSE(session.empty());
        std::vector<unsigned char> request = session, reply;
        const std::vector<unsigned char> body = SidRequestBody(account);
        request.insert(request.end(), body.begin(), body.end());
        s_framework->ClearJournal();
        ASSERT_EQ(caller.Call(8, request, &reply), RPC_S_OK);
        ASSERT_EQ(caller.Call(1, session, &reply), RPC_S_OK);
        EXPECT_EQ(Deleted(s_framework->Journal()), templates);
    }
};

// The flood role's arguments: its seed, how many SID blocks it sends at
// most and its time budget.
std::wstring FloodArguments(int seed, long blocks, DWORD budgetMs) {
    return L"--seed " + std::to_wstring(seed) + L" --count " + std::to_wstring(blocks) + L" --ms " +
           std::to_wstring(budgetMs);
}

// Adds what one flood client did, by its output line, to the summary;
// returns the SID blocks it sent.
long long CountFloodClient(const std::string& clientOutput, AreaSummary& summary) {
    const std::string output = " " + clientOutput;
    const long long sids = std::max(0LL, Number(output, "sids"));
    summary.calls += std::max(0LL, Number(output, "calls"));
    summary.badInputs += sids + std::max(0LL, Number(output, "options"));
    return sids;
}

// Runs the flood role in several client processes at once; adds what they
// did to the summary and returns the SID blocks sent.
long long Flood(long blocksPerClient, DWORD budgetMs, int firstSeed, AreaSummary& summary) {
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < kFloodClients; ++i) {
        clients.push_back(std::make_unique<ChildProcess>());
        EXPECT_TRUE(clients.back()->Start(
            RoleCommandLine(L"flood", FloodArguments(firstSeed + i, blocksPerClient, budgetMs))));
    }
    long long sids = 0;
    for (auto& client : clients) {
        EXPECT_TRUE(client->WaitForExit(budgetMs + kFloodExitMarginMs)) << client->Output();
        EXPECT_EQ(client->ExitCode(), 0u) << client->Output();
        sids += CountFloodClient(client->Output(), summary);
    }
    return sids;
}

// The flood's time budget is what ends it on a slow machine: a client asked
// for more blocks than any machine sends in the test's bound stops at a
// short budget, cleanly, having sent some of them.
TEST_F(BadInputTest, FloodStopsAtItsTimeBudget) {
    constexpr long kBlocksNoMachineSends = 1000000000;
    constexpr DWORD kShortBudgetMs = 500;
    constexpr DWORD kGenerousBoundMs = 120000;
    const fptest::ProcessResult result =
        RunRole(L"flood", FloodArguments(200, kBlocksNoMachineSends, kShortBudgetMs), kGenerousBoundMs);
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    const long long sids = CountFloodClient(result.output, s_summary);
    std::printf("flood with a %lu ms budget: %lld of %ld SID blocks sent\n", kShortBudgetMs, sids,
                kBlocksNoMachineSends);
    EXPECT_GT(sids, 0) << result.output;
    EXPECT_LT(sids, kBlocksNoMachineSends) << result.output;
    EXPECT_TRUE(s_server->IsRunning()) << s_server->Output();
}

TEST_F(BadInputTest, RandomSidBlocksAndOptionValuesFromSeveralClients) {
    // A journaled part first: no block reaches the unit with a size beyond
    // the identity's 68-byte field, and none matches an account.
    long long sids = Flood(kJournaledBlocksPerClient, kJournaledBudgetMs, 1, s_summary);
    std::vector<std::string> journal = s_framework->Journal();
    long long deletions = 0;
    std::set<long long> sidSizes;
    for (const std::string& line : journal) {
        if (line.rfind("WinBioDeleteTemplate ", 0) == 0) {
            ++deletions;
            if (Token(line, "identity") == "sid") {
                ASSERT_LE(Number(line, "sidsize"), 68) << line;
                sidSizes.insert(Number(line, "sidsize"));
            }
        }
    }
    std::printf("journaled part: %lld blocks sent, %lld reached the unit\n", sids, deletions);
    EXPECT_EQ(sids, kFloodClients * kJournaledBlocksPerClient);
    // Every SID that fits the block, 0 to 15 sub-authorities, reached the
    // unit.
    for (long long subAuthorities = 0; subAuthorities <= 15; ++subAuthorities) {
        EXPECT_EQ(sidSizes.count(8 + 4 * subAuthorities), 1u)
            << "no block with " << subAuthorities << " sub-authorities reached the unit";
    }
    EXPECT_EQ(Deleted(journal), 0);
    EXPECT_EQ(LeftBehind(journal), "");

    // Then the bulk, unrecorded.
    long long bulk = 0;
    {
        JournalPause pause;
        ASSERT_TRUE(pause.Paused());
        bulk = Flood(kBlocksPerClient, kBulkBudgetMs, 100, s_summary);
    }
    const long long planned = kFloodClients * kBlocksPerClient;
    std::printf("flood: %lld of %lld planned SID blocks of the bulk sent within the time budget\n", bulk, planned);
    // The bulk reached the unit with a good part of its share, whatever the
    // machine's speed.
    EXPECT_GE(bulk, planned / 10);
    ASSERT_TRUE(s_server->IsRunning()) << s_server->Output();
    // Every enrolled template is still there: the accounts' own blocks
    // delete them all now.
    ExpectEnrolledAccountStillDeletable(kEnrolled, 2);
    ExpectEnrolledAccountStillDeletable(kAlsoEnrolled, 1);
}

// Requests whose stub data do not match the declarations.
TEST_F(BadInputTest, MalformedRequestsAreRefusedAndServiceGoesOn) {
    RawCaller caller;
    ASSERT_TRUE(caller.Bound());
    const std::vector<unsigned char> session = caller.OpenSession();
    ASSERT_EQ(session.size(), kWireContextSize);
    std::vector<unsigned char> reply;
    long long tried = 0, refused = 0;
    auto send = [&](unsigned opnum, const std::vector<unsigned char>& request) {
        ++tried;
        const RPC_STATUS status = caller.Call(opnum, request, &reply);
        refused += status != RPC_S_OK;
        return status;
    };

    // Well-formed request bodies after the context handle, per opnum.
    std::vector<unsigned char> value;
    Put32(value, 7);
    const std::vector<unsigned char> enrolled = SidBlock(kEnrolled);
    const std::vector<unsigned char> sidBody = SidRequestBody(kEnrolled);
    const std::vector<std::vector<unsigned char>> bodies = {
        {}, {}, value, value, value, value, {}, {}, sidBody, value, value};

    // Every request cut short: never served, never a deletion. (Opnum 1 is
    // left to the end: it closes the session.)
    for (unsigned opnum = 2; opnum <= 10; ++opnum) {
        std::vector<unsigned char> whole = session;
        whole.insert(whole.end(), bodies[opnum].begin(), bodies[opnum].end());
        for (size_t length = 0; length < whole.size(); ++length) {
            EXPECT_NE(send(opnum, std::vector<unsigned char>(whole.begin(), whole.begin() + length)), RPC_S_OK)
                << "opnum " << opnum << " cut to " << length << " bytes";
        }
    }

    // Context handles the service never handed out.
    Random random(7);
    for (int i = 0; i < 200; ++i) {
        std::vector<unsigned char> bogus(kWireContextSize);
        for (unsigned char& byte : bogus) {
            byte = static_cast<unsigned char>(random.Next());
        }
        if (i % 2 == 0) {
            bogus[0] = bogus[1] = bogus[2] = bogus[3] = 0;  // plain attributes, unknown UUID
        }
        const unsigned opnum = 2 + i % 9;
        bogus.insert(bogus.end(), bodies[opnum].begin(), bodies[opnum].end());
        EXPECT_NE(send(opnum, bogus), RPC_S_OK) << "opnum " << opnum;
    }

    // SID blocks shorter than 68 bytes, as conformant varying arrays that
    // say so: none is a request of this interface, even one that holds the
    // account's whole SID (28 bytes), so nothing is deleted. The padding and
    // reserved that follow are zero, so a read past a 27-byte block would
    // complete the SID and show.
    for (unsigned long count : {0ul, 1ul, 2ul, 8ul, 12ul, 27ul, 28ul, 67ul}) {
        std::vector<unsigned char> request = session;
        Put32(request, count);
        Put32(request, 0);
        Put32(request, count);
        request.insert(request.end(), enrolled.begin(), enrolled.begin() + count);
        while (request.size() % 4 != 0) {
            request.push_back(0);
        }
        Put32(request, 0);
        ++tried;
        caller.Call(8, request, &reply);
    }
    // A block whose counts and offset lie about the 68 bytes that follow
    // (a stranger's SID: Wine's stubs ignore the offset and pass the bytes).
    const std::vector<unsigned char> stranger = SidBlock(L"S-1-5-21-1-2-3-4242");
    for (const auto& lie : std::vector<std::vector<unsigned long>>{{68, 4, 64}, {68, 0, 200}, {1000, 0, 1000}}) {
        std::vector<unsigned char> request = session;
        for (unsigned long word : lie) {
            Put32(request, word);
        }
        request.insert(request.end(), stranger.begin(), stranger.end());
        Put32(request, 0);
        ++tried;
        caller.Call(8, request, &reply);
    }
    EXPECT_EQ(Deleted(s_framework->Journal()), 0);

    // The session itself is intact and still served.
    std::vector<unsigned char> request = session;
    Put32(request, 7);
    ASSERT_EQ(caller.Call(2, request, &reply), RPC_S_OK);
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(Get32(reply, 0), 42);
    ASSERT_EQ(caller.Call(1, session, &reply), RPC_S_OK);
    EXPECT_EQ(reply, std::vector<unsigned char>(kWireContextSize, 0));
    // A closed session's handle is refused like any other unknown one.
    request = session;
    Put32(request, 7);
    EXPECT_NE(send(2, request), RPC_S_OK);

    s_summary.calls += tried + 3;
    s_summary.badInputs += tried;
    EXPECT_TRUE(s_server->IsRunning()) << s_server->Output();
    EXPECT_EQ(LeftBehind(s_framework->Journal()), "");
    ExpectEnrolledAccountStillDeletable();
    std::printf("malformed requests: %lld tried, %lld refused by the run time\n", tried, refused);
}

}  // namespace
}  // namespace reliability
