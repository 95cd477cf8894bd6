// qelvano-export for footage handed to others: it never replaces a file unasked, names
// the source in the output's metadata, prints a SHA-256 that sha256sum agrees with,
// says where a cut really begins and ends and cuts at any picture on request, and
// leaves no partial file behind whatever fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/export_run.h"
#include "tests/tools/tool_run.h"
#include "tools/common/exit_status.h"
#include "tools/export/exporter.h"

namespace qelvano::testing {
namespace {

class Custody : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::absolute(fs::path("tools_export_custody_test") /
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ToolOutcome Export(const std::vector<std::string> &args, const std::string &environment = "")
    {
        return RunTool(QELVANO_EXPORT, args, dir_, environment);
    }
    std::string Path(const std::string &name) const { return (dir_ / name).string(); }
    // The files of the test's folder but the tools' own streams.
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_))
            if (e.path().filename() != "tool.out" && e.path().filename() != "tool.err" &&
                e.path().filename() != "stdout" && e.path().filename() != "stderr")
                names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir_;
};

std::string Sha256sum(const std::string &path, const fs::path &dir)
{
    const ToolOutcome r = RunTool("sha256sum", {path}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST_F(Custody, ReplacesAnExistingOutputOnlyWithYes)
{
    const std::string out = Path("out.mkv");
    std::ofstream(out) << "an earlier export";
    for (const std::vector<std::string> &extra : {std::vector<std::string>{}, {"-n"}}) {
        const ToolOutcome r = Export(extra.empty() ? std::vector<std::string>{"content/h264_short_v1.qvr", out}
                                                   : std::vector<std::string>{"-n", "content/h264_short_v1.qvr", out});
        EXPECT_EQ(r.status, tools::kExitOutput);
        EXPECT_NE(r.err.find("out.mkv: exists (-y replaces it)"), std::string::npos) << r.err;
        EXPECT_EQ(FileText(out), "an earlier export");
    }
    // A read-only file is kept just as well, and -y replaces it (as the folder allows).
    ::chmod(out.c_str(), 0444);
    EXPECT_EQ(Export({"content/h264_short_v1.qvr", out}).status, tools::kExitOutput);
    const ToolOutcome y = Export({"-y", "content/h264_short_v1.qvr", out});
    ASSERT_EQ(y.status, 0) << y.err;
    EXPECT_EQ(ProbeFile(out, dir_).PacketsOf("video").size(), 100u);
    EXPECT_EQ(Files(), (std::set<std::string>{"out.mkv"}));
}

// The output's hash, as sha256sum computes it, on stdout and (with --hash-file) in a
// file that sha256sum -c accepts; the source's name and start in the metadata.
TEST_F(Custody, HashAndMetadataNameTheSource)
{
    // The source as a recorder leaves it: last written at its end, 2024-05-01 12:00:03.960 UTC.
    const std::string source = Path("cam 1.qvr");
    fs::copy_file("content/h264_short_v1.qvr", source);
    const timeval times[2] = {{1714564803, 960000}, {1714564803, 960000}};
    ASSERT_EQ(::utimes(source.c_str(), times), 0);

    for (const char *container : {"mp4", "mkv", "mov"}) {
        SCOPED_TRACE(container);
        const std::string out = Path(std::string("cut.") + container);
        const ToolOutcome r = Export({"--from", "2", "--hash-file", source, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, Sha256sum(out, dir_));
        EXPECT_EQ(FileText(out + ".sha256"), r.out.substr(0, 64) + "  cut." + container + "\n");
        const ToolOutcome check = RunTool("sh", {"-c", "cd " + ShellQuote(dir_.string()) + " && sha256sum -c cut." +
                                                           container + ".sha256"},
                                          dir_);
        EXPECT_EQ(check.status, 0) << check.out << check.err;

        const ToolOutcome tags = RunTool(
            "ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", out}, dir_);
        // "TAG:key=value", the key in either case (Matroska's tags are upper case).
        auto tag = [&](const std::string &key) {
            std::istringstream lines(tags.out);
            for (std::string line; std::getline(lines, line);) {
                std::string lower = line.substr(0, key.size() + 5);
                for (char &ch : lower)
                    ch = char(std::tolower(static_cast<unsigned char>(ch)));
                if (lower == "tag:" + key + "=")
                    return line.substr(key.size() + 5);
            }
            return std::string();
        };
        EXPECT_EQ(tag("title"), "cam 1.qvr") << tags.out;
        EXPECT_EQ(tag("comment"), "cam 1.qvr from 0:00:02.000 of the recording (recorder clock 2000 ms)")
            << tags.out;
        // Its first picture was taken 3.960 s before the end, plus the cut's 2 s.
        EXPECT_EQ(tag("creation_time").substr(0, 23), "2024-05-01T12:00:02.000") << tags.out;
    }
}

TEST_F(Custody, CutsSayWhereTheyBeginAndEnd)
{
    const ToolOutcome keyed = Export({"--from", "30.5", "--to", "0:01:00", "content/h264_long_v2_embedded_12s.qvr",
                                      Path("keyed.mkv")});
    // The 12-second recording: asked for 30.5 s, it has no such time; asked within it:
    ASSERT_EQ(keyed.status, tools::kExitNotRecording) << keyed.err;
    const ToolOutcome cut = Export({"--from", "5.5", "--to", "9.01", "content/h264_long_v2_embedded_12s.qvr",
                                    Path("cut.mkv")});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.err.find("cut from 0:00:05.000 (the key frame before 0:00:05.500) to 0:00:09.000 "
                           "(the last picture before 0:00:09.010)"),
              std::string::npos)
        << cut.err;
    const ToolOutcome exact = Export({"--exact", "--from", "5.5", "content/h264_long_v2_embedded_12s.qvr",
                                      Path("exact.mkv")});
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_NE(exact.err.find("cut from 0:00:05.480 (the picture shown at 0:00:05.500) to 0:00:11.960"),
              std::string::npos)
        << exact.err;
    EXPECT_NE(exact.err.find("13 encoded again"), std::string::npos) << exact.err;
}

double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double noise = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return noise == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / noise);
}

