// Damaged recordings played through the exports: every kind of damage qelvano-mux makes,
// at every speed and after seeks, plays to the end message, and every picture outside
// the damaged groups of pictures equals the undamaged recording's picture of that time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/bits.h"
#include "qelvano/qelvano.h"
#include "tests/player/playing.h"
#include "tests/player/recording.h"
#include "tests/tools/test_files.h"
#include "tools/mux/recording_writer.h"

namespace qelvano::testing {
namespace {

using format::FrameForm;
constexpr uint32_t kEndMessage = 0x8124;
constexpr uint32_t kGopMs = 1000; // a key picture every 25 pictures of 40 ms

// The recording a case damages: the 4-second test streams, 100 pictures, 4 key pictures.
struct Source {
    std::vector<uint8_t> videoBytes, audioBytes;
    mux::VideoInput video;
    mux::AudioInput audio;
    bool hasAudio = false;
};

Source LoadSource(bool h264, bool sound)
{
    Source s;
    s.videoBytes = ReadBytes(h264 ? "content/es/h264_4s.h264" : "content/es/mpeg4_4s.m4v");
    s.video = {s.videoBytes,
               h264 ? elementary::SplitH264Video(s.videoBytes) : elementary::SplitMpeg4Video(s.videoBytes),
               h264 ? format::kVideoH264 : format::kVideoDivx};
    if (sound) {
        s.audioBytes = ReadBytes("content/es/mp2_16k_mono_4s.mp2");
        s.audio = {s.audioBytes, elementary::SplitMpegAudio(s.audioBytes)};
        s.hasAudio = true;
    }
    return s;
}

// The frame (file order) of a picture, or of the first sound frame after it.
size_t FrameOf(const mux::Recording &r, size_t picture, bool soundAfter = false)
{
    for (size_t k = 0; k < r.frames.size(); ++k) {
        const mux::FrameRecord &f = r.frames[k];
        if (f.header.IsVideo() && f.picture == picture) {
            if (!soundAfter)
                return k;
            for (size_t j = k + 1; j < r.frames.size(); ++j)
                if (!r.frames[j].header.IsVideo())
                    return j;
        }
    }
    ADD_FAILURE() << "no frame for picture " << picture;
    return 0;
}

struct DamageCase {
    const char *name;
    bool h264;
    bool sound;
    FrameForm form;
    // Adds the damage to the options, given the undamaged recording's layout.
    std::function<void(mux::MuxOptions &, const mux::Recording &)> damage;
    std::vector<uint32_t> damagedGops; // GOP numbers (0 to 3) whose pictures may differ
    // Instead: a damaged recording of the content fixture and its undamaged counterpart.
    const char *content = nullptr;
    const char *contentClean = nullptr;
};

void PrintTo(const DamageCase &c, std::ostream *out) { *out << c.name; }

int32_t Length(const mux::Recording &r, size_t frame) { return r.frames[frame].header.videoLength; }

const std::vector<DamageCase> kCases = {
    {"GarbageInAGop", false, true, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &r) { o.garbage = {{FrameOf(r, 30), 500}}; }, {1}},
    {"GarbageAfterASoundFrame", true, true, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &r) { o.garbage = {{FrameOf(r, 60, true), 37}}; }, {2}},
    {"CutInAGop", false, false, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &r) { o.cuts = {{FrameOf(r, 10), 500}}; }, {0}},
    // The cut frame's announced length reaches into the key frame behind it.
    {"CutBeforeAKeyFrame", true, false, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &r) { o.cuts = {{FrameOf(r, 49), 200}}; }, {1}},
    {"SyncFlipped", false, true, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &r) { o.flips = {{FrameOf(r, 60), 0, 0x01}}; }, {2}},
    {"PayloadFlipped", true, false, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &r) { o.flips = {{FrameOf(r, 30), 100, 0x80}}; }, {1}},
    {"LengthHuge", true, false, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &r) {
         o.lengths = {{FrameOf(r, 30), Length(r, FrameOf(r, 30)) + 0x40000000}};
     }, {1}},
    // A key frame that announces one byte more than the frame buffer holds.
    {"KeyFrameOverTheBuffer", false, false, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &r) { o.lengths = {{FrameOf(r, 25), 405472 - 16 + 1}}; },
     {1}},
    {"LengthNegative", false, true, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &r) { o.lengths = {{FrameOf(r, 40), -5}}; }, {1}},
    {"LengthTooShort", false, false, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &r) {
         o.lengths = {{FrameOf(r, 35), Length(r, FrameOf(r, 35)) - 100}};
     }, {1}},
    // Fits the buffer but runs past the end of the file.
    {"LengthPastTheEnd", true, false, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &r) {
         o.lengths = {{FrameOf(r, 90), Length(r, FrameOf(r, 90)) + 200000}};
     }, {3}},
    {"LastFrameTruncated", false, true, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &r) { o.truncateLast = r.frames.back().header.audioLength / 2; },
     {}},
    {"LastPictureTruncated", true, false, FrameForm::Short,
     [](mux::MuxOptions &o, const mux::Recording &) { o.truncateLast = 100; }, {3}},
    // Embedded headers with absurd picture sizes, the next key picture's header right.
    {"EmbeddedSizeHuge", true, false, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &) {
         o.embedOverrides[25].width = 65535;
         o.embedOverrides[25].height = 65535;
         o.embedAtPictures = {50};
     }, {1}},
    {"EmbeddedSizeZero", false, false, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &) {
         o.embedOverrides[25].width = 0;
         o.embedOverrides[25].height = 0;
         o.embedAtPictures = {50};
     }, {1}},
    {"EmbeddedSizeOddMpeg4", false, true, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &) {
         o.embedOverrides[50].width = 4097;
         o.embedOverrides[50].height = 3;
         o.embedAtPictures = {75};
     }, {2}},
    // Codec switches the payload does not follow, switched back at the next key picture.
    {"CodecSwitchToH264", false, false, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &) {
         o.embedOverrides[25].codec = format::kVideoH264;
         o.embedAtPictures = {50};
     }, {1}},
    {"CodecSwitchToMpeg4", true, false, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &) {
         o.embedOverrides[50].codec = format::kVideoDivx;
         o.embedAtPictures = {75};
     }, {2}},
    // A codec no decoder reads: its pictures are dropped until the header that switches
    // back.
    {"CodecSwitchToUnknown", false, true, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &) {
         o.embedOverrides[25].codec = platform::FourCC('X', 'X', 'X', 'X');
         o.embedAtPictures = {50};
     }, {1}},
    {"CodecSwitchToUnknownH264", true, false, FrameForm::Long,
     [](mux::MuxOptions &o, const mux::Recording &) {
         o.embedOverrides[50].codec = 0;
         o.embedAtPictures = {75};
     }, {2}},
    {"FixtureMpeg4Damaged", false, false, FrameForm::Short, nullptr, {0, 1}, "mpeg4_short_v1_damaged", "mpeg4_short_v1"},
    {"FixtureH264Damaged", true, false, FrameForm::Long, nullptr, {0, 1, 3}, "h264_long_v1_damaged", "h264_short_v1"},
};

