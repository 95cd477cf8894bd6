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
#include "tests/tools/test_files.h"
#include "tools/mux/recording_writer.h"

namespace {

namespace fs = std::filesystem;
using qelvano::testing::ReadBytes;

// A status of -1 means that no exit code was obtained, so it matches none of the codes 0, 1 and 2
// that the tests expect.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string; the comparisons in the tests then fail
// instead of this function.
std::string ReadText(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a directory named after it, below the working directory, for the recordings it
// makes and for the captured output. The test content is also reached by relative paths, so the
// working directory must hold content/.
class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::path("tools_cli_test") /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run left, because some tests check that a file does not exist.
        // Nothing is removed afterwards, so the files of a failed test can be looked at.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // Runs program with its arguments (each quoted), capturing both streams.
    Outcome Exec(const std::string &program, const std::vector<std::string> &args)
    {
        // The command goes through the shell. Single quotes keep spaces and empty arguments
        // intact, but an argument must not contain a single quote itself. The redirection paths
        // are not quoted, which works because the directory names have no spaces.
        std::string command = program;
        for (const std::string &a : args)
            command += " '" + a + "'";
        command += " >" + (dir_ / "out").string() + " 2>" + (dir_ / "err").string();
        const int raw = std::system(command.c_str());
        Outcome r;
        // system returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512.
        // The macros unpack it.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadText(dir_ / "out");
        r.err = ReadText(dir_ / "err");
        return r;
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
        // Splits at the first colon and space, so a value may contain another: "index 0: 60 0"
        // becomes the name "index 0" with the value "60 0". Lines without the separator are passed
        // over, and a repeated name keeps its last value.
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

// Mistakes in the arguments end with status 2 and the usage text; failures in the work itself end
// with 1, as the next test checks.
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
    // Several values lie just past a limit: 4294967296 is one more than 32 unsigned bits hold, 256
    // one more than a byte, and 2147483648 one more than a signed 32-bit length.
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
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: qelvano-mux"), std::string::npos) << c.message;
    }
    // All cases that name an output use this one path, so a single look after the loop covers
    // them.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Cli, MuxErrorsLeaveNoFile)
{
    const std::string out = Path("x.qvr");
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // These arguments are well formed; the failure comes later, from reading an input, splitting
    // it, building the recording or creating the output.
    const Case cases[] = {
        {{"-v", Path("missing.m4v"), "-o", out}, "cannot read"},
        {{"-v", "content/es/mp2_16k_mono_4s.mp2", "--video-format", "m4v", "-o", out},
         "no VOP start code"},
        {{"-v", "content/es/mpeg4_4s.m4v", "--video-format", "h264", "-o", out},
         "no slice NAL unit"},
        {{"-v", "content/es/mpeg4_4s.m4v", "-a", "content/es/mpeg4_4s.m4v", "-o", out},
         "no MPEG audio frame"},
        {{"-v", "content/es/mpeg4_4s.m4v", "--embed-header", "3", "-o", out},
         "need long frame headers"},
        {{"-v", "content/es/mpeg4_4s.m4v", "--first-picture", "100", "-o", out},
         "none is left from picture 100"},
        {{"-v", "content/es/mpeg4_4s.m4v", "--truncate", "100000000", "-o", out},
         "the last frame is shorter"},
        {{"-v", "content/es/mpeg4_4s.m4v", "-o", Path("no/such/dir/x.qvr")}, "cannot create"},
        {{"-v", "content/es/mpeg4_4s.m4v", "-v", "content/es/h264_4s.h264", "-o", out},
         "a change of video stream needs long frame headers"},
        {{"-v", "content/es/mpeg4_4s.m4v", "-v", Path("missing.h264"), "--form", "long", "-o",
          out},
         "cannot read"},
    };
    for (const Case &c : cases) {
        const Outcome r = Mux(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Walks the whole directory instead of testing for x.qvr, so that a partial file under another
    // name would be noticed too. The names out and err belong to Exec's captures.
    for (const auto &entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "out" || entry.path().filename() == "err")
            << entry.path();
}

// The options as the program reads them make the same recording as the library.
TEST_F(Cli, MuxWritesWhatItsOptionsSay)
{
    const std::string out = Path("x.qvr");
    // Sets many options in one run, with values in several notations: a fraction for the rate,
    // hexadecimal for the start and the mask, a comma list for the pictures and a negative change
    // of length.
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
    // Each field set below answers one option of the command above. A change to either side needs
    // the same change on the other, or the byte comparison fails.
    mux::MuxOptions o;
    o.form = format::FrameForm::Long;
    o.version = 2;
    o.rateNum = 30000;
    o.rateDen = 1001;
    o.startTimestamp = 0xFFFFF000;
    o.embedAtPictures = {0, 30};
    o.width = 352;
    o.height = 288;
    // The flag is 0 although an audio input is passed to WriteRecording, just as the command gives
    // both -a and --audio-flag 0.
    o.hasAudio = 0;
    o.garbage = {{4, 33}};
    o.flips = {{9, 40, 0x11}};
    o.truncateLast = 5;
    o.seed = 9;
    o.cuts = {{12, 40}};
    o.lengths = {{20, -7}};
    o.embedOverrides[25].width = 65535;
    o.embedOverrides[25].height = 0;
    o.embedOverrides[50].codec = format::FourCC('X', 'X', 'X', 'X');
    const mux::Recording expected = mux::WriteRecording(video, &audio, o);
    // Makes sure that the comparison below is made against a recording that the library really
    // produced.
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
    // A null duration means that the field is not compared; the recording whose timestamps wrap
    // uses this. The other values are compared as text, exactly as printed.
    struct Case {
        const char *name;
        const char *version, *codec, *audio;
        const char *first, *last, *duration;
        const char *video, *key, *sound, *embedded;
    };
    // The last timestamp follows from pictures 40 ms apart: 100 pictures end at 99 * 40 = 3960 and
    // 300 at 11960. The wrapped recording starts 6000 ms before 2^32, so its last timestamp is
    // 11960 - 6000 = 5960. In the codec's number the first letter is the lowest byte: D is 0x44.
    const Case cases[] = {
        {"mpeg4_short_v1", "1 (header 60 bytes)", "DIVX (0x58564944)", "0", "0", "3960", "3960",
         "100", "4", "0", "0"},
        {"mpeg4_long_v2_mp2_24k", "2 (header 72 bytes)", "DIVX (0x58564944)", "85", "0", "3960",
         "3960", "100", "4", "84", "0"},
        {"h264_long_v2_embedded_12s", "2 (header 72 bytes)", "H264 (0x34363248)", "85", "0",
         "11960", "11960", "300", "12", "334", "3"},
        {"h264_short_v1_wrapped_12s", "1 (header 60 bytes)", "H264 (0x34363248)", "0",
         "4294961296", "5960", nullptr, "300", "12", "0", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = Info({std::string("content/") + c.name + ".qvr"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Not const, because operator[] adds a missing name with an empty value. A field that the
        // program failed to print therefore shows up as a mismatch.
        auto f = Fields(r.out);
        EXPECT_EQ(f["magic"], "valid");
        EXPECT_EQ(f["version"], c.version);
        EXPECT_EQ(f["video codec"], c.codec);
        EXPECT_EQ(f["picture size"], "320x240");
        EXPECT_EQ(f["audio codec"], c.audio);
        EXPECT_EQ(f["first timestamp"], c.first);
        EXPECT_EQ(f["last timestamp"], c.last);
        if (c.duration) {
            EXPECT_EQ(f["duration"], c.duration);
        }
        EXPECT_EQ(f["video frames"], c.video);
        EXPECT_EQ(f["key frames"], c.key);
        EXPECT_EQ(f["sound frames"], c.sound);
        EXPECT_EQ(f["embedded headers"], c.embedded);
        EXPECT_EQ(f["skipped bytes"], "0 in 0 places");
        // Uses count to test for absence, since reading the field with operator[] would create it.
        EXPECT_EQ(f.count("truncated last frame"), 0u);
        EXPECT_EQ(f["open"], "0");
        // The first character of the version text picks the header length, because the frames
        // begin directly after the header.
        const std::string dataOffset = c.version[0] == '2' ? "72" : "60";
        EXPECT_EQ(f["data offset"], dataOffset);
        // Index entry 0 is the first key frame, at the data offset; every filled entry
        // is a key frame of the recording, in file order.
        EXPECT_EQ(f["index 0"], dataOffset + " " + c.first);
        // Kept as text in the form of an index entry, so that an entry can be looked up without
        // parsing it. The columns after the key flag are not needed here.
        std::set<std::string> keyFrames; // "offset timestamp" of every key frame
        std::istringstream list(ReadText(std::string("content/") + c.name + ".list"));
        std::string line;
        std::getline(list, line);
        while (std::getline(list, line)) {
            std::istringstream fields(line);
            std::string frame, offset, form, timestamp, video, audio, key;
            fields >> frame >> offset >> form >> timestamp >> video >> audio >> key;
            if (key == "1")
                keyFrames.insert(offset + " " + timestamp);
        }
        // Checks the list against the expected number of key frames before the index is judged by
        // it.
        ASSERT_EQ(keyFrames.size(), std::stoul(c.key));
        long long previous = 0;
        for (int i = 0; i < 10; ++i) {
            const std::string entry = f["index " + std::to_string(i)];
            ASSERT_FALSE(entry.empty()) << i;
            // An unfilled entry. A real one cannot look like this, as no frame starts before
            // offset 60.
            if (entry == "0 0")
                continue;
            EXPECT_EQ(keyFrames.count(entry), 1u) << "index " << i << ": " << entry;
            // stoll stops at the space, so "60 0" gives the offset 60.
            const long long offset = std::stoll(entry);
            // Equal offsets pass, so neighbouring entries may point to the same key frame.
            EXPECT_GE(offset, previous) << i;
            previous = offset;
        }
    }
}

// The frame walk steps over every kind of damage and says what it skipped.
TEST_F(Cli, InfoOnDamage)
{
    // Frame offsets as qelvano-mux listed them: frame 60 lost its sync.
    std::map<size_t, size_t> offsets;
    std::istringstream list(ReadText("content/mpeg4_short_v1_damaged.list"));
    std::string line;
    std::getline(list, line);
    size_t index = 0, offset = 0;
    // The two numbers are read first, then getline drops the rest of the line so that the next
    // round starts at the following index.
    while (list >> index >> offset && std::getline(list, line))
        offsets[index] = offset;
    // The 156 listed frames are the 154 whole ones, frame 60 without its sync and the last one,
    // which is cut short.
    ASSERT_EQ(offsets.size(), 156u);
    // Frame 60 is skipped as a whole, so its size is needed; the distance to the next listed frame
    // gives it.
    const size_t frame60 = offsets[61] - offsets[60];

    const Outcome r = Info({"content/mpeg4_short_v1_damaged.qvr", "--frames"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = Fields(r.out);
    EXPECT_EQ(f["video frames"], "99");
    EXPECT_EQ(f["sound frames"], "55");
    // The sum of three separate stretches: 500 bytes, 37 bytes and all of frame 60.
    EXPECT_EQ(f["skipped bytes"], std::to_string(500 + 37 + frame60) + " in 3 places");
    EXPECT_EQ(f["truncated last frame"],
              "at " + std::to_string(offsets[155]) + ", 204 of 304 bytes");
    // --frames lists the 154 whole frames.
    size_t frames = 0;
    // The leading newline ties the match to the start of a line, so the same word inside another
    // line is not counted.
    for (size_t at = r.out.find("\nframe: "); at != std::string::npos;
         at = r.out.find("\nframe: ", at + 1))
        ++frames;
    EXPECT_EQ(frames, 154u);

    const Outcome h = Info({"content/h264_long_v1_damaged.qvr"});
    ASSERT_EQ(h.status, 0) << h.err;
    f = Fields(h.out);
    EXPECT_EQ(f["video frames"], "98"); // frame 30's length is broken, the last is cut
    // The picture at 3960 is the one cut off, so the range ends one step of 40 ms earlier.
    EXPECT_EQ(f["video timestamps in file order"], "0 3920");
}

TEST_F(Cli, InfoOnWhatIsNoRecording)
{
    using namespace qelvano;
    // Returns the path so that a file can be made inside the case table. The stream is a temporary
    // and closes at the end of its statement, which puts the bytes on disk before the program
    // runs.
    auto write = [&](const char *name, const std::vector<uint8_t> &bytes) {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return Path(name);
    };
    std::vector<uint8_t> recording = ReadBytes("content/mpeg4_short_v1.qvr");
    std::vector<uint8_t> v3 = recording;
    // Byte 16 holds the low byte of the version. All else stays as in a good recording, so the
    // refusal can come from the version alone.
    v3[16] = 3;
    // Twice the minimum of 4096 bytes, so this file is refused for its contents and not for its
    // length. The formula gives the same bytes on each run.
    std::vector<uint8_t> noise(8192);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 2654435761u >> 13);

    struct Case {
        std::string path;
        const char *open;
    };
    // 4095 bytes is one below the minimum, and this file begins with a good header, so its length
    // is the sole reason for code 2. The empty file gets the same code.
    const Case cases[] = {
        {write("short.qvr", std::vector<uint8_t>(recording.begin(), recording.begin() + 4095)),
         "2 (shorter than 4096 bytes)"},
        {write("noise.qvr", noise), "3 (bad header, or no first or last timestamp found)"},
        {write("v3.qvr", v3), "4 (unknown header version)"},
        {write("empty.qvr", {}), "2 (shorter than 4096 bytes)"},
    };
    for (const Case &c : cases) {
        const Outcome r = Info({c.path});
        // The program reports the refusal twice: as the open field on its standard output, and as
        // a message with exit status 1.
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(Fields(r.out)["open"], c.open) << c.path;
        EXPECT_NE(r.err.find("the library does not open it"), std::string::npos) << r.err;
    }
    // A short file's header is still shown.
    EXPECT_EQ(Fields(Info({Path("short.qvr")}).out)["picture size"], "320x240");

    const Outcome missing = Info({Path("missing.qvr")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
    // No argument, an unknown option and two files are usage errors with status 2, unlike the
    // missing file above, which gives 1.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--bogus", "x"}, {"a", "b"}}) {
        const Outcome r = Info(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: qelvano-info"), std::string::npos);
    }
}

} // namespace
