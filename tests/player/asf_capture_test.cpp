// ASF recording from the player's side: a real recording's frames fed as frame records,
// the file read back by ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "format/frame_header.h"
#include "player/file_player.h"
#include "player/stream_player.h"

namespace qelvano::player {
namespace {

// Every frame of a recording as a frame record (descriptor, then the frame's bytes).
std::vector<std::vector<uint8_t>> Records(const std::string &path, int64_t dataOffset)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = size_t(dataOffset); at + format::kShortHeaderSize <= b.size();) {
        auto h = format::ParseFrameHeader(std::span(b).subspan(at));
        if (!h || at + size_t(h->FrameSize()) > b.size())
            break;
        std::vector<uint8_t> r(format::kDescriptorSize);
        format::WriteDescriptor(format::DescribeFrame(*h), r.data());
        r.insert(r.end(), b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + size_t(h->FrameSize())));
        records.push_back(std::move(r));
        at += size_t(h->FrameSize());
    }
    return records;
}

// "codec_type,packets" per stream, by ffprobe.
std::string Probe(const std::string &path)
{
    const std::string command = "ffprobe -v error -count_packets -show_entries "
                                "stream=codec_type,nb_read_packets -of csv=p=0 '" + path + "'";
    std::FILE *p = popen(command.c_str(), "r");
    if (!p)
        return {};
    std::string out;
    char line[256];
    while (std::fgets(line, sizeof line, p))
        out += line;
    pclose(p);
    return out;
}

TEST(AsfCapture, RecordsEveryFrameFromTheFirstKeyFrame)
{
    const std::string source = "content/h264_short_v1_mp2_16k.qvr";
    const std::string asf = ::testing::TempDir() + "qelvano-capture.asf";
    FilePlayer p(0);
    ASSERT_EQ(p.Open(source.c_str()), 0);
    const auto records = Records(source, p.DataOffset());
    ASSERT_EQ(records.size(), 156u); // 100 pictures, 56 sound frames

    EXPECT_EQ(p.StopAsfCapture(), 1); // nothing recording
    EXPECT_FALSE(p.StartAsfCapture("", 0));
    ASSERT_TRUE(p.StartAsfCapture(asf.c_str(), 0));
    EXPECT_TRUE(p.AsfCapturing());
    EXPECT_FALSE(p.StartAsfCapture(asf.c_str(), 0)); // already recording
    // Begin after the first key frame: the pictures before the second one are skipped.
    size_t skipped = 0, pictures = 0, sounds = 0;
    bool keySeen = false;
    for (size_t i = 1; i < records.size(); ++i) {
        const format::FrameDescriptor d = format::ReadDescriptor(records[i].data());
        keySeen = keySeen || (d.videoLength > 0 && d.keyFlag);
        if (!keySeen)
            ++skipped;
        else if (d.videoLength > 0)
            ++pictures;
        else
            ++sounds;
        p.AsfFrameFeed(records[i].data(), records[i].size());
    }
    // A record too short for the lengths its descriptor gives is not recorded.
    auto cut = records[30];
    cut.resize(cut.size() - 1);
    p.AsfFrameFeed(cut.data(), cut.size());
    EXPECT_EQ(p.StopAsfCapture(), 0);
    EXPECT_EQ(p.StopAsfCapture(), 1);
    EXPECT_GT(skipped, 0u);
    EXPECT_EQ(pictures, 75u);

    const std::string probed = Probe(asf);
    EXPECT_NE(probed.find("audio," + std::to_string(sounds)), std::string::npos) << probed;
    EXPECT_NE(probed.find("video," + std::to_string(pictures)), std::string::npos) << probed;
    std::remove(asf.c_str());
}

TEST(AsfCapture, NeedsAnOpenedPlayer)
{
    const std::string asf = ::testing::TempDir() + "qelvano-capture-stream.asf";
    StreamPlayer s(1);
    EXPECT_FALSE(s.StartAsfCapture(asf.c_str(), 1)); // no header taken
    ASSERT_EQ(s.Open(nullptr, 0), 0);
    EXPECT_TRUE(s.StartAsfCapture(asf.c_str(), 1));
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.AsfCapturing()); // Stop leaves ASF recording on
    EXPECT_EQ(s.StopAsfCapture(), 0);
    std::remove(asf.c_str());
}

} // namespace
} // namespace qelvano::player