enum class Speed { Unpaced, Normal, Fast, Slow };

struct PlayRun {
    Speed speed;
    uint32_t seekMs; // SetPlayedTime before Play; 0: from the start
};

class PlayedRecording {
public:
    explicit PlayedRecording(const std::string &path) : path_(path) {}

    // Plays to the end message; the pictures the callback saw. A seek target beyond the
    // duration opening found (a damaged file's last timestamp is that of the last frame
    // of the chain through its last window) becomes that duration; *seekedTo gets it.
    std::vector<Picture> Play(const PlayRun &run, uint32_t *seekedTo = nullptr)
    {
        PlayingHost host;
        host.log.hashPlanes = true;
        const int32_t port = 3;
        EXPECT_EQ(QELVANO_OpenFile(port, path_.c_str()), 0) << path_;
        QELVANO_SetDecodeCallBack(port, &CallbackLog::Callback, host.user);
        QELVANO_SetFileEndMsgWnd(port, host.window, kEndMessage);
        QELVANO_SetParameter(port, 0, run.speed == Speed::Unpaced ? 0 : 10, 0);
        if (run.seekMs) {
            const uint32_t target = std::min(run.seekMs, QELVANO_GetFileTime(port));
            EXPECT_EQ(QELVANO_SetPlayedTime(port, target), 0);
            if (seekedTo)
                *seekedTo = target;
        }
        EXPECT_EQ(QELVANO_Play(port, host.window), 0);
        if (run.speed == Speed::Fast)
            for (int i = 0; i < 4; ++i)
                QELVANO_Fast(port); // level 11
        if (run.speed == Speed::Slow)
            QELVANO_Slow(port); // level 6
        EXPECT_TRUE(host.windows->WaitForMessages(host.window, 1, 60000)) << "no end message";
        const auto messages = host.windows->Messages(host.window);
        EXPECT_EQ(messages.size(), 1u);
        if (!messages.empty()) {
            EXPECT_EQ(messages[0], (platform::PostedMessage{kEndMessage, uintptr_t(port), 1}));
        }
        QELVANO_CloseFile(port);
        return host.log.Pictures();
    }

private:
    std::string path_;
};

