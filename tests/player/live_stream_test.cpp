// Live streams through the exports with the engine running: the same pictures and sound
// whatever the piece sizes, equal to ffmpeg's decode for H.264; each picture as soon as
// its frame is in; Stop and Play again with the held bytes; pause and resume; refusals;
// both recordings of a live stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <zlib.h>

#include "format/frame_header.h"
#include "format/stream_header.h"
#include "qelvano/qelvano.h"
#include "tests/support/live_push.h"

namespace {

using qelvano::testing::ListedFrame;
using qelvano::testing::Pieces;

// Headless backends, chosen before the library's first use.
const bool kBackends = [] {
    setenv("QELVANO_VIDEO", "virtual", 1);
    setenv("QELVANO_AUDIO", "virtual", 1);
    return true;
}();

struct Picture {
    uint32_t timestamp;
    uint32_t crc; // of the visible Y, U and V samples
    bool operator==(const Picture &) const = default;
};

struct Seen {
    std::mutex lock;
    std::vector<Picture> pictures;
    std::vector<Picture> sounds; // timestamp and crc of the PCM
};
Seen g_seen[4];

uint32_t PlaneCrc(uint32_t crc, const uint8_t *p, int32_t stride, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
        crc = uint32_t(crc32(crc, p + ptrdiff_t(y) * stride, uInt(width)));
    return crc;
}

void Collect(int32_t port, int32_t kind, void *info, int32_t)
{
    Seen &s = g_seen[port];
    std::lock_guard hold(s.lock);
    if (kind == QELVANO_FRAME_VIDEO) {
        const auto *v = static_cast<const QELVANO_VideoFrameInfo *>(info);
        uint32_t crc = PlaneCrc(0, v->y, v->yStride, v->width, v->height);
        crc = PlaneCrc(crc, v->u, v->uvStride, v->width / 2, v->height / 2);
        crc = PlaneCrc(crc, v->v, v->uvStride, v->width / 2, v->height / 2);
        s.pictures.push_back({v->timestamp, crc});
    } else if (kind == QELVANO_FRAME_AUDIO) {
        const auto *a = static_cast<const QELVANO_AudioFrameInfo *>(info);
        s.sounds.push_back({a->timestamp, uint32_t(crc32(0, a->pcm, uInt(a->length)))});
    }
}

struct Source {
    std::vector<uint8_t> file;
    std::vector<ListedFrame> list;
    explicit Source(const std::string &name)
        : file(qelvano::testing::ReadFileBytes("content/" + name + ".qvr")),
          list(qelvano::testing::ReadFrameList("content/" + name + ".list"))
    {
    }
    size_t HeaderSize() const { return qelvano::format::ParseStreamHeader(file).Size(); }
    std::span<const uint8_t> Frames() const { return std::span(file).subspan(HeaderSize()); }
    size_t Count(bool video) const
    {
        return size_t(std::count_if(list.begin(), list.end(), [&](auto &f) { return (f.video > 0) == video; }));
    }
};

// What follows the stream's last frame so that the sound frames behind its last picture
// are played too (a sound frame rides on the picture after it): a one-byte picture that
// decodes to nothing.
std::vector<uint8_t> Terminator()
{
    using namespace qelvano::format;
    std::vector<uint8_t> t(kShortHeaderSize + 1, 0);
    SerializeFrameHeader(MakeShortHeader(0xFFFFFF00u, 1, 0, false, 0), t.data());
    return t;
}

// Waits (bounded generously) until f holds.
template <typename F>
bool WaitFor(F f, int seconds = 60)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!f()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Pushes into the port, waiting while the engine holds many frames, so that nothing is
// refused for a full queue.
bool PushGently(int32_t port, const uint8_t *data, uint32_t length)
{
    WaitFor([&] {
        int32_t queued = 0;
        QELVANO_GetParameter(port, 2, &queued, 0);
        return queued < 20;
    });
    return QELVANO_InputData(port, data, length) == 0;
}

class LiveStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kBackends);
        QELVANO_Initial(0);
    }
    void TearDown() override
    {
        for (int32_t port = 0; port < 4; ++port) {
            QELVANO_CloseStream(port);
            std::lock_guard hold(g_seen[port].lock);
            g_seen[port].pictures.clear();
            g_seen[port].sounds.clear();
        }
        QELVANO_Free();
    }
    // Opens the port on the source's header, no pre-buffering, pictures to Collect.
    void Open(int32_t port, const Source &s)
    {
        ASSERT_EQ(QELVANO_OpenStream(port, s.file.data(), uint32_t(s.HeaderSize())), 0);
        ASSERT_EQ(QELVANO_SetParameter(port, 0, 0, 0), 0);
        ASSERT_EQ(QELVANO_SetDecodeCallBack(port, Collect, 0), 0);
    }
    std::vector<Picture> Pictures(int32_t port)
    {
        std::lock_guard hold(g_seen[port].lock);
        return g_seen[port].pictures;
    }
    std::vector<Picture> Sounds(int32_t port)
    {
        std::lock_guard hold(g_seen[port].lock);
        return g_seen[port].sounds;
    }
};

