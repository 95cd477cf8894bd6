// Recordings with B-frames, each frame stamped with its own capture time (ffprobe's
// packet times of the same encode in Matroska), played through the exports: every
// picture comes out in display order with its own time, equal to ffmpeg's decode, the
// pictures the decoder holds back come out before the end message, and seeks and steps
// land on the right pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qelvano/qelvano.h"
#include "tests/player/playing.h"
#include "tests/support/reference.h"

namespace qelvano::testing {
namespace {

constexpr uint32_t kEndMessage = 0x8125;
constexpr int32_t kWidth = 352, kHeight = 288;

// One picture of ffmpeg's decode: its time, the hash of its planes and the planes.
struct Reference {
    uint32_t timestamp = 0;
    uint64_t hash = 0;
    std::vector<uint8_t> planes;
};

// XviD and ffmpeg's MPEG-4 decoder round a few B-frame predictions apart: their
// pictures are compared as the XviD decoder's other tests compare them.
constexpr double kMinMpeg4Psnr = 40.0;


struct Closer {
    void operator()(FILE *pipe) const { pclose(pipe); }
};

// ffmpeg's pictures of content/es/NAME.mkv in display order, with the times its decoder
// gives them (NAME.frames, from make_content.sh).
std::vector<Reference> FfmpegPictures(const std::string &name, bool mpeg4)
{
    std::vector<Reference> pictures;
    for (const uint32_t t : ReadTimes("content/es/" + name + ".frames"))
        pictures.push_back({t, 0, {}});
    const std::string command = "ffmpeg -nostdin -v error -threads 1 " +
                                std::string(mpeg4 ? "-c:v mpeg4 -idct xvid " : "") +
                                "-i content/es/" + name +
                                ".mkv -f rawvideo -pix_fmt yuv420p -fps_mode passthrough -";
    std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"));
    if (!pipe)
        return {};
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    std::vector<uint8_t> picture(luma + 2 * chroma);
    size_t i = 0;
    for (; fread(picture.data(), 1, picture.size(), pipe.get()) == picture.size(); ++i) {
        if (i >= pictures.size())
            return {};
        const uint8_t *y = picture.data(), *u = y + luma, *v = u + chroma;
        pictures[i].hash = PictureHash(y, u, v, kWidth, kHeight, kWidth, kWidth / 2);
        if (mpeg4)
            pictures[i].planes = picture;
    }
    if (i != pictures.size())
        return {};
    return pictures;
}

struct Recording {
    const char *name;
    bool mpeg4;
    uint32_t keyAfterOneSecond; // the picture a seek to 1000 ms shows first
    const char *encode = nullptr; // the encode it was made from, when not of its name
};

void PrintTo(const Recording &r, std::ostream *out) { *out << r.name; }

const Recording kRecordings[] = {
    {"h264_high_bf2", false, 1000}, {"h264_main_bf2", false, 1000},
    {"mpeg4_bf1", true, 1040},      {"mpeg4_bf2", true, 1080},
    {"mpeg4_bf1_qpel", true, 1040}, {"mpeg4_bf2_qpel", true, 1080},
    // Packed: the key frame at 1000 ms holds the I-VOP shown at 1040 (1080) and the
    // B-VOP before it, which has no earlier reference after the seek.
    {"mpeg4_bf1_packed", true, 1040, "mpeg4_bf1"}, {"mpeg4_bf2_packed", true, 1080, "mpeg4_bf2"},
};

class BFrames : public ::testing::TestWithParam<Recording> {
protected:
    void SetUp() override
    {
        QELVANO_Initial(0);
        const Recording &r = GetParam();
        reference = FfmpegPictures(r.encode ? r.encode : r.name, r.mpeg4);
        ASSERT_EQ(reference.size(), 75u) << "ffmpeg's decode of " << GetParam().name;
        host.log.hashPlanes = !GetParam().mpeg4;
        host.log.keepPlanes = GetParam().mpeg4;
        const std::string path = std::string("content/") + GetParam().name + ".qvr";
        ASSERT_EQ(QELVANO_OpenFile(port, path.c_str()), 0);
        ASSERT_EQ(QELVANO_SetDecodeCallBack(port, &CallbackLog::Callback, host.user), 0);
        ASSERT_EQ(QELVANO_SetFileEndMsgWnd(port, host.window, kEndMessage), 0);
    }
    void TearDown() override
    {
        QELVANO_CloseFile(port);
        QELVANO_Free();
    }
    bool WaitForEnd() { return host.windows->WaitForMessages(host.window, 1, 180000); }

