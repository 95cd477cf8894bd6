// qelvano-info's frame walk on hand-made damage: headers that are no frames, noise,
// files that end early.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "format/bytes.h"
#include "tests/tools/test_files.h"
#include "tools/info/recording_scan.h"
#include "tools/mux/recording_writer.h"

namespace qelvano::info {
namespace {

namespace fs = std::filesystem;

class Scan : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories("tools_scan_test");
        const std::vector<uint8_t> video = testing::ReadBytes("content/es/h264_4s.h264");
        video_ = video;
        const mux::VideoInput input{video_, elementary::SplitH264Video(video_),
                                    format::kVideoH264};
        clean_ = mux::WriteRecording(input, nullptr, {});
        ASSERT_EQ(clean_.frames.size(), 100u);
    }
    ScanResult ScanBytes(const std::vector<uint8_t> &bytes)
    {
        const std::string path = "tools_scan_test/" + std::string(::testing::UnitTest::GetInstance()
                                                                      ->current_test_info()
                                                                      ->name());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return ScanRecording(path);
    }
    // The clean recording with bytes put in before frame k.
    std::vector<uint8_t> Insert(size_t k, const std::vector<uint8_t> &bytes) const
    {
        std::vector<uint8_t> out = clean_.bytes;
        out.insert(out.begin() + ptrdiff_t(clean_.frames[k].offset), bytes.begin(), bytes.end());
        return out;
    }

    std::vector<uint8_t> video_;
    mux::Recording clean_;
};

// A short header with the sync but lengths that add up to 0 or less is no frame.
TEST_F(Scan, HeadersThatAreNoFrames)
{
    struct Case {
        int32_t video;
        uint16_t audio;
    };
    for (const Case c : {Case{0, 0}, Case{-5, 5}, Case{-1000, 0}, Case{int32_t(0x80000000), 0}}) {
        std::vector<uint8_t> h(16);
        format::WriteU32(h.data(), 0xB2010000);
        format::WriteU32(h.data() + 8, uint32_t(c.video));
        format::WriteU16(h.data() + 12, c.audio);
        const ScanResult r = ScanBytes(Insert(50, h));
        EXPECT_EQ(r.videoFrames, 100u) << c.video;
        EXPECT_EQ(r.skippedBytes, 16u) << c.video;
        EXPECT_EQ(r.skippedRuns, 1u);
        EXPECT_EQ(r.truncatedSize, 0);
    }
}

// A length that points past the end of the file, with frames behind it: broken, not
// the last frame cut short.
TEST_F(Scan, BrokenLengthInTheMiddle)
{
    std::vector<uint8_t> bytes = clean_.bytes;
    const size_t at = size_t(clean_.frames[40].offset);
    format::WriteU32(bytes.data() + at + 8, 0x7FFFFFF0);
    const ScanResult r = ScanBytes(bytes);
    EXPECT_EQ(r.videoFrames, 99u);
    EXPECT_EQ(r.skippedBytes, clean_.frames[41].offset - at);
    EXPECT_EQ(r.truncatedSize, 0);
    EXPECT_EQ(r.firstVideoTimestamp, 0u);
    EXPECT_EQ(r.lastVideoTimestamp, 3960u);
}

TEST_F(Scan, NoiseAndShortFiles)
{
    std::vector<uint8_t> noise = clean_.bytes;
    noise.resize(200000);
    uint32_t state = 99;
    for (size_t i = 60; i < noise.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        noise[i] = (state >> 29) == 0 ? 0 : (state >> 29) == 1 ? 1 : uint8_t(state >> 20);
    }
    const ScanResult r = ScanBytes(noise);
    EXPECT_TRUE(r.error.empty());
    EXPECT_TRUE(r.headerRead);
    EXPECT_LE(r.skippedBytes + r.truncatedHave, noise.size() - 60);

    const ScanResult tiny = ScanBytes(std::vector<uint8_t>(clean_.bytes.begin(), clean_.bytes.begin() + 59));
    EXPECT_FALSE(tiny.headerRead);
    const ScanResult bare = ScanBytes(std::vector<uint8_t>(clean_.bytes.begin(), clean_.bytes.begin() + 60));
    EXPECT_TRUE(bare.headerRead);
    EXPECT_EQ(bare.videoFrames + bare.soundFrames + bare.skippedBytes, 0u);
    // A header cut inside the first frame header: the frame is cut short.
    const ScanResult cut = ScanBytes(std::vector<uint8_t>(clean_.bytes.begin(), clean_.bytes.begin() + 70));
    EXPECT_EQ(cut.videoFrames, 0u);
    EXPECT_EQ(cut.skippedBytes, 10u);
    EXPECT_FALSE(ScanRecording("tools_scan_test/missing").error.empty());
}

} // namespace
} // namespace qelvano::info
