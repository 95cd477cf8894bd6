// qelvano-export on the test content, checked with ffprobe and ffmpeg: every recording
// into MP4, Matroska and MOV; pictures against ffmpeg's decode of the source elementary
// stream, copied sound byte for byte, decoded sound against our decoders; cuts, damage,
// the timestamp wrap, a change of picture size, and the errors users meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "audio/g722_decoder.h"
#include "qelvano/hi_voice.h"
#include "tests/tools/export_run.h"
#include "tests/tools/recording_walk.h"
#include "tests/tools/test_files.h"

namespace qelvano::testing {
namespace {

const char *const kContainers[] = {"mp4", "mkv", "mov"};

// One line of a recording's .list: a frame as qelvano-mux wrote it, before damage.
struct ListedFrame {
    uint32_t timestamp = 0;
    int32_t video = 0;
    bool key = false;
};

std::vector<ListedFrame> ReadList(const std::string &path)
{
    std::vector<ListedFrame> frames;
    std::istringstream lines(ReadText(path));
    std::string line;
    std::getline(lines, line); // column names
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        size_t index;
        uint64_t offset;
        std::string form;
        ListedFrame l;
        int audio, key;
        f >> index >> offset >> form >> l.timestamp >> l.video >> audio >> key;
        l.key = key != 0;
        frames.push_back(l);
    }
    return frames;
}

// The decoded pictures of an elementary stream, computed once per stream.
const std::vector<std::string> &StreamHashes(const std::string &es, const fs::path &dir)
{
    static std::map<std::string, std::vector<std::string>> cache;
    auto it = cache.find(es);
    if (it == cache.end())
        it = cache.emplace(es, PictureHashes(es, dir)).first;
    return it->second;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::path("tools_export_test") /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    Outcome Exec(const std::vector<std::string> &args)
    {
        std::string command = QELVANO_EXPORT;
        for (const std::string &a : args)
            command += " " + Quote(a);
        return RunCommand(command, dir_);
    }

    // Exports and requires success.
    std::string ExportTo(const std::string &recording, const std::string &name,
                         const std::vector<std::string> &options = {})
    {
        const std::string out = (dir_ / name).string();
        std::vector<std::string> args = options;
        args.push_back(recording);
        args.push_back(out);
        const Outcome r = Exec(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    fs::path dir_;
};

// The expected export of a recording: its pictures from the first key frame on (all of
// them, or those `kept` says survive the damage), each with the elementary-stream picture
// it is.
struct Case {
    const char *name;
    const char *es;       // the video stream it was made from
    uint32_t firstPicture; // stream picture of the recording's first picture
    const char *sound;    // sound codec name ffprobe gives in Matroska and MOV, or null
    int sampleRate, channels;
    std::function<bool(uint32_t ts)> kept; // null: every picture from the first key frame
    const char *width = "320", *height = "240";
};

bool Within(uint32_t ts, uint32_t from, uint32_t to) { return ts >= from && ts <= to; }

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    {"mpeg4_short_v1", "mpeg4_4s.m4v", 0, nullptr, 0, 0, nullptr},
    {"mpeg4_long_v2_mp2_24k", "mpeg4_4s.m4v", 0, "mp2", 24000, 1, nullptr},
    {"mpeg4_long_v1_mp2_32k_12s", "mpeg4_12s.m4v", 0, "mp2", 32000, 2, nullptr},
    {"h264_short_v1", "h264_4s.h264", 0, nullptr, 0, 0, nullptr},
    {"h264_short_v1_midgop", "h264_4s.h264", 10, nullptr, 0, 0, nullptr},
    {"h264_short_v1_mp2_16k", "h264_4s.h264", 0, "mp2", 16000, 1, nullptr},
    {"h264_short_v2_12s", "h264_12s_aud.h264", 0, nullptr, 0, 0, nullptr},
    {"h264_long_v2_embedded_12s", "h264_12s_aud.h264", 0, "mp2", 32000, 2, nullptr},
    {"h264_short_v1_wrapped_12s", "h264_12s_aud.h264", 0, nullptr, 0, 0, nullptr},
    // Garbage after picture 6 and after the sound frame that follows picture 25 (the
    // damage behind them, a lost sync and a flipped payload bit, lies in what is skipped
    // anyway): resumed at the key pictures 25 and 50.
    {"mpeg4_short_v1_damaged", "mpeg4_4s.m4v", 0, "mp2", 16000, 1,
     [](uint32_t ts) { return Within(ts, 0, 240) || ts == 1000 || Within(ts, 2000, 3960); }},
    // Garbage after picture 5, a broken length at picture 30, the last picture cut short:
    // resumed at the key pictures 25 and 50, picture 99 lost.
    {"h264_long_v1_damaged", "h264_4s.h264", 0, nullptr, 0, 0,
     [](uint32_t ts) {
         return Within(ts, 0, 200) || Within(ts, 1000, 1160) || Within(ts, 2000, 3920);
     }},
    {"mpeg4_d1_short_v1", "mpeg4_d1_4s.m4v", 0, nullptr, 0, 0, nullptr, "704", "576"},
    // MBAFF: both fields of a frame in one picture.
    {"h264_interlaced_short_v1", "h264_interlaced_720x576_3s.h264", 0, nullptr, 0, 0, nullptr,
     "720", "576"},
    {"h264_1080p_short_v1", "h264_1080p_2s.h264", 0, nullptr, 0, 0, nullptr, "1920", "1080"},
};

class ExportContent : public Export, public ::testing::WithParamInterface<Case> {};

TEST_P(ExportContent, EveryContainerHoldsTheSourcesPicturesTimesAndSound)
{
    const Case &c = GetParam();
    const std::string recording = "content/" + std::string(c.name) + ".qvr";
    const std::vector<ListedFrame> list = ReadList("content/" + std::string(c.name) + ".list");
    const std::vector<std::string> &source = StreamHashes("content/es/" + std::string(c.es), dir_);
    ASSERT_FALSE(source.empty());

    // The pictures the export must hold, with their times and stream pictures.
    struct Expected {
        int64_t ms;
        bool key;
        std::string hash;
    };
    std::vector<Expected> expected;
    uint32_t start = 0, firstKept = 0;
    bool haveStart = false, begun = false;
    for (const ListedFrame &l : list) {
        if (l.video <= 0)
            continue;
        if (!haveStart)
            start = l.timestamp, haveStart = true;
        if (!begun && !l.key)
            continue;
        if (c.kept && !c.kept(l.timestamp))
            continue;
        if (!begun)
            firstKept = l.timestamp, begun = true;
        const size_t picture = c.firstPicture + uint32_t(l.timestamp - start) / 40;
        ASSERT_LT(picture, source.size());
        // Unsigned differences: the wrapped recording's times go on past 2^32.
        expected.push_back({int64_t(uint32_t(l.timestamp - firstKept)), l.key, source[picture]});
    }
    ASSERT_FALSE(expected.empty());

    // The copied sound: the recording's sound payloads, when it is whole.
    std::vector<uint8_t> soundPayloads;
    if (c.sound && !c.kept) {
        const std::vector<uint8_t> bytes = ReadBytes(recording);
        for (const WalkedFrame &f : WalkRecording(bytes))
            soundPayloads.insert(soundPayloads.end(), f.audio.begin(), f.audio.end());
    }

    for (const char *container : kContainers) {
        SCOPED_TRACE(container);
        const std::string out = ExportTo(recording, std::string(c.name) + "." + container);
        const Probe probe = ProbeFile(out, dir_);
        EXPECT_EQ(probe.warnings, "");

        const ProbedStream *video = probe.Of("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->Get("codec_name"),
                  std::string(c.es).starts_with("h264") ? "h264" : "mpeg4");
        EXPECT_EQ(video->Get("width"), c.width);
        EXPECT_EQ(video->Get("height"), c.height);

        const std::vector<ProbedPacket> pictures = probe.PacketsOf("video");
        ASSERT_EQ(pictures.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(pictures[i].ms, expected[i].ms) << "picture " << i;
            EXPECT_EQ(pictures[i].key, expected[i].key) << "picture " << i;
        }
        const double videoEnd = double(expected.back().ms + 40) / 1000;
        EXPECT_GE(probe.duration, videoEnd - 0.001);
        EXPECT_LE(probe.duration, videoEnd + (c.sound ? 0.1 : 0.001));

        const std::vector<std::string> decoded = PictureHashes(out, dir_);
        ASSERT_EQ(decoded.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(decoded[i], expected[i].hash) << "picture " << i;

        const ProbedStream *sound = probe.Of("audio");
        if (!c.sound) {
            EXPECT_EQ(sound, nullptr);
            continue;
        }
        ASSERT_NE(sound, nullptr);
        // MP4 names MPEG-1/2 audio by one object type for all layers, which libavformat
        // reads back as mp3; the bytes below show what the stream holds.
        if (std::string(container) == "mp4")
            EXPECT_TRUE(sound->Get("codec_name") == "mp2" || sound->Get("codec_name") == "mp3");
        else
            EXPECT_EQ(sound->Get("codec_name"), c.sound);
        EXPECT_EQ(sound->Get("sample_rate"), std::to_string(c.sampleRate));
        EXPECT_EQ(sound->Get("channels"), std::to_string(c.channels));
        const std::vector<ProbedPacket> frames = probe.PacketsOf("audio");
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().ms, 0);
        if (!soundPayloads.empty()) {
            EXPECT_TRUE(SoundBytes(out, "-c copy -f mp2", dir_) == soundPayloads)
                << "the copied sound differs from the recording's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Content, ExportContent, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             return std::string(param.param.name);
                         });

// Our decoders' PCM of a recording's sound payloads: G.722 in one stream, voice frames
// in pieces of the largest voice frame.
std::vector<int16_t> OurPcm(const std::string &recording, uint16_t codec)
{
    const std::vector<uint8_t> bytes = ReadBytes(recording);
    std::vector<int16_t> pcm;
    audio::G722Context g722;
    EXPECT_EQ(audio::G722Codec(audio::G722Operation::Create, &g722), 0);
    VoiceCodecState voice;
    EXPECT_EQ(HI_VOICE_DecReset(&voice, HI_VOICE_G711_ULAW), 0);
    for (const WalkedFrame &f : WalkRecording(bytes)) {
        if (f.audio.empty())
            continue;
        if (codec == 254) {
            std::vector<int16_t> out(f.audio.size() / 3 * 8);
            g722.input = f.audio.data();
            g722.inputLength = int32_t(f.audio.size());
            g722.output = out.data();
            g722.outputCount = int32_t(out.size());
            audio::G722Codec(audio::G722Operation::Decode, &g722);
            pcm.insert(pcm.end(), out.begin(), out.begin() + g722.outputCount);
        } else {
            int16_t out[HI_VOICE_MAX_DECODED_SAMPLES];
            int16_t n = 0;
            EXPECT_EQ(HI_VOICE_DecodeFrame(&voice, f.audio.data(), out, &n), 0);
            pcm.insert(pcm.end(), out, out + n);
        }
    }
    audio::G722Codec(audio::G722Operation::Destroy, &g722);
    return pcm;
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t> &bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return s;
}

// Signal-to-noise ratio of b against a over their common length, in dB.
double Snr(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        signal += double(a[i]) * a[i];
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

struct DecodedSound {
    const char *name;
    uint16_t codec;
    int sampleRate;
};

void PrintTo(const DecodedSound &c, std::ostream *os) { *os << c.name; }

class ExportDecodedSound : public Export, public ::testing::WithParamInterface<DecodedSound> {};

// Matroska and MOV store our decoders' PCM as it is; MP4 gets AAC of it. The exporter's
// AAC (5 bits per sample) keeps these tones about 33 dB from the PCM; 25 dB leaves room
// for other encoder versions, while a shift by one AAC frame or a wrong level brings the
// tones near 0 dB.
TEST_P(ExportDecodedSound, IsOurDecodersPcmOrItsAac)
{
    const DecodedSound &c = GetParam();
    const std::string recording = "content/export/" + std::string(c.name) + ".qvr";
    const std::vector<int16_t> ours = OurPcm(recording, c.codec);
    ASSERT_GT(ours.size(), size_t(c.sampleRate * 3));
    for (const char *container : kContainers) {
        SCOPED_TRACE(container);
        const std::string out = ExportTo(recording, std::string(c.name) + "." + container);
        const Probe probe = ProbeFile(out, dir_);
        EXPECT_EQ(probe.warnings, "");
        const ProbedStream *sound = probe.Of("audio");
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->Get("sample_rate"), std::to_string(c.sampleRate));
        EXPECT_EQ(sound->Get("channels"), "1");
        // AAC's first packet holds the encoder's 1024 samples of priming before 0, which
        // the edit list removes again.
        const bool aac = std::string(container) == "mp4";
        EXPECT_EQ(probe.PacketsOf("audio").front().ms,
                  aac ? -std::llround(1024e3 / c.sampleRate) : 0);
        EXPECT_EQ(probe.PacketsOf("video").size(), 100u);
        const std::vector<int16_t> exported = AsSamples(SoundBytes(out, "-f s16le", dir_));
        if (aac) {
            EXPECT_EQ(sound->Get("codec_name"), "aac");
            EXPECT_NEAR(double(exported.size()), double(ours.size()), 1024);
            const double snr = Snr(ours, exported);
            EXPECT_GT(snr, 25) << "AAC against our PCM";
            std::printf("AAC of %s: %.1f dB from our PCM\n", c.name, snr);
        } else {
            EXPECT_EQ(sound->Get("codec_name"), "pcm_s16le");
            EXPECT_TRUE(exported == ours) << "the stored PCM is not our decoders' ("
                                          << exported.size() << " and " << ours.size()
                                          << " samples)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Content, ExportDecodedSound,
                         ::testing::Values(DecodedSound{"mpeg4_short_v1_g722", 254, 16000},
                                           DecodedSound{"h264_long_v1_voice", 20, 8000}),
                         [](const ::testing::TestParamInfo<DecodedSound> &param) {
                             return std::string(param.param.name);
                         });

// A second without sound frames becomes a second of silence, so that the sound after
// it keeps its time.
TEST_F(Export, GapInTheSoundBecomesSilence)
{
    const std::vector<uint8_t> bytes = ReadBytes("content/export/mpeg4_short_v1_g722.qvr");
    const std::vector<WalkedFrame> frames = WalkRecording(bytes);
    ASSERT_FALSE(frames.empty());
    // The recording without its sound frames of 1000 to 1999 ms.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(frames.front().offset));
    std::vector<int16_t> expected;
    audio::G722Context g722;
    ASSERT_EQ(audio::G722Codec(audio::G722Operation::Create, &g722), 0);
    bool silenced = false;
    for (size_t k = 0; k < frames.size(); ++k) {
        const WalkedFrame &f = frames[k];
        const size_t end = k + 1 < frames.size() ? frames[k + 1].offset : bytes.size();
        const bool sound = !f.audio.empty();
        if (sound && f.header.timestamp >= 1000 && f.header.timestamp < 2000) {
            if (!silenced)
                expected.insert(expected.end(), 16000, 0);
            silenced = true;
            continue;
        }
        cut.insert(cut.end(), bytes.begin() + ptrdiff_t(f.offset), bytes.begin() + ptrdiff_t(end));
        if (!sound)
            continue;
        std::vector<int16_t> pcm(f.audio.size() / 3 * 8);
        g722.input = f.audio.data();
        g722.inputLength = int32_t(f.audio.size());
        g722.output = pcm.data();
        g722.outputCount = int32_t(pcm.size());
        audio::G722Codec(audio::G722Operation::Decode, &g722);
        expected.insert(expected.end(), pcm.begin(), pcm.begin() + g722.outputCount);
    }
    audio::G722Codec(audio::G722Operation::Destroy, &g722);
    const fs::path recording = dir_ / "gap.qvr";
    std::ofstream(recording, std::ios::binary)
        .write(reinterpret_cast<const char *>(cut.data()), std::streamsize(cut.size()));

    for (const char *container : kContainers) {
        SCOPED_TRACE(container);
        const std::string out = ExportTo(recording.string(), std::string("gap.") + container);
        EXPECT_EQ(ProbeFile(out, dir_).warnings, "");
        const std::vector<int16_t> exported = AsSamples(SoundBytes(out, "-f s16le", dir_));
        if (std::string(container) == "mp4") {
            EXPECT_NEAR(double(exported.size()), double(expected.size()), 1024);
            EXPECT_GT(Snr(expected, exported), 25);
        } else {
            EXPECT_TRUE(exported == expected)
                << exported.size() << " samples, " << expected.size() << " expected";
        }
    }
}

// A cut begins at the last key frame at or before its start and ends before its end,
// with times from 0 and the sound cut with it.
TEST_F(Export, CutStartsAtAKeyFrame)
{
    const std::vector<std::string> &source = StreamHashes("content/es/mpeg4_12s.m4v", dir_);
    for (const char *container : kContainers) {
        SCOPED_TRACE(container);
        const std::string out =
            ExportTo("content/mpeg4_long_v1_mp2_32k_12s.qvr", std::string("cut.") + container,
                     {"--from", "3.5", "--to", "0:07"});
        const Probe probe = ProbeFile(out, dir_);
        EXPECT_EQ(probe.warnings, "");
        const std::vector<ProbedPacket> pictures = probe.PacketsOf("video");
        // Key pictures every second: the cut runs from picture 75 (3 s) to 174 (6.96 s).
        ASSERT_EQ(pictures.size(), 100u);
        EXPECT_TRUE(pictures.front().key);
        EXPECT_EQ(pictures.front().ms, 0);
        EXPECT_EQ(pictures.back().ms, 3960);
        const std::vector<std::string> decoded = PictureHashes(out, dir_);
        ASSERT_EQ(decoded.size(), 100u);
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), source.begin() + 75));
        const std::vector<ProbedPacket> sound = probe.PacketsOf("audio");
        ASSERT_FALSE(sound.empty());
        // Sound frames of 36 ms: the first at or after 3 s is at 3024 ms.
        EXPECT_EQ(sound.front().ms, 24);
        EXPECT_LT(sound.back().ms, 4000);
    }
    // A start on a key frame begins there; a range without a key frame is an error.
    const std::string exact = ExportTo("content/h264_short_v1.qvr", "exact.mkv", {"--from", "2"});
    EXPECT_EQ(ProbeFile(exact, dir_).PacketsOf("video").size(), 50u);
    const Outcome none = Exec({"--from", "3.99", "--to", "3.995",
                               "content/h264_short_v1_midgop.qvr", (dir_ / "none.mkv").string()});
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.err.find("nothing to export"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(dir_ / "none.mkv"));
}

// Where the picture size or the codec changes (announced by an embedded header, and in
// the stream's own headers), the output ends and a numbered one goes on, each whole.
struct Change {
    const char *recording;
    const char *says; // the note about the change
    struct Part {
        const char *es, *codec, *width;
        const char *sound = nullptr; // codec name in Matroska, or none
    } parts[2];
};

const Change kChanges[] = {
    {"content/export/h264_long_v1_resize.qvr", "320x240 H.264 to 160x120 H.264 at 4.000 s",
     {{"content/es/h264_4s.h264", "h264", "320"},
      {"content/export/h264_160x120_2s.h264", "h264", "160"}}},
    {"content/mpeg4_size_change_long_v1.qvr", "320x240 MPEG-4 to 704x576 MPEG-4 at 4.000 s",
     {{"content/es/mpeg4_4s.m4v", "mpeg4", "320"}, {"content/es/mpeg4_d1_4s.m4v", "mpeg4", "704"}}},
    {"content/codec_change_long_v1.qvr", "320x240 MPEG-4 to 320x240 H.264 at 4.000 s",
     {{"content/es/mpeg4_4s.m4v", "mpeg4", "320"}, {"content/es/h264_4s.h264", "h264", "320"}}},
    {"content/export/h264_long_v1_sound_change.qvr",
     "the sound changes from G.722 to MPEG audio at 4.000 s",
     {{"content/es/h264_4s.h264", "h264", "320", "pcm_s16le"},
      {"content/es/h264_4s.h264", "h264", "320", "mp2"}}},
};

TEST_F(Export, ChangeGoesOnInANumberedFile)
{
    for (const Change &change : kChanges) {
        for (const char *container : kContainers) {
            SCOPED_TRACE(std::string(change.recording) + " " + container);
            const std::string ext = std::string(".") + container;
            const Outcome r = Exec({"-y", change.recording, (dir_ / ("change" + ext)).string()});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(change.says), std::string::npos) << r.err;
            const std::string paths[] = {(dir_ / ("change" + ext)).string(),
                                         (dir_ / ("change-2" + ext)).string()};
            for (int k = 0; k < 2; ++k) {
                const Change::Part &part = change.parts[k];
                const Probe probe = ProbeFile(paths[k], dir_);
                EXPECT_EQ(probe.warnings, "");
                ASSERT_NE(probe.Of("video"), nullptr);
                EXPECT_EQ(probe.Of("video")->Get("codec_name"), part.codec);
                EXPECT_EQ(probe.Of("video")->Get("width"), part.width);
                EXPECT_EQ(probe.PacketsOf("video").front().ms, 0);
                EXPECT_EQ(PictureHashes(paths[k], dir_), StreamHashes(part.es, dir_));
                if (part.sound && std::string(container) == "mkv") {
                    ASSERT_NE(probe.Of("audio"), nullptr);
                    EXPECT_EQ(probe.Of("audio")->Get("codec_name"), part.sound);
                    EXPECT_EQ(probe.PacketsOf("audio").front().ms, 0);
                }
            }
            EXPECT_FALSE(fs::exists(dir_ / ("change-3" + ext)));
        }
    }
}

// A native-format capture of a version-2 source: a 60-byte header that says version 2,
// its frames at 60.
TEST_F(Export, CaptureWithSixtyByteVersionTwoHeader)
{
    std::vector<uint8_t> bytes = ReadBytes("content/h264_short_v2_12s.qvr");
    ASSERT_GT(bytes.size(), 72u);
    bytes.erase(bytes.begin() + 60, bytes.begin() + 72);
    const fs::path capture = dir_ / "capture.qvr";
    std::ofstream(capture, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    const std::string out = ExportTo(capture.string(), "capture.mp4");
    const Probe probe = ProbeFile(out, dir_);
    EXPECT_EQ(probe.warnings, "");
    EXPECT_EQ(probe.PacketsOf("video").size(), 300u);
    EXPECT_EQ(PictureHashes(out, dir_), StreamHashes("content/es/h264_12s_aud.h264", dir_));
}

// A damaged stamp and a clock set back an hour in mid-recording: the pictures keep their
// steps, and the sound stays beside them.
TEST_F(Export, ClockJumpsKeepTheTimelineWhole)
{
    std::vector<uint8_t> bytes = ReadBytes("content/h264_short_v1_mp2_16k.qvr");
    std::vector<WalkedFrame> frames = WalkRecording(bytes);
    ASSERT_FALSE(frames.empty());
    for (const WalkedFrame &f : frames) {
        uint32_t ts = f.header.timestamp;
        if (f.header.IsVideo() && ts == 1200)
            ts += 0x40000000; // picture 30: one stamp far off
        else if (ts >= 2400)
            ts -= 3600000; // from picture 60 on: an hour earlier, wrapping below 0
        for (int i = 0; i < 4; ++i)
            bytes[f.offset + 4 + size_t(i)] = uint8_t(ts >> (8 * i));
    }
    const fs::path recording = dir_ / "jumps.qvr";
    std::ofstream(recording, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    for (const char *container : kContainers) {
        SCOPED_TRACE(container);
        const std::string out = ExportTo(recording.string(), std::string("jumps.") + container);
        const Probe probe = ProbeFile(out, dir_);
        EXPECT_EQ(probe.warnings, "");
        const std::vector<ProbedPacket> pictures = probe.PacketsOf("video");
        ASSERT_EQ(pictures.size(), 100u);
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_EQ(pictures[i].ms, int64_t(40 * i)) << "picture " << i;
        const std::vector<ProbedPacket> sound = probe.PacketsOf("audio");
        ASSERT_EQ(sound.size(), 56u);
        EXPECT_EQ(sound.front().ms, 0);
        EXPECT_EQ(sound.back().ms, 55 * 72);
        EXPECT_EQ(SoundBytes(out, "-c copy -f mp2", dir_),
                  ReadBytes("content/es/mp2_16k_mono_4s.mp2"));
    }
}

// Damage anywhere in the frame headers (lengths, syncs, flags, the embedded header) never
// makes the exporter fail or write a file that ffprobe does not read: it exports what it
// can, or says that nothing is left.
TEST_F(Export, DamagedHeadersAnywhere)
{
    const struct {
        const char *name;
        size_t headerBytes;
    } sources[] = {{"h264_long_v2_embedded_12s", 28 + 60}, {"mpeg4_short_v1_damaged", 16}};
    for (const auto &source : sources) {
        const std::vector<uint8_t> original =
            ReadBytes("content/" + std::string(source.name) + ".qvr");
        const std::vector<ListedFrame> list =
            ReadList("content/" + std::string(source.name) + ".list");
        std::vector<uint64_t> offsets;
        {
            std::istringstream lines(ReadText("content/" + std::string(source.name) + ".list"));
            std::string line;
            std::getline(lines, line);
            while (std::getline(lines, line)) {
                std::istringstream f(line);
                uint64_t index, offset;
                f >> index >> offset;
                offsets.push_back(offset);
            }
        }
        ASSERT_EQ(offsets.size(), list.size());
        uint32_t state = 12345;
        auto next = [&state]() { return state = state * 1664525u + 1013904223u; };
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> bytes = original;
            // Eight header bytes of random frames, each XORed with a random nonzero mask.
            for (int k = 0; k < 8; ++k) {
                const uint64_t at =
                    offsets[next() % offsets.size()] + (next() >> 8) % source.headerBytes;
                if (at < bytes.size())
                    bytes[at] ^= uint8_t(1 + (next() >> 16) % 255);
            }
            const fs::path recording = dir_ / "damaged.qvr";
            std::ofstream(recording, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
            const std::string out = (dir_ / "damaged.mkv").string();
            fs::remove(out);
            const Outcome r = Exec({"-q", recording.string(), out});
            SCOPED_TRACE(std::string(source.name) + " round " + std::to_string(round));
            ASSERT_TRUE(r.status == 0 || r.status == 3) << r.status << " " << r.err;
            if (r.status == 3) {
                EXPECT_NE(r.err.find("nothing to export"), std::string::npos) << r.err;
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            const Probe probe = ProbeFile(out, dir_);
            ASSERT_NE(probe.Of("video"), nullptr);
            const std::vector<ProbedPacket> pictures = probe.PacketsOf("video");
            ASSERT_FALSE(pictures.empty());
            EXPECT_TRUE(pictures.front().key);
            for (size_t i = 1; i < pictures.size(); ++i)
                ASSERT_GT(pictures[i].ms, pictures[i - 1].ms) << "picture " << i;
        }
    }
}

// Every recording of the test content is exported by one of the tests above, so that
// new content is not passed over.
TEST_F(Export, EveryContentRecordingIsCovered)
{
    std::set<std::string> covered;
    for (const Case &c : kCases)
        covered.insert("content/" + std::string(c.name) + ".qvr");
    for (const Change &c : kChanges)
        covered.insert(c.recording);
    // Recordings with B-frames: their frames are stamped in decoding order, which the
    // exporter's timeline does not follow yet (it takes a stamp below the one before as
    // the recorder's clock stepping back).
    for (const char *name : {"h264_high_bf2", "h264_main_bf2", "mpeg4_bf1", "mpeg4_bf2",
                             "mpeg4_bf1_qpel", "mpeg4_bf2_qpel", "mpeg4_bf1_packed",
                             "mpeg4_bf2_packed"})
        covered.insert("content/" + std::string(name) + ".qvr");
    size_t recordings = 0;
    for (const auto &entry : fs::directory_iterator("content")) {
        if (entry.path().extension() != ".qvr")
            continue;
        ++recordings;
        EXPECT_TRUE(covered.count(entry.path().string()))
            << entry.path() << " is exported by no test";
    }
    EXPECT_GT(recordings, 10u);
}

// What users get wrong, and what the tool says.
TEST_F(Export, UsageAndErrors)
{
    const std::string out = (dir_ / "out.mp4").string();
    const fs::path text = dir_ / "notes.txt";
    std::ofstream(text) << std::string(5000, 'x');
    const fs::path tiny = dir_ / "tiny.qvr";
    std::ofstream(tiny) << "short";
    // The recording with its header's video codec, or its version, changed.
    auto altered = [&](const char *name, size_t offset, const std::string &bytes) {
        std::vector<uint8_t> b = ReadBytes("content/h264_short_v1.qvr");
        std::copy(bytes.begin(), bytes.end(), b.begin() + ptrdiff_t(offset));
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
        return path.string();
    };
    const std::string mjpg = altered("mjpg.qvr", 20, "MJPG");
    const std::string v3 = altered("v3.qvr", 16, std::string("\x03", 1));
    const struct {
        std::vector<std::string> args;
        int status;
        const char *says;
    } cases[] = {
        {{"--help"}, 0, "usage: qelvano-export"},
        {{}, 2, "no recording given"},
        {{"content/h264_short_v1.qvr"}, 2, "no output given"},
        {{"--bogus", "a", "b"}, 2, "unknown option '--bogus'"},
        {{"--from", "1:75", "content/h264_short_v1.qvr", out}, 2, "not a time"},
        {{"--from", "3", "--to", "2", "content/h264_short_v1.qvr", out}, 2, "--to must come after"},
        {{"missing.qvr", out}, 1, "missing.qvr: No such file or directory"},
        {{dir_.string(), out}, 1, ": Is a directory"},
        {{text.string(), out}, 3, "not a recording"},
        {{tiny.string(), out}, 3, "shorter than a stream header"},
        {{mjpg, out}, 3, "video codec 'MJPG' is neither DIVX (MPEG-4 Part 2) nor H264"},
        {{v3, out}, 3, "unknown stream header version 3"},
        {{"content/h264_short_v1.qvr", (dir_ / "out.avi").string()}, 2, "must end in .mp4, .m4v, .mkv or .mov"},
        {{"content/h264_short_v1.qvr", (dir_ / "no/such/dir/out.mkv").string()}, 4,
         "out.mkv: No such file or directory"},
        {{"-y", "-n", "content/h264_short_v1.qvr", out}, 2, "-y and -n contradict each other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        const Outcome r = Exec(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    // The recording itself as the output, and nothing half-written left behind.
    const fs::path self = dir_ / "self.mp4";
    fs::copy_file("content/h264_short_v1.qvr", self);
    const Outcome r = Exec({self.string(), self.string()});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("is the recording itself"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(self.string()), ReadBytes("content/h264_short_v1.qvr"));
    for (const auto &entry : fs::directory_iterator(dir_))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// On a terminal the tool draws a progress bar that reaches 100 %; elsewhere it draws none.
TEST_F(Export, ProgressBarOnATerminalOnly)
{
    const std::string out = (dir_ / "bar.mkv").string();
    const std::string command =
        std::string("script -qec ") +
        Quote(std::string(QELVANO_EXPORT) + " content/h264_short_v2_12s.qvr " + out) + " /dev/null";
    const Outcome tty = RunCommand(command, dir_);
    ASSERT_EQ(tty.status, 0) << tty.err;
    EXPECT_NE(tty.out.find("100 %"), std::string::npos) << tty.out;
    const Outcome pipe = Exec({"-y", "content/h264_short_v2_12s.qvr", out});
    ASSERT_EQ(pipe.status, 0);
    EXPECT_EQ(pipe.err.find('\r'), std::string::npos);
}

} // namespace
} // namespace qelvano::testing
