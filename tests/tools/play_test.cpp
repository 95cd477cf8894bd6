// qelvano-play as its users run it without a window: headless to the end with the sound
// in a WAV file, the picture at a given time, recordings that hold every picture from
// the first, playing from a time typed in, outputs that cannot be written, its errors and exit codes, and a live
// stream's time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/play_support.h"
#include "tests/tools/test_files.h"
#include "tests/tools/tool_run.h"
#include "tools/common/exit_status.h"

namespace qelvano::testing {
namespace {

namespace fs = std::filesystem;

class Play : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Absolute, because the player is started in this directory while the test stays in its
        // own.
        dir_ = fs::absolute(fs::path("tools_play_test") /
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files left by an earlier run could pass for new ones, such as the .bmp that the window
        // test looks for.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // qelvano-play without a display, from the test's folder, after the shell commands
    // `before` (umask, ulimit) and under `wrapper` (timeout, env).
    ToolOutcome Run(const std::vector<std::string> &args, const std::string &before = "",
                    const std::string &wrapper = "")
    {
        return RunTool(QELVANO_PLAY, args, dir_,
                       "cd " + ShellQuote(dir_.string()) + " && " + before + " env -u DISPLAY QELVANO_AUDIO=none " +
                           wrapper);
    }
    std::string Path(const std::string &name) const { return (dir_ / name).string(); }
    static std::string Content(const char *name) { return fs::absolute(fs::path("content") / name).string(); }

    fs::path dir_;
};

TEST_F(Play, HeadlessPlaysToTheEndWithTheSound)
{
    const ToolOutcome r = Run({"--headless", "--audio-out", "sound.wav", Content("mpeg4_long_v2_mp2_24k.qvr")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("100%  0:00:03.960 / 0:00:03.960"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sound: sound.wav: 0:00:0"), std::string::npos) << r.err;
    ASSERT_TRUE(fs::exists(dir_ / "sound.wav"));
    EXPECT_GT(fs::file_size(dir_ / "sound.wav"), 44u + 24000u); // more than half a second
    EXPECT_EQ(r.err.find("no sound device"), std::string::npos) << r.err;
}

// Sound that cannot be heard is said so, once; a recording without sound says nothing
// (nor does sound that plays, above).
TEST_F(Play, SaysOnceWhenTheSoundCannotBeHeard)
{
    const std::string says = "no sound device: playing without sound";
    const auto count = [&](const std::string &err) {
        size_t n = 0;
        for (size_t at = err.find(says); at != std::string::npos; at = err.find(says, at + 1))
            ++n;
        return n;
    };
    const ToolOutcome withSound = Run({"--headless", Content("mpeg4_long_v2_mp2_24k.qvr")});
    ASSERT_EQ(withSound.status, 0) << withSound.err;
    EXPECT_EQ(count(withSound.err), 1u) << withSound.err;
    const ToolOutcome silent = Run({"--headless", Content("mpeg4_short_v1.qvr")});
    ASSERT_EQ(silent.status, 0) << silent.err;
    EXPECT_EQ(count(silent.err), 0u) << silent.err;
}

// The picture written is the one the callback gets for the last timestamp at or before
// the time asked (it differs from its neighbours: the pattern moves), in BMP and PNG,
// and the tool quits as soon as it is written, without playing the rest.
TEST_F(Play, SnapshotAtIsThePictureShownAtThatTime)
{
    const struct {
        const char *recording;
        const char *time;
        uint32_t picture; // its timestamp
        const char *file;
    } cases[] = {
        {"h264_short_v2_12s.qvr", "10.013", 10000, "a.png"},  // between two pictures
        {"h264_short_v2_12s.qvr", "0:01.52", 1520, "b.bmp"},  // on one, mid key interval
        {"h264_short_v2_12s.qvr", "0", 0, "c.png"},           // the first
        {"h264_short_v2_12s.qvr", "11.96", 11960, "d.bmp"},   // the last
        {"mpeg4_long_v2_mp2_24k.qvr", "2.999", 2960, "e.png"}, // just before a key frame
        {"h264_short_v1_wrapped_12s.qvr", "6.5", 4294961296u + 6480u, "f.bmp"}, // across the clock's wrap
        // Begins in mid-GOP at 400 ms: nothing before the key frame at 1000 ms can be shown.
        {"h264_short_v1_midgop.qvr", "0.2", 1000, "g.png"},
    };
    std::map<std::string, std::map<uint32_t, Luma>> callback;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.recording) + " at " + c.time);
        auto &pictures = callback[c.recording];
        if (pictures.empty())
            pictures = CallbackPictures(Content(c.recording));
        ASSERT_EQ(pictures.count(c.picture), 1u);
        // Played in real time, ten seconds would pass before the picture at 10 s.
        const ToolOutcome r = Run({"--snapshot-at", c.time, c.file, Content(c.recording)}, "", "timeout 8");
        ASSERT_EQ(r.status, 0) << r.err;
        const Luma written = ReadPictureLuma(Path(c.file), dir_);
        ASSERT_FALSE(written.y.empty()) << "ImageMagick cannot read " << c.file;
        const double own = MeanDifference(written, pictures.at(c.picture));
        EXPECT_LT(own, 2.0);
        for (const uint32_t neighbour : {c.picture - 40, c.picture + 40})
            if (pictures.count(neighbour)) {
                EXPECT_GT(MeanDifference(written, pictures.at(neighbour)), own + 2.0) << "picture " << neighbour;
            }
    }
}

// --start plays from the picture shown at a time typed in: the last at or before it,
// none before it, then on to the end (the last picture where the time lies beyond it).
TEST_F(Play, StartIsTheExactPicture)
{
    const struct {
        const char *recording, *start;
        const char *pictures;
    } cases[] = {
        {"h264_short_v1_mp2_16k.qvr", "2.5", "  38 pictures"},         // 2480 to 3960 ms
        {"mpeg4_long_v1_mp2_32k_12s.qvr", "0:07.52", "  112 pictures"}, // 7520 to 11960 ms
        {"h264_short_v1_mp2_16k.qvr", "9", "  1 pictures"},             // the last
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.recording) + " " + c.start);
        const ToolOutcome r = Run({"--headless", "--start", c.start, Content(c.recording)});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string err = r.err;
        std::replace(err.begin(), err.end(), '\r', '\n');
        const size_t last = err.rfind("100%");
        ASSERT_NE(last, std::string::npos) << r.err;
        EXPECT_NE(err.find(c.pictures, last), std::string::npos) << err.substr(last);
    }
}

