// The stream player's input without a running engine: bytes before Play are refused and
// not kept; a missing pointer is refused.
#include <gtest/gtest.h>

#include "player/stream_player.h"
#include "tests/player/recording.h"

namespace qelvano::player {
namespace {

TEST(StreamInput, RefusedAndNotKeptUntilPlay)
{
    testing::Recording r;
    r.Pictures(10, 0, 40, 5, 900);
    StreamPlayer p(3);
    EXPECT_FALSE(p.InputData(r.bytes.data(), uint32_t(r.bytes.size()))); // nothing opened
    ASSERT_EQ(p.Open(r.bytes.data(), 60), 0);
    EXPECT_FALSE(p.InputData(r.bytes.data() + 60, uint32_t(r.bytes.size() - 60)));
    EXPECT_EQ(p.Held(), 0u);
    EXPECT_TRUE(p.Resync());
    EXPECT_FALSE(p.InputData(nullptr, 100));
    EXPECT_EQ(p.Held(), 0u);
    // Stop without Play changes nothing; native recording needs only the header.
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_FALSE(p.Accepting());
    const std::string out = ::testing::TempDir() + "qelvano-stream-input.qvr";
    EXPECT_EQ(p.StartNativeCapture(out.c_str()), 0);
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_TRUE(p.NativeCapturing()); // a stream recording stays on across Stop
    EXPECT_EQ(p.StopNativeCapture(), 0);
    std::remove(out.c_str());
}

} // namespace
} // namespace qelvano::player