// ffmpeg's decode of an elementary stream: one crc per picture.
std::vector<uint32_t> ReferenceDecode(const std::string &es, int width, int height)
{
    const std::string command = "ffmpeg -nostdin -v error -i '" + es + "' -f rawvideo -pix_fmt yuv420p -";
    std::FILE *p = popen(command.c_str(), "r");
    std::vector<uint32_t> crcs;
    if (!p)
        return crcs;
    std::vector<uint8_t> picture(size_t(width * height * 3 / 2));
    while (std::fread(picture.data(), 1, picture.size(), p) == picture.size())
        crcs.push_back(uint32_t(crc32(0, picture.data(), uInt(picture.size()))));
    pclose(p);
    return crcs;
}

TEST_F(LiveStream, SamePicturesAndSoundInEveryPieceSize)
{
    for (const char *name : {"h264_short_v1_mp2_16k", "mpeg4_long_v2_mp2_24k"}) {
        const Source s(name);
        std::vector<Picture> first;
        std::vector<Picture> firstSound;
        for (const Pieces &pieces : {Pieces::Of(1), Pieces::RandomBetween(1, 2000, 9), Pieces::Frames()}) {
            Open(0, s);
            ASSERT_EQ(QELVANO_Play(0, 0), 0);
            auto bytes = std::vector<uint8_t>(s.Frames().begin(), s.Frames().end());
            const auto end = Terminator();
            bytes.insert(bytes.end(), end.begin(), end.end());
            const auto result = qelvano::testing::PushLive(
                bytes, pieces, qelvano::testing::Pace::AsFastAsAccepted,
                [](const uint8_t *d, uint32_t n) { return PushGently(0, d, n); });
            EXPECT_EQ(result.refused, 0u);
            EXPECT_TRUE(WaitFor([&] {
                return Pictures(0).size() >= s.Count(true) && Sounds(0).size() >= s.Count(false);
            })) << name << ", " << pieces.Name() << ": " << Pictures(0).size() << " pictures, "
               << Sounds(0).size() << " of " << s.Count(false) << " sound frames";
            QELVANO_Stop(0);
            const auto pictures = Pictures(0);
            const auto sounds = Sounds(0);
            ASSERT_EQ(pictures.size(), s.Count(true)) << name << ", " << pieces.Name();
            for (size_t i = 0, v = 0; i < s.list.size(); ++i) {
                if (s.list[i].video > 0) {
                    EXPECT_EQ(pictures[v++].timestamp, s.list[i].timestamp);
                }
            }
            if (first.empty()) {
                first = pictures;
                firstSound = sounds;
            } else {
                EXPECT_EQ(pictures, first) << name << ", " << pieces.Name();
                EXPECT_EQ(sounds, firstSound) << name << ", " << pieces.Name();
            }
            QELVANO_CloseStream(0);
            std::lock_guard hold(g_seen[0].lock);
            g_seen[0].pictures.clear();
            g_seen[0].sounds.clear();
        }
        // H.264 decodes bit-exactly: the pictures are ffmpeg's.
        if (std::string(name).starts_with("h264")) {
            const auto reference = ReferenceDecode("content/es/h264_4s.h264", 320, 240);
            ASSERT_EQ(reference.size(), first.size());
            for (size_t i = 0; i < first.size(); ++i)
                EXPECT_EQ(first[i].crc, reference[i]) << "picture " << i;
        }
    }
}

