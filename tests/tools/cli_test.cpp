// qelvano-mux and qelvano-info as their users run them: usage, errors, exit status,
// what they write and what they print about the test content.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format/stream_header.h"
#include "platform/bits.h"
#include "tests/tools/test_files.h"
#include "tests/tools/tool_run.h"
#include "tools/mux/recording_writer.h"

namespace {

namespace fs = std::filesystem;
using qelvano::testing::ReadBytes;

using Outcome = qelvano::testing::ToolOutcome;

// A file that cannot be opened gives an empty string, not an error. The tests that read a list
// this way count its rows before relying on them, so a missing list fails there.
std::string ReadText(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder takes the running test's name, so tests of this fixture do not see each
        // other's files.
        dir_ = fs::path("tools_cli_test") /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Nothing is cleaned up after a test, so the results of the last run stay for inspection.
        // They must go before the next one: an old x.qvr would fail the checks that no file was
        // written.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    Outcome Exec(const std::string &program, const std::vector<std::string> &args)
    {
        return qelvano::testing::RunTool(program, args, dir_);
    }
    Outcome Mux(const std::vector<std::string> &args) { return Exec(QELVANO_MUX, args); }
    Outcome Info(const std::vector<std::string> &args) { return Exec(QELVANO_INFO, args); }
    std::string Path(const char *name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// qelvano-info's "name: value" lines.
std::map<std::string, std::string> Fields(const std::string &text)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first ": " only, so a value such as 0:00:03.960 stays whole. Lines without
        // the separator are dropped, and a repeated name keeps its last value. The padding that
        // aligns the columns stays at the front of the value.
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

TEST_F(Cli, MuxUsageAndBadArguments)
{
    const Outcome help = Mux({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: qelvano-mux"), std::string::npos);

    const std::string video = "content/es/mpeg4_4s.m4v";
    const std::string out = Path("x.qvr");
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Several numbers lie just past a limit: 4294967296 is 2^32, 256 no longer fits a one-byte
    // mask, and 2147483648 is one above the largest signed 32-bit value. The last row gives sound
    // as the video without --video-format, so the refusal comes from recognising the format.
    const Case cases[] = {
        {{}, "no video stream"},
        {{"-v", video}, "no output file"},
        {{"-v", video, "-o", out, "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-v", video, "-o", out, "--rate"}, "needs a value"},
        {{"-v", video, "-o", out, "--rate", "25x"}, "--rate: not a number"},
        {{"-v", video, "-o", out, "--rate", "0"}, "--rate: must be above 0"},
        {{"-v", video, "-o", out, "--start", "4294967296"}, "--start: not a number in range"},
        {{"-v", video, "-o", out, "--form", "medium"}, "--form: short or long"},
        {{"-v", video, "-o", out, "--version", "3"}, "--version: 1 or 2"},
        {{"-v", video, "-o", out, "--size", "320"}, "--size: WxH"},
        {{"-v", video, "-o", out, "--flip", "1:2:0"}, "a mask of 0"},
        {{"-v", video, "-o", out, "--flip", "1:2:256"}, "--flip: not a number in range"},
        {{"-v", video, "-o", out, "--garbage", "7"}, "--garbage: FRAME:COUNT"},
        {{"-v", video, "-o", out, "--cut", "7"}, "--cut: FRAME:COUNT"},
        {{"-v", video, "-o", out, "--video-length", "7:2147483648"}, "--video-length: not a number"},
        {{"-v", video, "-o", out, "--embed-size", "7:320"}, "--embed-size: PICTURE:WxH"},
        {{"-v", video, "-o", out, "--embed-codec", "7:H26"}, "--embed-codec: PICTURE:CODE"},
        {{"-v", "content/es/mp2_16k_mono_4s.mp2", "-o", out}, "cannot tell the video format"},
    };
    for (const Case &c : cases) {
        const Outcome r = Mux(c.args);
        qelvano::testing::ExpectUsageError(r, "qelvano-mux", c.message);
    }
    // One look after the loop covers all rows that name the output, because the test deletes
    // nothing between them.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Cli, MuxErrorsLeaveNoFile)
{
    const std::string out = Path("x.qvr");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    // Status 1 goes with an input that cannot be opened, 2 with options that do not suit the
    // streams or the frame form, 3 with an input lacking the expected stream and 4 with an output
    // that cannot be created. Naming --video-format gets the sound file past the format guess, so
    // it fails later than in the usage test. The last row needs --form long, or the second -v
    // would be refused for the short form before the missing file mattered.
    const Case cases[] = {
        {{"-v", Path("missing.m4v"), "-o", out}, 1, "missing.m4v: No such file or directory"},
        {{"-v", "content/es/mp2_16k_mono_4s.mp2", "--video-format", "m4v", "-o", out}, 3,
         "no VOP start code"},
        {{"-v", "content/es/mpeg4_4s.m4v", "--video-format", "h264", "-o", out}, 3,
         "no slice NAL unit"},
        {{"-v", "content/es/mpeg4_4s.m4v", "-a", "content/es/mpeg4_4s.m4v", "-o", out}, 3,
         "no MPEG audio frame"},
        {{"-v", "content/es/mpeg4_4s.m4v", "--embed-header", "3", "-o", out}, 2,
         "need long frame headers"},
        {{"-v", "content/es/mpeg4_4s.m4v", "--first-picture", "100", "-o", out}, 2,
         "none is left from picture 100"},
        {{"-v", "content/es/mpeg4_4s.m4v", "--truncate", "100000000", "-o", out}, 2,
         "the last frame is shorter"},
        {{"-v", "content/es/mpeg4_4s.m4v", "-o", Path("no/such/dir/x.qvr")}, 4,
         "x.qvr: No such file or directory"},
        {{"-v", "content/es/mpeg4_4s.m4v", "-v", "content/es/h264_4s.h264", "-o", out}, 2,
         "a change of video stream needs long frame headers"},
        {{"-v", "content/es/mpeg4_4s.m4v", "-v", Path("missing.h264"), "--form", "long", "-o",
          out},
         1, "missing.h264: No such file or directory"},
    };
    for (const Case &c : cases) {
        const Outcome r = Mux(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Goes through the whole folder instead of asking for x.qvr alone, so a temporary file left
    // under another name fails too. Only the two captured streams may remain.
    for (const auto &entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "tool.out" || entry.path().filename() == "tool.err")
            << entry.path();
}

// The options as the program reads them make the same recording as the library.
TEST_F(Cli, MuxWritesWhatItsOptionsSay)
{
    const std::string out = Path("x.qvr");
    // Covers unusual spellings and extremes along with the plain options: hexadecimal for --start
    // and the flip mask, a fraction for --rate, a negative length, and a size of 65535x0. No
    // --video-format is given, so the tool has to recognise H.264 by itself.
    const Outcome r = Mux({"-v", "content/es/h264_4s.h264", "-a", "content/es/mp2_24k_mono_4s.mp2",
                       "-o", out, "--form", "long", "--version", "2", "--rate", "30000/1001",
                       "--start", "0xFFFFF000", "--embed-header", "0,30", "--size", "352x288",
                       "--audio-flag", "0", "--garbage", "4:33", "--flip", "9:40:0x11",
                       "--truncate", "5", "--seed", "9", "--cut", "12:40", "--video-length",
                       "20:-7", "--embed-size", "25:65535x0", "--embed-codec", "50:XXXX", "--list"});
    ASSERT_EQ(r.status, 0) << r.err;

    using namespace qelvano;
    const std::vector<uint8_t> videoBytes = ReadBytes("content/es/h264_4s.h264");
    const std::vector<uint8_t> audioBytes = ReadBytes("content/es/mp2_24k_mono_4s.mp2");
    const mux::VideoInput video{videoBytes, elementary::SplitH264Video(videoBytes),
                                format::kVideoH264};
    const mux::AudioInput audio{audioBytes, elementary::SplitMpegAudio(audioBytes)};
    // These fields repeat the command line above one by one. An option changed in one place must
    // be changed in the other, or the byte comparison fails.
    mux::MuxOptions o;
    o.form = format::FrameForm::Long;
    o.version = 2;
    o.rateNum = 30000;
    o.rateDen = 1001;
    o.startTimestamp = 0xFFFFF000;
    o.embedAtPictures = {0, 30};
    o.width = 352;
    o.height = 288;
    o.hasAudio = 0;
    o.garbage = {{4, 33}};
    o.flips = {{9, 40, 0x11}};
    o.truncateLast = 5;
    // Both sides need the same seed, since the recordings are compared byte for byte.
    o.seed = 9;
    o.cuts = {{12, 40}};
    o.lengths = {{20, -7}};
    o.embedOverrides[25].width = 65535;
    o.embedOverrides[25].height = 0;
    o.embedOverrides[50].codec = platform::FourCC('X', 'X', 'X', 'X');
    const mux::Recording expected = mux::WriteRecording(video, &audio, o);
    // Stops here if the library refuses the options, so that its failure is not taken for a wrong
    // output of the tool.
    ASSERT_TRUE(expected.error.empty());
    EXPECT_EQ(ReadBytes(out), expected.bytes);

    // --list: a title line and one line per frame.
    std::istringstream list(r.out);
    std::string line;
    size_t lines = 0;
    while (std::getline(list, line))
        ++lines;
    EXPECT_EQ(lines, 1 + expected.frames.size());
}

TEST_F(Cli, InfoOnTheContent)
{
    struct Case {
        const char *name;
        const char *version, *codec, *sound;
        const char *first, *last, *duration;
        const char *pictures, *key, *soundFrames, *embedded;
    };
    // Pictures are 40 ms apart, so 100 of them span 99 * 40 = 3960 ms and 300 span 11960 ms. In
    // the wrapped recording the 32-bit clock overflows: from 4294961296 it is 6000 ms to 2^32, and
    // 5960 more to the last picture, which again makes 11960. A null sound stands for a silent
    // recording.
    const Case cases[] = {
        {"mpeg4_short_v1", "1", "MPEG-4 Part 2", nullptr, "0", "3960", "3960", "100", "4", nullptr, "0"},
        {"mpeg4_long_v2_mp2_24k", "2", "MPEG-4 Part 2", "MPEG audio", "0", "3960", "3960", "100", "4", "84", "0"},
        {"h264_long_v2_embedded_12s", "2", "H.264", "MPEG audio", "0", "11960", "11960", "300", "12", "334", "3"},
        {"h264_short_v1_wrapped_12s", "1", "H.264", nullptr, "4294961296", "5960", "11960", "300", "12", nullptr,
         "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string recording = std::string("content/") + c.name + ".qvr";
        const Outcome r = Info({"--json", recording});
        ASSERT_EQ(r.status, 0) << r.err;
        auto f = qelvano::testing::FlatJson(r.out, dir_);
        EXPECT_EQ(f["plays"], "true");
        EXPECT_EQ(f["header_version"], c.version);
        EXPECT_EQ(f["video.codec"], c.codec);
        EXPECT_EQ(f["video.width"] + "x" + f["video.height"], "320x240");
        // Silence is null in the JSON and nullptr in the table, so both are turned into "none"
        // before they are compared.
        EXPECT_EQ(f["sound"] == "null" ? "none" : f["sound.codec"], c.sound ? c.sound : "none");
        EXPECT_EQ(f["first_timestamp_ms"], c.first);
        EXPECT_EQ(f["last_timestamp_ms"], c.last);
        EXPECT_EQ(f["duration_ms"], c.duration);
        EXPECT_EQ(f["video.pictures"], c.pictures);
        EXPECT_EQ(f["video.key_frames"], c.key);
        EXPECT_EQ(f["video.key_frame_interval_ms"], "1000");
        EXPECT_EQ(f["video.key_frame_interval_pictures"], "25");
        EXPECT_EQ(f["video.pictures_per_second"], "25.0"); // as Python reads 25.000
        if (c.soundFrames) {
            EXPECT_EQ(f["sound.frames"], c.soundFrames);
        }
        EXPECT_EQ(f["embedded_headers"], c.embedded);
        EXPECT_EQ(f["damage.skipped_bytes"], "0");
        EXPECT_EQ(f["damage.stretches#"], "0");
        EXPECT_EQ(f["damage.truncated_last_frame"], "null");
        // The first frame follows the header directly, and the version 2 header in this content is
        // 12 bytes longer than that of version 1.
        const std::string dataOffset = c.version[0] == '2' ? "72" : "60";
        EXPECT_EQ(f["data_offset"], dataOffset);
        // Index entry 0 is the first key frame, at the data offset; every filled entry
        // is a key frame of the recording, in file order.
        ASSERT_EQ(f["time_index#"], "10");
        // Offset and time are joined into one string, for example "72 0" for the long MPEG-4
        // recording and "60 4294961296" for the wrapped one. The index keeps the raw clock value,
        // not the time since the start.
        EXPECT_EQ(f["time_index.0.offset"] + " " + f["time_index.0.timestamp_ms"], dataOffset + " " + c.first);
        std::set<std::string> keyFrames; // "offset timestamp" of every key frame
        std::istringstream list(ReadText(std::string("content/") + c.name + ".list"));
        std::string line;
        // Drops the title line, which would otherwise be read as a frame.
        std::getline(list, line);
        while (std::getline(list, line)) {
            std::istringstream fields(line);
            std::string frame, offset, form, timestamp, video, audio, key;
            // The columns are read by position, so the ones not used here still have to be read to
            // reach the key flag.
            fields >> frame >> offset >> form >> timestamp >> video >> audio >> key;
            if (key == "1")
                keyFrames.insert(offset + " " + timestamp);
        }
        // Checks the list against the table before it serves as the reference for the index.
        ASSERT_EQ(keyFrames.size(), std::stoul(c.key));
        long long previous = 0;
        for (int i = 0; i < 10; ++i) {
            const std::string at = "time_index." + std::to_string(i);
            const std::string entry = f[at + ".offset"] + " " + f[at + ".timestamp_ms"];
            // An unfilled slot is all zero. A filled one cannot look like that, because no frame
            // lies before byte 60.
            if (entry == "0 0")
                continue;
            EXPECT_EQ(keyFrames.count(entry), 1u) << "index " << i << ": " << entry;
            // The conversion stops at the space, so "72 0" gives the offset 72 and leaves out the
            // time.
            const long long offset = std::stoll(entry);
            // Equal offsets are allowed: the index has ten slots and the short recordings only
            // four key frames, so neighbouring slots may name the same one.
            EXPECT_GE(offset, previous) << i;
            previous = offset;
        }

        // The same in words, without the recorder's internals.
        const Outcome text = Info({recording});
        ASSERT_EQ(text.status, 0) << text.err;
        auto t = Fields(text.out);
        // The second digit tells the two lengths apart: it is 1 in 11960 and 9 in 3960.
        const std::string duration = c.duration[1] == '1' ? "0:00:11.960" : "0:00:03.960";
        // Strips the column padding that Fields leaves in front of the value.
        EXPECT_EQ(t["duration"].substr(t["duration"].find_first_not_of(' ')), duration);
        EXPECT_NE(text.out.find("video:       " + std::string(c.codec) + ", 320x240, 25 pictures/s"),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("pictures:    " + std::string(c.pictures) + " (" + c.key +
                                " key frames, one every 1.000 s or 25 pictures)"),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("plays:       yes"), std::string::npos) << text.out;
        // These two searches cover the whole text, so a new output line that uses either word in
        // lower case fails here.
        EXPECT_EQ(text.out.find("timestamp"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("index"), std::string::npos) << text.out;
    }
}

// The frame walk steps over every kind of damage and says what it skipped, and where.
TEST_F(Cli, InfoOnDamage)
{
    // Frame offsets as qelvano-mux listed them: frame 60 lost its sync.
    std::map<size_t, size_t> offsets;
    std::istringstream list(ReadText("content/mpeg4_short_v1_damaged.list"));
    std::string line;
    std::getline(list, line);
    size_t index = 0, offset = 0;
    // Reads the first two columns, then getline discards the rest of the row so that the next pass
    // starts on a new one. The loop ends when no further number can be read.
    while (list >> index >> offset && std::getline(list, line))
        offsets[index] = offset;
    // Frames 0 to 155 must all be there, as the offsets looked up below would otherwise be
    // silently created as 0.
    ASSERT_EQ(offsets.size(), 156u);

    const Outcome r = Info({"content/mpeg4_short_v1_damaged.qvr", "--frames", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = qelvano::testing::FlatJson(r.out, dir_);
    // The 99 pictures and 55 sound frames add up to 154: the 156 listed frames less frame 60 and
    // the last one, which is cut short.
    EXPECT_EQ(f["video.pictures"], "99");
    EXPECT_EQ(f["sound.frames"], "55");
    // Garbage after frames 10 (picture at 240 ms) and 40 (sound after the picture at
    // 1000 ms), and frame 60 without its sync (after the picture at 1480 ms).
    ASSERT_EQ(f["damage.stretches#"], "3");
    // Without its sync the whole of frame 60 is passed over, so the stretch runs from its own
    // offset to that of frame 61. Garbage, in contrast, sits just before the next good frame,
    // which is why the other two stretches are found by counting back from frames 11 and 41.
    const size_t frame60 = offsets[61] - offsets[60];
    const struct {
        size_t offset, bytes;
        const char *after;
    } stretches[] = {{offsets[11] - 500, 500, "240"}, {offsets[41] - 37, 37, "1000"}, {offsets[60], frame60, "1480"}};
    for (int i = 0; i < 3; ++i) {
        const std::string at = "damage.stretches." + std::to_string(i);
        EXPECT_EQ(f[at + ".offset"], std::to_string(stretches[i].offset)) << i;
        EXPECT_EQ(f[at + ".bytes"], std::to_string(stretches[i].bytes)) << i;
        EXPECT_EQ(f[at + ".after_ms"], stretches[i].after) << i;
    }
    // The cut last frame is reported separately, so its 204 bytes are not part of this sum.
    EXPECT_EQ(f["damage.skipped_bytes"], std::to_string(500 + 37 + frame60));
    EXPECT_EQ(f["damage.truncated_last_frame.offset"], std::to_string(offsets[155]));
    EXPECT_EQ(f["damage.truncated_last_frame.bytes"], "204");
    EXPECT_EQ(f["damage.truncated_last_frame.size"], "304");
    // --frames lists the 154 whole frames.
    EXPECT_EQ(f["frames#"], "154");

    const Outcome text = Info({"content/mpeg4_short_v1_damaged.qvr"});
    EXPECT_NE(text.out.find("500 bytes at byte " + std::to_string(offsets[11] - 500) +
                            ", after the picture at 0:00:00.240"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("the last frame is cut short: 204 of 304 bytes"), std::string::npos) << text.out;

    const Outcome h = Info({"--json", "content/h264_long_v1_damaged.qvr"});
    ASSERT_EQ(h.status, 0) << h.err;
    f = qelvano::testing::FlatJson(h.out, dir_);
    EXPECT_EQ(f["video.pictures"], "98"); // frame 30's length is broken, the last is cut
    // Picture 99, at 3960 ms, is the one cut off, so the last whole picture is number 98, at 98 *
    // 40 = 3920 ms.
    EXPECT_EQ(f["video.last_picture_timestamp_ms"], "3920");
}

TEST_F(Cli, InfoOnWhatIsNoRecording)
{
    using namespace qelvano;
    // Returns the path, so a row of the table can create its input while the table is being built.
    // The stream is a temporary and closes at the end of its statement, so the file is complete
    // before a tool opens it.
    auto write = [&](const char *name, const std::vector<uint8_t> &bytes) {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return Path(name);
    };
    std::vector<uint8_t> recording = ReadBytes("content/mpeg4_short_v1.qvr");
    std::vector<uint8_t> v3 = recording;
    // Only this byte differs from a recording that plays, so the refusal is about the version and
    // nothing else.
    v3[16] = 3;
    // The noise comes from a formula, so each run tests the same bytes. At 8192 bytes it is above
    // the 4096-byte minimum and gets as far as the header check.
    std::vector<uint8_t> noise(8192);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 2654435761u >> 13);
    // Keeps the 60 header bytes of a version 1 recording and puts zeros where the frames would be,
    // so the header is accepted and the search for a picture fails.
    std::vector<uint8_t> headerOnly(recording.begin(), recording.begin() + 60);
    headerOnly.resize(8192, 0);

    struct Case {
        std::string path;
        int status;
        const char *says;
    };
    // The first row is 4095 bytes, one below the minimum. An empty file can be opened, so it
    // counts as no recording with status 3, while a missing file and a folder give status 1.
    const Case cases[] = {
        {write("short.qvr", std::vector<uint8_t>(recording.begin(), recording.begin() + 4095)), 3,
         "shorter than 4096 bytes"},
        {write("noise.qvr", noise), 3, "not a recording (no recorder header)"},
        {write("noframes.qvr", headerOnly), 3, "no picture found"},
        {write("v3.qvr", v3), 3, "a version the library does not know"},
        {write("empty.qvr", {}), 3, "not a recording"},
        {Path("missing.qvr"), 1, "missing.qvr: No such file or directory"},
        {dir_.string(), 1, ": Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome r = Info({c.path});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // This is the largest signed 64-bit number. With no picture to measure, it must not be
        // printed as if it were a time.
        EXPECT_EQ(r.out.find("9223372036854775807"), std::string::npos) << r.out;
    }
    // A recording that begins in mid-GOP says where its pictures can first be shown.
    const Outcome midgop = Info({"content/h264_short_v1_midgop.qvr"});
    // The first key frame at 600 ms comes 15 pictures in, so the recording starts 10 pictures into
    // a group of 25.
    EXPECT_NE(midgop.out.find("(3 key frames, one every 1.000 s or 25 pictures, the first at 0:00:00.600)"),
              std::string::npos)
        << midgop.out;
    // A short file's header is still shown.
    EXPECT_NE(Info({Path("short.qvr")}).out.find("video:       MPEG-4 Part 2, 320x240"), std::string::npos);
    // Uses the file the table wrote above. The JSON is still printed for a version that is
    // refused, and says that it does not play.
    EXPECT_EQ(qelvano::testing::FlatJson(Info({"--json", Path("v3.qvr")}).out, dir_)["plays"], "false");

    // Neither "a" nor "b" exists, so the last row also shows that the number of arguments is
    // checked before a file is opened; otherwise the error would be about a missing input.
    const struct {
        std::vector<std::string> args;
        const char *says;
    } usage[] = {{{}, "no recording given"}, {{"--bogus", "x"}, "unknown option '--bogus'"}, {{"a", "b"}, "one recording"}};
    for (const auto &u : usage)
        qelvano::testing::ExpectUsageError(Info(u.args), "qelvano-info", u.says);
}

} // namespace