class DamagedPlayback : public ::testing::TestWithParam<std::tuple<DamageCase, Speed>> {
protected:
    void SetUp() override
    {
        QELVANO_Initial(0);
        const DamageCase &c = std::get<0>(GetParam());
        if (c.content) {
            clean_ = std::string("content/") + c.contentClean + ".qvr";
            damaged_ = std::string("content/") + c.content + ".qvr";
            return;
        }
        const Source s = LoadSource(c.h264, c.sound);
        mux::MuxOptions o;
        o.form = c.form;
        const mux::Recording clean = mux::WriteRecording(s.video, s.hasAudio ? &s.audio : nullptr, o);
        ASSERT_TRUE(clean.error.empty()) << clean.error;
        c.damage(o, clean);
        const mux::Recording damaged = mux::WriteRecording(s.video, s.hasAudio ? &s.audio : nullptr, o);
        ASSERT_TRUE(damaged.error.empty()) << damaged.error;
        ASSERT_NE(damaged.bytes, clean.bytes);
        cleanFile_ = std::make_unique<TempFile>(std::string("clean_") + c.name + ".qvr");
        damagedFile_ = std::make_unique<TempFile>(std::string("damaged_") + c.name + ".qvr");
        cleanFile_->Write(clean.bytes);
        damagedFile_->Write(damaged.bytes);
        clean_ = cleanFile_->path();
        damaged_ = damagedFile_->path();
    }
    void TearDown() override { QELVANO_Free(); }

    bool Damaged(uint32_t ts) const
    {
        for (uint32_t g : std::get<0>(GetParam()).damagedGops)
            if (ts / kGopMs == g)
                return true;
        return false;
    }

    // The damaged recording's pictures against the undamaged one's: in order, each one
    // outside the damaged GOPs equal to the picture of its time, and every picture from
    // `from` on outside the damaged GOPs shown.
    void Check(const std::vector<Picture> &got, const std::map<uint32_t, Picture> &reference, uint32_t from)
    {
        std::map<uint32_t, const Picture *> shown;
        for (size_t i = 0; i < got.size(); ++i) {
            if (i > 0) {
                EXPECT_GT(got[i].timestamp, got[i - 1].timestamp) << "picture " << i;
            }
            shown[got[i].timestamp] = &got[i];
            if (Damaged(got[i].timestamp))
                continue;
            const auto ref = reference.find(got[i].timestamp);
            ASSERT_NE(ref, reference.end()) << "a picture of no time of the recording: " << got[i].timestamp;
            EXPECT_EQ(got[i].width, ref->second.width) << got[i].timestamp;
            EXPECT_EQ(got[i].height, ref->second.height) << got[i].timestamp;
            EXPECT_EQ(got[i].planeHash, ref->second.planeHash) << "picture at " << got[i].timestamp;
        }
        size_t missing = 0;
        for (const auto &[ts, p] : reference)
            if (ts >= from && !Damaged(ts) && !shown.count(ts))
                ++missing, ADD_FAILURE() << "picture at " << ts << " not shown";
        EXPECT_EQ(missing, 0u);
    }

    // What is played is compared, not when: the pacing's waits pass at once.
    RunningClock clock_;
    std::unique_ptr<TempFile> cleanFile_, damagedFile_;
    std::string clean_, damaged_;
};

TEST_P(DamagedPlayback, PlaysToTheEndWithTheUndamagedPictures)
{
    const Speed speed = std::get<1>(GetParam());
    std::map<uint32_t, Picture> reference;
    for (const Picture &p : PlayedRecording(clean_).Play({Speed::Unpaced, 0}))
        reference[p.timestamp] = p;
    ASSERT_EQ(reference.size(), 100u);

    const DamageCase &c = std::get<0>(GetParam());
    const uint32_t firstDamage = c.damagedGops.empty() ? 3 : c.damagedGops.front();
    // Slow plays a short stretch only: the last GOP.
    std::vector<PlayRun> runs;
    if (speed == Speed::Slow)
        runs = {{speed, 3 * kGopMs}};
    else
        // Into the GOP before the damage (the first one's when that is damaged), so that
        // the seek lands at a key picture and plays on through the damage.
        runs = {{speed, 0}, {speed, firstDamage == 0 ? 300 : firstDamage * kGopMs - 500}};
    for (const PlayRun &run : runs) {
        SCOPED_TRACE("from " + std::to_string(run.seekMs) + " ms");
        uint32_t target = run.seekMs;
        const std::vector<Picture> got = PlayedRecording(damaged_).Play(run, &target);
        // A seek shows the key picture at or after its target first.
        const uint32_t from = (target + kGopMs - 1) / kGopMs * kGopMs;
        if (target && !got.empty()) {
            EXPECT_GE(got.front().timestamp, target / kGopMs * kGopMs);
        }
        Check(got, reference, from);
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<DamageCase, Speed>> &info)
{
    static const char *const speeds[] = {"Unpaced", "Normal", "Fast11", "Slow6"};
    return std::string(std::get<0>(info.param).name) + "_" + speeds[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedPlayback,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Speed::Unpaced, Speed::Normal, Speed::Fast,
                                                              Speed::Slow)),
                         CaseName);

} // namespace
} // namespace qelvano::testing