    // The pictures shown, from `first` on, are ffmpeg's from `from` on, in order.
    void ExpectReference(const std::vector<Picture> &shown, size_t first, size_t from)
    {
        ASSERT_LE(first, shown.size());
        std::string times;
        for (size_t i = 0; i < shown.size(); ++i)
            times += std::to_string(shown[i].timestamp) + (i + 1 == first ? " | " : " ");
        ASSERT_EQ(shown.size() - first, reference.size() - from) << times;
        for (size_t i = first; i < shown.size(); ++i) {
            const Reference &r = reference[from + i - first];
            ASSERT_EQ(shown[i].timestamp, r.timestamp) << "picture " << i;
            const std::string where = "picture " + std::to_string(i) + " at " +
                                      std::to_string(r.timestamp);
            if (GetParam().mpeg4)
                ASSERT_GE(Psnr(shown[i].planes, r.planes), kMinMpeg4Psnr) << where;
            else
                ASSERT_EQ(shown[i].planeHash, r.hash) << where;
            EXPECT_EQ(shown[i].width, kWidth);
            EXPECT_EQ(shown[i].height, kHeight);
        }
    }
    // The index of ffmpeg's picture of time t.
    size_t ReferenceAt(uint32_t t) const
    {
        for (size_t i = 0; i < reference.size(); ++i)
            if (reference[i].timestamp == t)
                return i;
        return reference.size();
    }

    PlayingHost host;
    std::vector<Reference> reference;
    const int32_t port = 11;
};

// Without a pre-buffer nothing waits: every picture as fast as it decodes, the ones the
// decoder held back included, and only then the end message. The played time follows
// the pictures shown, not the frames read in decoding order.
TEST_P(BFrames, EveryPictureInDisplayOrderWithItsOwnTimeThenTheEnd)
{
    ASSERT_EQ(QELVANO_SetParameter(port, 0, 0, 0), 0);
    host.log.onPicture = [&](const Picture &p) {
        EXPECT_TRUE(host.windows->Messages(host.window).empty());
        // The played time is the picture's own (the recording starts at 0).
        EXPECT_EQ(QELVANO_GetPlayedTime(port), p.timestamp);
    };
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(WaitForEnd()) << "no end message";
    ExpectReference(host.log.Pictures(), 0, 0);
    EXPECT_EQ(host.windows->Messages(host.window).size(), 1u);
    EXPECT_EQ(QELVANO_GetPlayedTime(port), reference.back().timestamp);
}

// Paused, a seek shows the key picture it lands on; each step then shows the next
// picture in display order (also where the decoder gives it frames later), and playing
// on from there gives the rest, in order, to the last.
TEST_P(BFrames, SeekAndStepLandOnTheirOwnPictures)
{
    ASSERT_EQ(QELVANO_SetParameter(port, 0, 10, 0), 0);
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(host.log.WaitForPictures(2));
    ASSERT_EQ(QELVANO_Pause(port, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const size_t before = host.log.PictureCount();

    ASSERT_EQ(QELVANO_SetPlayedTime(port, 1000), 0);
    ASSERT_TRUE(host.log.WaitForPictures(before + 1, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(host.log.PictureCount(), before + 1) << "a paused seek shows one picture";
    for (int step = 1; step <= 4; ++step) {
        ASSERT_EQ(QELVANO_OneByOne(port), 0);
        ASSERT_TRUE(host.log.WaitForPictures(before + 1 + size_t(step), 20000))
            << "step " << step << ", last shown at " << host.log.Pictures().back().timestamp;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(host.log.PictureCount(), before + 1 + size_t(step)) << "step " << step;
    }
    ASSERT_EQ(QELVANO_SetParameter(port, 0, 0, 0), 0);
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(WaitForEnd()) << "no end message";
    const size_t key = ReferenceAt(GetParam().keyAfterOneSecond);
    ASSERT_LT(key, reference.size());
    ExpectReference(host.log.Pictures(), before, key);
}

INSTANTIATE_TEST_SUITE_P(Recordings, BFrames, ::testing::ValuesIn(kRecordings),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
} // namespace qelvano::testing