// A camera sends each frame as it is made and nothing until the next: every picture is
// shown before the next frame is pushed, the last one too, with no bytes after it. Only
// the stream's first frame waits for the header behind it, which confirms where the
// stream begins.
TEST_F(LiveStream, EachPictureShowsBeforeTheNextFrameIsPushed)
{
    for (const char *name : {"h264_short_v1_mp2_16k", "mpeg4_long_v2_mp2_24k"}) {
        const Source s(name);
        Open(0, s);
        ASSERT_EQ(QELVANO_Play(0, 0), 0);
        size_t pictures = 0;
        uint32_t latest = 0;
        for (size_t i = 0; i < s.list.size(); ++i) {
            const ListedFrame &f = s.list[i];
            ASSERT_EQ(QELVANO_InputData(0, s.file.data() + f.offset, uint32_t(f.Size())), 0);
            if (f.video > 0) {
                ++pictures;
                latest = f.timestamp;
            }
            if (i == 0)
                continue;
            ASSERT_TRUE(WaitFor([&] { return Pictures(0).size() == pictures; }, 5))
                << name << ": " << Pictures(0).size() << " of " << pictures
                << " pictures shown after frame " << i;
            EXPECT_EQ(Pictures(0).back().timestamp, latest) << name;
        }
        EXPECT_EQ(pictures, s.Count(true));
        QELVANO_CloseStream(0);
        std::lock_guard hold(g_seen[0].lock);
        g_seen[0].pictures.clear();
        g_seen[0].sounds.clear();
    }
}

TEST_F(LiveStream, StopAndPlayAgainContinueWithTheHeldBytes)
{
    const Source s("h264_short_v1");
    Open(1, s);
    EXPECT_EQ(QELVANO_InputData(1, s.Frames().data(), 100), 9); // before Play
    ASSERT_EQ(QELVANO_Play(1, 0), 0);
    // Up to the middle of the second key frame.
    const ListedFrame &key = s.list[25];
    ASSERT_TRUE(key.key);
    const size_t cut = key.offset + key.Size() / 2;
    const auto frames = std::span(s.file).subspan(0, cut);
    qelvano::testing::PushLive(frames.subspan(s.HeaderSize()), Pieces::Of(1400),
                               qelvano::testing::Pace::AsFastAsAccepted,
                               [](const uint8_t *d, uint32_t n) { return PushGently(1, d, n); });
    ASSERT_TRUE(WaitFor([&] { return Pictures(1).size() >= 25; })); // all before the key frame
    ASSERT_EQ(QELVANO_Stop(1), 0);
    EXPECT_EQ(QELVANO_InputData(1, s.file.data() + cut, 1000), 9); // after Stop: not taken
    const size_t before = Pictures(1).size();
    ASSERT_EQ(QELVANO_Play(1, 0), 0);
    // The rest: the held half of the key frame completes it, and it plays first.
    auto rest = std::vector<uint8_t>(s.file.begin() + ptrdiff_t(cut), s.file.end());
    const auto end = Terminator();
    rest.insert(rest.end(), end.begin(), end.end());
    qelvano::testing::PushLive(rest, Pieces::Of(1400), qelvano::testing::Pace::AsFastAsAccepted,
                               [](const uint8_t *d, uint32_t n) { return PushGently(1, d, n); });
    ASSERT_TRUE(WaitFor([&] { return Pictures(1).size() >= before + 75; }));
    const auto pictures = Pictures(1);
    EXPECT_EQ(pictures[before].timestamp, key.timestamp);
    EXPECT_EQ(pictures.back().timestamp, s.list.back().timestamp);
}

