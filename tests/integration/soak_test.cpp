// A short soak: open, play, seek, stop and close cycles over all 500 ports, several
// ports at once per host thread, in two rounds; every call succeeds, the process's
// threads, descriptors and shared memory return to their start values, and what the heap
// holds in use and what stays resident return within the soak's limits (under a
// sanitizer its leak checker sees the memory instead).
#include <gtest/gtest.h>

#include "tools/stress/soak.h"

namespace qelvano::stress {
namespace {

TEST(Soak, CyclesOverAllPortsLeaveNothingBehind)
{
    SoakOptions o;
    o.files = {"content/mpeg4_short_v1.qvr", "content/h264_short_v1_mp2_16k.qvr",
               "content/mpeg4_long_v2_mp2_24k.qvr"};
    o.cycles = 500;
    o.rounds = 2;
    o.threads = 25;
    o.batch = 4;
    const SoakReport r = RunSoak(o);
    EXPECT_EQ(r.cycles, 500);
    EXPECT_EQ(r.failedCalls, 0);
    EXPECT_GT(r.withPicture, 0);
    EXPECT_GT(r.peak.threads, r.start.process.threads) << "nothing played at once";
    ASSERT_EQ(r.rounds.size(), 2u);
    std::string faults;
    for (const std::string &f : SoakFaults(r))
        faults += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << "start " << r.start.process.Text() << "; " << r.start.heap.Text() << "\nend "
                                << r.end.process.Text() << "; " << r.end.heap.Text() << faults;
}

} // namespace
} // namespace qelvano::stress
