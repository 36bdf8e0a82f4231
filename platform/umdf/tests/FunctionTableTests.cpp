// The function table positions of our UMDF header and of the simulated host,
// against the framework's published UMDF 2.15 function enumeration. The
// positions below are written out from that enumeration, not taken from our
// header, so that a wrong position in either fails here.
#include <UmdfHost.h>

#include <gtest/gtest.h>

#include <set>

namespace {

struct PublishedPosition {
    const char* Function;
    int Ours;       // our header's enumerator
    int Published;  // the framework's UMDF 2.15 position
};

void PrintTo(const PublishedPosition& p, std::ostream* os) {
    *os << p.Function;
}

const PublishedPosition PublishedPositions[] = {
    {"WdfDeviceAssignS0IdleSettings", WdfDeviceAssignS0IdleSettingsTableIndex, 16},
    {"WdfDeviceInitSetPnpPowerEventCallbacks", WdfDeviceInitSetPnpPowerEventCallbacksTableIndex, 19},
    {"WdfDeviceCreate", WdfDeviceCreateTableIndex, 25},
    {"WdfDeviceCreateDeviceInterface", WdfDeviceCreateDeviceInterfaceTableIndex, 27},
    {"WdfDeviceConfigureRequestDispatching", WdfDeviceConfigureRequestDispatchingTableIndex, 40},
    {"WdfDriverCreate", WdfDriverCreateTableIndex, 57},
    {"WdfIoQueueCreate", WdfIoQueueCreateTableIndex, 85},
    {"WdfIoQueueGetDevice", WdfIoQueueGetDeviceTableIndex, 90},
    {"WdfObjectGetTypedContextWorker", WdfObjectGetTypedContextWorkerTableIndex, 123},
    {"WdfObjectAllocateContext", WdfObjectAllocateContextTableIndex, 124},
    {"WdfRequestCompleteWithInformation", WdfRequestCompleteWithInformationTableIndex, 164},
    {"WdfRequestRetrieveOutputBuffer", WdfRequestRetrieveOutputBufferTableIndex, 169},
    {"WdfVerifierDbgBreakPoint", WdfVerifierDbgBreakPointTableIndex, 240},
};

class PublishedPositionTest : public testing::TestWithParam<PublishedPosition> {};

TEST_P(PublishedPositionTest, HeaderAndHostUseIt) {
    EXPECT_EQ(GetParam().Ours, GetParam().Published);
    EXPECT_TRUE(umdfhost::ProvidesFunctionAt(GetParam().Published)) << "the host serves the call there";
}

INSTANTIATE_TEST_SUITE_P(Umdf215, PublishedPositionTest, testing::ValuesIn(PublishedPositions),
                         [](const testing::TestParamInfo<PublishedPosition>& info) {
                             return std::string(info.param.Function);
                         });

TEST(FunctionTable, HasTheSizeOfUmdf215) {
    EXPECT_EQ(static_cast<int>(WdfFunctionTableNumEntries), 257);
    EXPECT_FALSE(umdfhost::ProvidesFunctionAt(257));
}

TEST(FunctionTable, HostServesNothingBesideThePublishedPositionsOfOurCalls) {
    std::set<size_t> published;
    for (const PublishedPosition& p : PublishedPositions) {
        published.insert(static_cast<size_t>(p.Published));
    }
    for (size_t position = 0; position < 257; ++position) {
        EXPECT_EQ(umdfhost::ProvidesFunctionAt(position), published.count(position) == 1) << "position " << position;
    }
}

// Where the framework's own names and kinds differ from a first guess: the
// default idle timeout is a ULONG macro beside the enumerator.
TEST(FrameworkNames, IdleTimeoutDefaultIsAMacroBesideTheEnumerator) {
#ifndef IdleTimeoutDefaultValue
    ADD_FAILURE() << "IdleTimeoutDefaultValue is a macro";
#endif
    EXPECT_EQ(static_cast<int>(IdleTimeoutDefaultConstant), 0);
    EXPECT_EQ(IdleTimeoutDefaultValue, 0u);
    EXPECT_EQ(sizeof(IdleTimeoutDefaultValue), sizeof(ULONG));
}

}  // namespace