TEST_F(LiveStream, ResumeFromPauseShowsNothingBeforeAKeyFrame)
{
    const Source s("h264_short_v2_12s"); // key pictures every second
    Open(2, s);
    ASSERT_EQ(QELVANO_SetParameter(2, 0, 10, 0), 0); // pre-buffer 10, reserve 40: 50 admitted
    ASSERT_EQ(QELVANO_Play(2, 0), 0);
    const auto frames = s.Frames();
    auto offset = [&](size_t frame) { return s.list[frame].offset - s.HeaderSize(); };
    // 30 pictures play; then, paused, 70 more arrive: the queue fills and refuses the rest.
    ASSERT_EQ(QELVANO_InputData(2, frames.data(), uint32_t(offset(30) + 28)), 0);
    ASSERT_TRUE(WaitFor([&] { return Pictures(2).size() >= 20; }));
    ASSERT_EQ(QELVANO_Pause(2, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t paused = Pictures(2).size();
    ASSERT_EQ(QELVANO_InputData(2, frames.data() + offset(30) + 28, uint32_t(offset(110) - offset(30))), 0);
    // The resume drops what the queue held and waits for the key picture at 5000 ms.
    ASSERT_EQ(QELVANO_Pause(2, 0), 0);
    auto rest = std::vector<uint8_t>(frames.begin() + ptrdiff_t(offset(110) + 28), frames.end());
    const auto end = Terminator();
    rest.insert(rest.end(), end.begin(), end.end());
    qelvano::testing::PushLive(rest, Pieces::Of(65536), qelvano::testing::Pace::AsFastAsAccepted,
                               [](const uint8_t *d, uint32_t n) { return PushGently(2, d, n); });
    ASSERT_TRUE(WaitFor([&] { return !Pictures(2).empty() && Pictures(2).back().timestamp == 11960; }));
    const auto pictures = Pictures(2);
    // At most the two pictures the decoder held continue the old run; then 5000 ms on,
    // every picture.
    size_t i = paused;
    while (i < pictures.size() && i < paused + 2 && pictures[i].timestamp == pictures[i - 1].timestamp + 40)
        ++i;
    ASSERT_LT(i, pictures.size());
    EXPECT_EQ(pictures[i].timestamp, 5000u);
    EXPECT_EQ(pictures.size() - i, 175u);
}

TEST_F(LiveStream, RecordingsOfALiveStream)
{
    const Source s("h264_short_v1_mp2_16k");
    const std::string asf = ::testing::TempDir() + "qelvano-live.asf";
    const std::string native = ::testing::TempDir() + "qelvano-live.qvr";
    Open(3, s);
    ASSERT_EQ(QELVANO_StartASFFileCap(3, asf.c_str(), 0), 0);
    ASSERT_EQ(QELVANO_StartMp4Capture(3, native.c_str()), 0);
    ASSERT_EQ(QELVANO_Play(3, 0), 0);
    auto bytes = std::vector<uint8_t>(s.Frames().begin(), s.Frames().end());
    const auto end = Terminator();
    bytes.insert(bytes.end(), end.begin(), end.end());
    qelvano::testing::PushLive(bytes, Pieces::RandomBetween(1, 2000, 3), qelvano::testing::Pace::AsFastAsAccepted,
                               [](const uint8_t *d, uint32_t n) { return PushGently(3, d, n); });
    ASSERT_EQ(QELVANO_StopCapture(3), 0);
    ASSERT_EQ(QELVANO_StopMp4Capture(3), 0);
    QELVANO_CloseStream(3);

    // ffprobe reads every picture and sound frame of the ASF file.
    const std::string probe = "ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets "
                              "-of csv=p=0 '" + asf + "'";
    std::FILE *p = popen(probe.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char line[256];
    while (std::fgets(line, sizeof line, p))
        out += line;
    pclose(p);
    EXPECT_NE(out.find("video," + std::to_string(s.Count(true))), std::string::npos) << out;
    EXPECT_NE(out.find("audio," + std::to_string(s.Count(false))), std::string::npos) << out;

    // The native recording opens and plays every picture.
    ASSERT_EQ(QELVANO_OpenFile(3, native.c_str()), 0);
    ASSERT_EQ(QELVANO_SetParameter(3, 0, 0, 0), 0);
    ASSERT_EQ(QELVANO_SetDecodeCallBack(3, Collect, 0), 0);
    ASSERT_EQ(QELVANO_Play(3, 0), 0);
    EXPECT_TRUE(WaitFor([&] { return Pictures(3).size() >= s.Count(true); })) << Pictures(3).size();
    QELVANO_CloseFile(3);
    std::filesystem::remove(asf);
    std::filesystem::remove(native);
}

} // namespace
