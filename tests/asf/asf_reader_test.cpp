// Files from real encoders' frames, read by real readers: ffprobe must read them without
// a warning and find what was written; ffmpeg must decode every picture, and the
// pictures must equal those decoded from the elementary stream itself.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "asf_test_support.h"

using namespace asftest;
using qelvano::asf::AsfWriter;
using qelvano::asf::CreateAsfWriter;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kStart = 3600000; // the recorder's clock: an hour in

struct Source {
    const char *video;  // elementary stream under content/asf
    const char *fourcc; // what the recorder calls its codec
    const char *codecName;
};

void PrintTo(const Source &s, std::ostream *os) { *os << s.codecName; }

std::string SourceName(const testing::TestParamInfo<Source> &p) { return p.param.codecName; }

const Source kSources[] = {
    {"mpeg4.m4v", "DIVX", "mpeg4"},
    {"h264.h264", "H264", "h264"},
};

// The players' configuration sequence and frame feed: video every 40 ms, MP2 frames
// (1152 samples at 48 kHz) every 24 ms, in timestamp order. Writes `frames` pictures
// (all when 0), and leaves the writer open. keyEvery > 0 passes only every keyEvery-th
// picture's key flag on (the others are written as plain pictures).
std::unique_ptr<AsfWriter> Record(const Source &s, const fs::path &path, size_t frames = 0,
                                  int broadcast = 0, size_t keyEvery = 0)
{
    auto w = CreateAsfWriter();
    w->SetAudioCodec(85);
    w->SetFourCC(s.fourcc);
    w->SetStreams(2);
    w->SetAudioFormat(1, 48000, 64 * 1000 / 8);
    w->SetVideoFormat(320, 240);
    w->SetBroadcast(broadcast);
    w->SetContentText("Gate 3", "Recorder \xC3\xA9", "No rights", "Test pattern");
    EXPECT_EQ(w->OpenToFile(path.c_str()), 0);
    auto video = LoadFrames(s.video);
    auto audio = LoadFrames("audio.mp2");
    if (frames == 0 || frames > video.size())
        frames = video.size();
    size_t a = 0;
    for (size_t v = 0; v < frames; v++) {
        uint32_t t = kStart + uint32_t(40 * v);
        for (; a < audio.size() && 24 * a < 40 * v; a++)
            w->WriteFrame(nullptr, 0, audio[a].bytes.data(), uint32_t(audio[a].bytes.size()),
                          kStart + uint32_t(24 * a), 0);
        bool key = video[v].key && (keyEvery == 0 || v % keyEvery == 0);
        w->WriteFrame(video[v].bytes.data(), uint32_t(video[v].bytes.size()), nullptr, 0, t,
                      key);
    }
    return w;
}

// ffprobe's flat output as key=value pairs; stderr must stay empty at level warning.
// A broadcast file (and one never closed) declares no duration, by the format's rules;
// for those ffprobe's note that it estimates one is the only message allowed.
std::map<std::string, std::string> Probe(const fs::path &path, const std::string &entries,
                                         bool declaresDuration = true)
{
    std::string out, err;
    int rc = Run("ffprobe -v warning -count_frames -show_entries " + entries +
                     " -of flat=s=_ '" + path.string() + "'",
                 &out, &err);
    EXPECT_EQ(rc, 0);
    if (!declaresDuration) {
        const std::string note = "Estimating duration from bitrate, this may be inaccurate\n";
        if (size_t at = err.find(note); at != std::string::npos)
            err.erase(err.rfind('[', at), at + note.size() - err.rfind('[', at));
    }
    EXPECT_EQ(err, "") << "ffprobe warned";
    std::map<std::string, std::string> m;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string v = line.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"')
            v = v.substr(1, v.size() - 2);
        m[line.substr(0, eq)] = v;
    }
    return m;
}

// The picture hashes of ffmpeg's framemd5 output, in order.
std::vector<std::string> Hashes(const std::string &framemd5)
{
    std::vector<std::string> out;
    std::istringstream lines(framemd5);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        out.push_back(line.substr(line.rfind(',') + 1));
    }
    return out;
}

// Decodes the pictures of path (from startSeconds on, when given) into frame hashes;
// ffmpeg must report no error.
std::vector<std::string> DecodedHashes(const fs::path &path, const std::string &start = "")
{
    std::string out, err;
    std::string seek = start.empty() ? "" : " -ss " + start;
    int rc = Run("ffmpeg -nostdin -v error -threads 1" + seek + " -i '" + path.string() +
                     "' -map 0:v -f framemd5 -",
                 &out, &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "") << "errors while decoding";
    return Hashes(out);
}

std::vector<std::string> ReferenceHashes(const Source &s)
{
    Bytes ref = ReadFile(ContentDir() / (std::string(s.video) + ".framemd5"));
    return Hashes(std::string(ref.begin(), ref.end()));
}

} // namespace

class AsfReaders : public testing::TestWithParam<Source> {};

