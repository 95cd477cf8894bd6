// A short soak: open, play, seek, stop and close cycles over all 500 ports, several
// ports at once per host thread; every call succeeds and the process's threads and
// descriptors return to their start values (the leak checker of the sanitizer pass
// sees the memory).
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
    o.threads = 25;
    o.batch = 4;
    const SoakReport r = RunSoak(o);
    EXPECT_EQ(r.cycles, 500);
    EXPECT_EQ(r.failedCalls, 0);
    EXPECT_GT(r.withPicture, 0);
    EXPECT_EQ(r.end.threads, r.start.threads) << r.end.Text();
    EXPECT_EQ(r.end.fds, r.start.fds) << r.end.Text();
    EXPECT_EQ(r.end.shmSegments, r.start.shmSegments);
    EXPECT_GT(r.peak.threads, r.start.threads) << "nothing played at once";
}

} // namespace
} // namespace qelvano::stress