// One decoded picture as gray bytes.
std::vector<uint8_t> Picture(const std::string &path, int index, const fs::path &dir)
{
    const fs::path out = dir / "picture.gray";
    const ToolOutcome r = RunTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", path, "-vf",
                                             "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1",
                                             "-pix_fmt", "gray", "-f", "rawvideo", out.string()},
                                  dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadBytes(out.string());
}

// With --exact the output begins with the picture shown at --from: the pictures up to
// the next key frame are encoded again (close to the source), the rest copied (the same
// pictures to the bit), and every player decodes it without a complaint.
TEST_F(Custody, ExactCutBeginsAtThePictureAsked)
{
    const struct {
        const char *recording, *es, *output;
        int keyAfter; // source picture of the next key frame after the cut
    } cases[] = {
        {"content/h264_long_v2_embedded_12s.qvr", "content/es/h264_12s_aud.h264", "exact.mp4", 150},
        {"content/mpeg4_long_v1_mp2_32k_12s.qvr", "content/es/mpeg4_12s.m4v", "exact.mkv", 150},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        const std::string out = Path(c.output);
        // 5.53 s: the picture shown is 5.52 s, source picture 138.
        const ToolOutcome r = Export({"--exact", "--from", "5.53", c.recording, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const Probe probe = ProbeFile(out, dir_);
        EXPECT_EQ(probe.warnings, "");
        const std::vector<ProbedPacket> pictures = probe.PacketsOf("video");
        ASSERT_EQ(pictures.size(), 300u - 138u);
        EXPECT_TRUE(pictures.front().key);
        EXPECT_EQ(pictures.front().ms, 0);
        EXPECT_TRUE(pictures[size_t(c.keyAfter - 138)].key);

        const std::vector<uint8_t> first = Picture(out, 0, dir_);
        EXPECT_GT(Psnr(first, Picture(c.es, 138, dir_)), 40);
        EXPECT_LT(Psnr(first, Picture(c.es, 137, dir_)), Psnr(first, Picture(c.es, 138, dir_)) - 6);
        const std::vector<std::string> decoded = PictureHashes(out, dir_);
        const std::vector<std::string> source = PictureHashes(c.es, dir_);
        ASSERT_EQ(decoded.size(), 300u - 138u);
        EXPECT_TRUE(std::equal(decoded.begin() + (c.keyAfter - 138), decoded.end(), source.begin() + c.keyAfter));
        const ToolOutcome clean = RunTool("ffmpeg", {"-nostdin", "-v", "warning", "-i", out, "-f", "null", "-"}, dir_);
        EXPECT_EQ(clean.err, "");
    }
}

// Inputs and outputs that are no regular files are refused at once (a FIFO would hold
// the tool); a full disk and an interruption leave nothing behind.
TEST_F(Custody, FailuresLeaveNoPartialFile)
{
    const std::string fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    const ToolOutcome in = Export({fifo, Path("x.mkv")}, "timeout 20");
    EXPECT_EQ(in.status, tools::kExitInput);
    EXPECT_NE(in.err.find("fifo: not a regular file"), std::string::npos) << in.err;
    ASSERT_EQ(::mkfifo(Path("pipe.mkv").c_str(), 0600), 0);
    const ToolOutcome pipe = Export({"-y", "content/h264_short_v1.qvr", Path("pipe.mkv")}, "timeout 20");
    EXPECT_EQ(pipe.status, tools::kExitOutput);
    EXPECT_NE(pipe.err.find("pipe.mkv: not a regular file"), std::string::npos) << pipe.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

    // 100 kB of file size allowed (ulimit -f counts KiB), as a disk that fills up.
    const ToolOutcome full = Export({"content/mpeg4_long_v1_mp2_32k_12s.qvr", Path("full.mkv")}, "ulimit -f 100;");
    EXPECT_EQ(full.status, tools::kExitOutput);
    EXPECT_NE(full.err.find("File too large"), std::string::npos) << full.err;
    EXPECT_EQ(Files(), (std::set<std::string>{"fifo", "pipe.mkv"}));
}

TEST_F(Custody, InterruptionLeavesNothing)
{
    exporter::ExportOptions o;
    o.input = "content/h264_long_v2_embedded_12s.qvr";
    o.output = Path("interrupted.mp4");
    int frames = 0;
    o.cancelled = [&] { return ++frames > 300; };
    const exporter::ExportResult r = exporter::Export(o);
    EXPECT_EQ(r.status, tools::kExitInterrupted);
    EXPECT_EQ(Files(), std::set<std::string>{});
}

} // namespace
} // namespace qelvano::testing