TEST_P(AsfReaders, FfprobeFindsWhatWasWritten)
{
    const Source &s = GetParam();
    fs::path path = ScratchDir(std::string("probe_") + s.codecName) / "out.asf";
    auto w = Record(s, path);
    w->Close();
    const size_t frames = LoadFrames(s.video).size();

    auto m = Probe(path, "stream=codec_type,codec_name,codec_tag,codec_tag_string,width,height,"
                         "sample_rate,channels,nb_read_frames,duration:format=duration,"
                         "format_name:format_tags");
    EXPECT_EQ(m["format_format_name"], "asf");
    EXPECT_EQ(m["streams_stream_0_codec_type"], "audio");
    EXPECT_EQ(m["streams_stream_0_codec_tag"], "0x0055");
    EXPECT_EQ(m["streams_stream_0_sample_rate"], "48000");
    EXPECT_EQ(m["streams_stream_0_channels"], "1");
    EXPECT_EQ(m["streams_stream_1_codec_type"], "video");
    EXPECT_EQ(m["streams_stream_1_codec_name"], s.codecName);
    EXPECT_EQ(m["streams_stream_1_codec_tag_string"], s.fourcc);
    EXPECT_EQ(m["streams_stream_1_width"], "320");
    EXPECT_EQ(m["streams_stream_1_height"], "240");
    EXPECT_EQ(m["streams_stream_1_nb_read_frames"], std::to_string(frames));
    // From the first to the last timestamp written.
    const std::string duration = std::to_string(40 * (frames - 1) / 1000.0);
    EXPECT_EQ(m["format_duration"], duration);
    EXPECT_EQ(m["streams_stream_1_duration"], duration);
    EXPECT_EQ(m["format_tags_title"], "Gate 3");
    EXPECT_EQ(m["format_tags_artist"], "Recorder \xC3\xA9"); // ffmpeg's name for the author
    EXPECT_EQ(m["format_tags_copyright"], "No rights");
    EXPECT_EQ(m["format_tags_comment"], "Test pattern");
}

TEST_P(AsfReaders, EveryPictureDecodesAsFromTheElementaryStream)
{
    const Source &s = GetParam();
    fs::path path = ScratchDir(std::string("decode_") + s.codecName) / "out.asf";
    Record(s, path)->Close();
    auto want = ReferenceHashes(s);
    ASSERT_EQ(want.size(), LoadFrames(s.video).size());
    EXPECT_EQ(DecodedHashes(path), want);
}

TEST_P(AsfReaders, FileLeftWithoutCloseReadsToItsLastWholePacket)
{
    const Source &s = GetParam();
    fs::path dir = ScratchDir(std::string("crash_") + s.codecName);
    auto w = Record(s, dir / "out.asf", 40);
    // What a crash at this point leaves: a copy of the file as it stands.
    fs::copy_file(dir / "out.asf", dir / "copy.asf");
    w.reset(); // and a writer that ends without Close leaves the same
    Bytes copy = ReadFile(dir / "copy.asf");
    ASSERT_EQ(ReadFile(dir / "out.asf"), copy);

    size_t whole = 0; // pictures whose every fragment is in a whole packet
    for (const MediaObject &o : Objects(Parse(copy)))
        whole += o.stream == 2;
    ASSERT_GT(whole, 30u);
    auto m = Probe(dir / "copy.asf", "stream=codec_type,nb_read_frames", false);
    EXPECT_EQ(m["streams_stream_1_nb_read_frames"], std::to_string(whole));
    auto want = ReferenceHashes(s);
    want.resize(whole);
    EXPECT_EQ(DecodedHashes(dir / "copy.asf"), want);
}

TEST_P(AsfReaders, BroadcastFileReads)
{
    const Source &s = GetParam();
    fs::path path = ScratchDir(std::string("broadcast_") + s.codecName) / "out.asf";
    Record(s, path, 0, 1)->Close();
    auto m = Probe(path, "stream=codec_type,nb_read_frames", false);
    EXPECT_EQ(m["streams_stream_1_nb_read_frames"], std::to_string(LoadFrames(s.video).size()));
    EXPECT_EQ(DecodedHashes(path), ReferenceHashes(s));
}

TEST_P(AsfReaders, SeekingByTheIndexLandsOnTheRightKeyFrame)
{
    // Key frames every 2 s (the writer is told of every other one): seeking to 1.2 s
    // must start decoding at the key frame at 0 s, not the one at 2 s, and give the
    // pictures from 1.2 s on exactly.
    const Source &s = GetParam();
    fs::path path = ScratchDir(std::string("seek_") + s.codecName) / "out.asf";
    Record(s, path, 0, 0, 50)->Close();
    auto want = ReferenceHashes(s);
    ASSERT_EQ(want.size(), 75u);
    for (auto [start, first] : {std::pair{"1.2", 30}, std::pair{"2.4", 60}}) {
        SCOPED_TRACE(start);
        auto got = DecodedHashes(path, start);
        EXPECT_EQ(got, std::vector<std::string>(want.begin() + first, want.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AsfReaders, testing::ValuesIn(kSources), SourceName);