// --record and --asf begin before the first picture is read, so they hold every picture
// of the recording; they are made with the umask's mode; the tool says what it wrote.
TEST_F(Play, RecordingsHoldEveryPictureFromTheFirst)
{
    const ToolOutcome r = Run({"--headless", "--record", "copy.qvr", "--asf", "copy.asf", Content("h264_short_v1_mp2_16k.qvr")},
                              "umask 027;");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("recorded: copy.qvr: 100 pictures, 0:00:03.960"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("recorded: copy.asf: 100 pictures, 0:00:03.9"), std::string::npos) << r.err;
    for (const char *name : {"copy.qvr", "copy.asf"}) {
        struct stat st{};
        ASSERT_EQ(::stat(Path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
    }
    // ffprobe counts the pictures of the ASF file, the first at its start.
    const ToolOutcome asf = RunTool("ffprobe", {"-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                                                "stream=nb_read_frames:packet=dts_time", "-of", "csv=p=0", Path("copy.asf")},
                                    dir_);
    ASSERT_EQ(asf.status, 0) << asf.err;
    std::istringstream lines(asf.out);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, "0.000000");
    EXPECT_NE(asf.out.find("\n100\n"), std::string::npos) << asf.out;
    // qelvano-info reads the native copy: every picture, the same times.
    const ToolOutcome info = RunTool(QELVANO_INFO, {"--json", Path("copy.qvr")}, dir_);
    auto f = FlatJson(info.out, dir_);
    EXPECT_EQ(f["video.pictures"], "100");
    EXPECT_EQ(f["first_timestamp_ms"], "0");
    EXPECT_EQ(f["last_timestamp_ms"], "3960");
}

// Every output asked for is checked: one that cannot be written stops the tool with
// the reason before anything plays, or (a write that fails later) with what was kept.
TEST_F(Play, OutputsThatCannotBeWrittenFail)
{
    const std::string recording = Content("h264_short_v1_mp2_16k.qvr");
    fs::create_directories(dir_ / "folder");
    const struct {
        std::vector<std::string> args;
        std::string environment;
        const char *says;
    } cases[] = {
        {{"--snapshot-at", "1", "no/such/x.png", recording}, "", "no/such/x.png: No such file or directory"},
        {{"--snapshot-at", "1", "folder.png", recording}, "mkdir folder.png;", "folder.png: Is a directory"},
        {{"--headless", "--record", "no/such/x.qvr", recording}, "", "x.qvr: No such file or directory"},
        {{"--headless", "--asf", "/proc/version", recording}, "", "/proc/version: cannot be recorded into"},
        {{"--headless", "--asf", "folder", recording}, "", "folder: Is a directory"},
        {{"--headless", "--audio-out", "folder", recording}, "", "folder: Is a directory"},
        {{"--headless", "--asf", "full.asf", recording}, "ulimit -f 64;", "full.asf: the recording stopped early"},
        {{"--headless", "--record", "copy.qvr", "copy.qvr"}, "cp " + recording + " copy.qvr;",
         "copy.qvr: is a recording being played"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        const ToolOutcome r = Run(c.args, c.environment);
        EXPECT_EQ(r.status, tools::kExitOutput) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadBytes(Path("copy.qvr")), ReadBytes(recording)) << "the recording played was written into";
    // What a recording cut short by the full disk holds is said, and whole.
    const ToolOutcome full = Run({"--headless", "--asf", "full.asf", recording}, "ulimit -f 64;");
    EXPECT_NE(full.err.find("recorded: full.asf: "), std::string::npos) << full.err;
    EXPECT_EQ(RunTool("ffprobe", {"-v", "error", Path("full.asf")}, dir_).err, "");
}

TEST_F(Play, ErrorsSayWhatIsWrong)
{
    std::ofstream(dir_ / "text.qvr") << std::string(5000, 'x');
    const std::string recording = Content("mpeg4_short_v1.qvr");
    const struct {
        std::vector<std::string> args;
        std::string wrapper;
        int status;
        const char *says;
    } cases[] = {
        {{"--headless", "missing.qvr"}, "", 1, "missing.qvr: No such file or directory"},
        {{"--headless", "."}, "", 1, ".: Is a directory"},
        {{"--headless", "text.qvr"}, "", 3, "text.qvr: not a recording"},
        {{"--headless", "--audio-out", "s.wav", recording}, "", 3, "has no sound"},
        {{"--snapshot-at", "5", "x.png", recording}, "", 2, "lies beyond the end of the recording (0:00:03.960)"},
        {{recording}, "env DISPLAY=:97531", 5, "--headless plays without a window"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        const ToolOutcome r = Run(c.args, "", c.wrapper);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const struct {
        std::vector<std::string> args;
        const char *says;
    } usage[] = {
        {{}, "no recording given"},
        {{"--bogus", "a.qvr"}, "unknown option '--bogus'"},
        {{"--snapshot-at", "1", "x.jpg", "a.qvr"}, "must end in .bmp or .png"},
        {{"--snapshot-at", "1:75", "x.png", "a.qvr"}, "not a time"},
        {{"--snapshot-at", "1", "x.png", "--record", "r.qvr", "a.qvr"}, "writes one picture and quits"},
        {{"--loop", "--asf", "a.asf", "a.qvr"}, "--loop goes with neither"},
        {{"--start", "1:75", "a.qvr"}, "--start: not a time"},
        {{"--stream", "--start", "1", "a.qvr"}, "--start goes with neither --stream"},
        {{"--osd-level", "4", "a.qvr"}, "--osd-level: 0, 1, 2 or 3"},
    };
    for (const auto &u : usage)
        ExpectUsageError(Run(u.args), "qelvano-play", u.says);
}

// A live stream's progress shows its time from its first picture against the length
// of what is pushed, as a file's does.
TEST_F(Play, StreamShowsLiveTime)
{
    const ToolOutcome r = Run({"--headless", "--stream", Content("h264_short_v1.qvr")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.err);
    unsigned highest = 0;
    for (std::string line; std::getline(lines, line);) {
        unsigned percent = 0, s = 0, ms = 0;
        if (std::sscanf(line.c_str(), "[%*[#-]] %u%%  0:00:%u.%u live", &percent, &s, &ms) == 3) {
            EXPECT_LE(s * 1000 + ms, 3960u);
            highest = std::max(highest, percent);
        }
    }
    EXPECT_GE(highest, 90u) << r.err;
}

} // namespace
} // namespace qelvano::testing
