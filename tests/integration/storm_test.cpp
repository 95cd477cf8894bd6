// Storms through the exports: ports playing the test recordings of both codecs while
// host threads call every export in random order and the decode callbacks call exports
// of their own port. The watchdog aborts on a call that does not return; the sanitizer
// passes see the races and the leaks; every port ends closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/stress/storm.h"

namespace qelvano::stress {
namespace {

std::vector<std::string> Recordings()
{
    return {"content/mpeg4_long_v1_mp2_32k_12s.qvr", "content/h264_long_v2_embedded_12s.qvr",
            "content/mpeg4_long_v2_mp2_24k.qvr", "content/h264_short_v1_mp2_16k.qvr",
            "content/codec_change_long_v1.qvr"};
}

StormOptions Short(uint32_t seed)
{
    StormOptions o;
    o.files = Recordings();
    o.scratch = std::filesystem::temp_directory_path() / ("qelvano-storm-" + std::to_string(seed));
    std::filesystem::create_directories(o.scratch);
    o.seed = seed;
    o.length = std::chrono::milliseconds(1500);
    o.streamPorts = 8; // pushed through InputData in pieces of random size
    // A hang, not the slowness of a loaded machine under a sanitizer: the bound is wide.
    o.bound = std::chrono::milliseconds(60000);
    return o;
}

void ExpectCalm(const StormReport &r)
{
    EXPECT_EQ(r.portsLeftOpen, 0);
    EXPECT_GT(r.pictures, 0u) << "nothing played";
    EXPECT_GT(r.calls, 1000u);
    EXPECT_GT(r.byCall.size(), 20u);
}

TEST(Storm, SixtyFourPortsSixteenHostThreads)
{
    const StormReport r = RunStorm(Short(1));
    ExpectCalm(r);
    // Some of each kind of call found a playing port.
    for (const char *name : {"QELVANO_Pause", "QELVANO_SetPlayedTime", "QELVANO_CapPic", "QELVANO_Play"})
        EXPECT_GT(r.succeeded.count(name), 0u) << name;
}

// Callbacks that stop and close their own ports often, beside host closes and opens.
TEST(Storm, CallbacksThatStopAndCloseTheirOwnPorts)
{
    StormOptions o = Short(2);
    o.ports = 24;
    o.otherPorts = 8;
    o.threads = 8;
    o.callbackPause = 100;
    o.callbackStop = 40;
    o.callbackClose = 30;
    ExpectCalm(RunStorm(o));
}

} // namespace
} // namespace qelvano::stress
