// ASF recording through the exports, as a host sees it: a file that cannot be written is
// refused at once (as the native-format recording refuses it), and a write that fails
// while recording is reported by QELVANO_StopCapture, with a file that keeps every
// whole packet up to the failure and that ffprobe reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "asf_test_support.h"
#include "qelvano/qelvano.h"

using namespace asftest;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kPort = 7;
const char kRecording[] = "content/h264_short_v1_mp2_16k.qvr";

class AsfCaptureExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("QELVANO_VIDEO", "virtual", 1);
        setenv("QELVANO_AUDIO", "none", 1);
        QELVANO_Initial(0);
    }
    static void TearDownTestSuite() { QELVANO_Free(); }
    void SetUp() override { ASSERT_EQ(QELVANO_OpenFile(kPort, kRecording), QELVANO_OK); }
    void TearDown() override { QELVANO_CloseFile(kPort); }

    // Plays the whole file without a window or callback, which reads it as fast as it goes.
    static void PlayToTheEnd()
    {
        ASSERT_EQ(QELVANO_Play(kPort, 0), QELVANO_OK);
        const uint32_t duration = QELVANO_GetFileTime(kPort);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (QELVANO_GetPlayedTime(kPort) < duration && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(QELVANO_GetPlayedTime(kPort), duration);
        QELVANO_Stop(kPort);
    }
};

// Holds every descriptor the process may still open, until it ends.
class NoFreeDescriptor {
public:
    NoFreeDescriptor()
    {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held_.push_back(fd);
    }
    ~NoFreeDescriptor()
    {
        for (int fd : held_)
            ::close(fd);
    }

private:
    std::vector<int> held_;
};

TEST_F(AsfCaptureExport, UnwritableFileIsRefusedAtOnce)
{
    const fs::path dir = ScratchDir("capture_refused");
    const std::string missing = (dir / "missing" / "out.asf").string();
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The native-format recording refuses the same paths where it cannot create the
    // file; it writes nothing before the first frame, so a file that can be opened but
    // takes no write is not known to it at the start.
    struct Case {
        const char *what;
        std::string path;
        bool nativeRefuses;
    } cases[] = {
        {"missing folder", missing, true},
        {"a file that takes no write", "/proc/version", false},
        {"FIFO", fifo, true},
        {"folder", dir.string(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QELVANO_StartASFFileCap(kPort, c.path.c_str(), 0), QELVANO_ERR_OPEN);
        EXPECT_EQ(QELVANO_StopCapture(kPort), QELVANO_ERR_OPEN) << "a refused start left a recording on";
        if (c.nativeRefuses) {
            EXPECT_EQ(QELVANO_StartMp4Capture(kPort, c.path.c_str()), QELVANO_ERR_OPEN);
        }
    }
    EXPECT_FALSE(fs::exists(missing));

    const std::string file = (dir / "out.asf").string();
    {
        NoFreeDescriptor full;
        EXPECT_EQ(QELVANO_StartASFFileCap(kPort, file.c_str(), 0), QELVANO_ERR_OPEN);
    }
    EXPECT_EQ(QELVANO_StartASFFileCap(kPort, file.c_str(), 0), QELVANO_OK);
    EXPECT_EQ(QELVANO_StopCapture(kPort), QELVANO_OK);
}

TEST_F(AsfCaptureExport, FailedWriteIsReportedByStopCapture)
{
    const std::string path = (ScratchDir("capture_full") / "out.asf").string();
    ASSERT_EQ(QELVANO_StartASFFileCap(kPort, path.c_str(), 0), QELVANO_OK);
    {
        FileSizeLimit limit(100000); // the recording needs some 200 kB
        PlayToTheEnd();
    }
    EXPECT_EQ(QELVANO_StopCapture(kPort), QELVANO_ERR_REFUSED);
    EXPECT_EQ(QELVANO_StopCapture(kPort), QELVANO_ERR_OPEN);

    const Bytes file = ReadFile(path);
    const AsfFile f = Parse(file);
    EXPECT_EQ(file.size(), f.props.fileSize);
    EXPECT_EQ(f.props.packets, f.packets.size());
    EXPECT_GT(f.packets.size(), 5u);
    std::string err;
    EXPECT_EQ(asftest::Run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                      path + "'",
                  nullptr, &err),
              0);
    EXPECT_EQ(err, "") << "ffprobe finds damage in a recording cut short";

    // Without the limit the same recording is whole.
    ASSERT_EQ(QELVANO_StartASFFileCap(kPort, path.c_str(), 0), QELVANO_OK);
    PlayToTheEnd();
    EXPECT_EQ(QELVANO_StopCapture(kPort), QELVANO_OK);
    EXPECT_GT(fs::file_size(path), 150000u);
}

} // namespace
