// Native-format recording: the file player's and the stream player's frame writes on
// real recordings, the header's count and timestamps, the frames byte for byte from the
// first key frame on, paths that are not regular files, a full file and a process
// killed while recording.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "format/stream_header.h"
#include "player/file_player.h"
#include "player/native_recording.h"
#include "player/stream_cut.h"
#include "player/stream_player.h"
#include "tests/player/recording.h"
#include "tests/support/live_push.h"

namespace qelvano::player {
namespace {

using testing::ListedFrame;

// The path is relative, so the tests find their recordings only when run from the directory that
// holds content/.
std::string Content(const std::string &name, const char *ext) { return "content/" + name + ext; }

// Each test passes names of its own, so no two tests here write to the same file.
std::string OutputPath(const std::string &name)
{
    return ::testing::TempDir() + "qelvano-native-" + name + ".qvr";
}

// A recording's bytes with the list of its frames. The offsets in the list count from the start of
// the file, header included, so they index file directly.
struct Source {
    std::vector<uint8_t> file;
    std::vector<ListedFrame> list;
    explicit Source(const std::string &name)
        : file(testing::ReadFileBytes(Content(name, ".qvr"))),
          list(testing::ReadFrameList(Content(name, ".list")))
    {
    }
    // Returns a new vector on each call. In the calls below that pass Record(i).data() directly,
    // the temporary lives until the call returns and no longer.
    std::vector<uint8_t> Record(size_t i) const { return testing::FrameRecord(file, list[i]); }
    size_t FirstKey() const
    {
        // Without any key frame this gives list.size(), which is not a valid index into list.
        return size_t(std::find_if(list.begin(), list.end(), [](auto &f) { return f.key; }) - list.begin());
    }
    // The source's bytes of frames [from, to).
    std::vector<uint8_t> Frames(size_t from, size_t to) const
    {
        // Needs from < to: the end is taken from frame to - 1, and with to == 0 that index would
        // wrap around.
        return {file.begin() + ptrdiff_t(list[from].offset),
                file.begin() + ptrdiff_t(list[to - 1].offset + list[to - 1].Size())};
    }
};

TEST(NativeRecording, FilePlayerRecordsEveryFrameFromTheFirstKeyFrame)
{
    for (const char *name : {"h264_short_v1_midgop", "mpeg4_long_v2_mp2_24k", "h264_long_v2_embedded_12s"}) {
        const Source source(name);
        const std::string out = OutputPath(name);
        FilePlayer p(0);
        ASSERT_EQ(p.Open(Content(name, ".qvr").c_str()), 0);
        EXPECT_EQ(p.StopNativeCapture(), 1); // nothing recording
        EXPECT_EQ(p.StartNativeCapture(""), 1);
        ASSERT_EQ(p.StartNativeCapture(out.c_str()), 0);
        EXPECT_TRUE(p.NativeCapturing());
        EXPECT_EQ(p.StartNativeCapture(out.c_str()), 1); // a second start, the first goes on
        // Nothing is playing: the frames are handed over by hand, so the recording depends on this
        // loop alone and not on a reading thread's timing.
        for (size_t i = 0; i < source.list.size(); ++i) {
            const auto r = source.Record(i);
            p.NativeFrameWrite(r.data(), r.size());
        }
        ASSERT_EQ(p.StopNativeCapture(), 0);
        EXPECT_FALSE(p.NativeCapturing());

        const auto got = testing::ReadFileBytes(out);
        // Fatal, because the comparison below starts at got.begin() + 60 and needs at least the
        // header to be there.
        ASSERT_GT(got.size(), format::kStreamHeaderV1Size) << name;
        const format::StreamHeader h = format::ParseStreamHeader(got);
        const size_t first = source.FirstKey();
        EXPECT_TRUE(h.MagicMatches());
        EXPECT_EQ(h.version, 1u) << name; // the frames follow at 60
        EXPECT_EQ(h.width, p.Header().width);
        EXPECT_EQ(h.sampleRate, p.Header().sampleRate);
        EXPECT_EQ(h.frameCount, source.list.size() - first) << name; // sound frames too
        EXPECT_EQ(h.firstTimestamp, source.list[first].timestamp) << name;
        // The last frame of any kind sets this, so it may be a sound frame's timestamp, unlike in
        // the stream player's recording below.
        EXPECT_EQ(h.lastTimestamp, source.list.back().timestamp) << name;
        // Comparing everything after the header as one block catches a missing, repeated or
        // reordered frame as well as a changed byte.
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 60, got.end()),
                  source.Frames(first, source.list.size()))
            << name;

        // The recording opens and has the source's time range from its first key frame.
        FilePlayer again(1);
        ASSERT_EQ(again.Open(out.c_str()), 0) << name;
        EXPECT_EQ(again.DataOffset(), 60);
        EXPECT_EQ(again.FirstTimestamp(), source.list[first].timestamp);
        std::filesystem::remove(out);
    }
}

TEST(NativeRecording, FilePlayerAcrossASeekContinuesFromTheNewPlace)
{
    const Source source("mpeg4_long_v1_mp2_32k_12s");
    const std::string out = OutputPath("seek");
    FilePlayer p(0);
    ASSERT_EQ(p.Open(Content("mpeg4_long_v1_mp2_32k_12s", ".qvr").c_str()), 0);
    ASSERT_EQ(p.StartNativeCapture(out.c_str()), 0);
    // Frames 0..99 read, then the reader jumps to the key frame at 8000 ms.
    const size_t jump = size_t(std::find_if(source.list.begin(), source.list.end(),
                                            [](auto &f) { return f.key && f.timestamp == 8000; }) -
                               source.list.begin());
    for (size_t i = 0; i < 100; ++i)
        p.NativeFrameWrite(source.Record(i).data(), source.Record(i).size());
    // The recording is not told of the jump. It gets a later frame, which is a key frame, and
    // appends it behind frame 99.
    for (size_t i = jump; i < source.list.size(); ++i)
        p.NativeFrameWrite(source.Record(i).data(), source.Record(i).size());
    ASSERT_EQ(p.StopNativeCapture(), 0);
    const auto got = testing::ReadFileBytes(out);
    // Recording is expected from frame 0 on, which holds because this source begins with a key
    // frame.
    auto expected = source.Frames(0, 100);
    const auto tail = source.Frames(jump, source.list.size());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 60, got.end()), expected);
    // One header counts both stretches: with 700 frames and a jump to frame 460, it would be 100 +
    // 700 - 460 = 340.
    EXPECT_EQ(format::ParseStreamHeader(got).frameCount, 100 + source.list.size() - jump);
    std::filesystem::remove(out);
}

TEST(NativeRecording, StoppedBeforeAnyKeyFrameIsTheHeaderAlone)
{
    const Source source("h264_short_v1_midgop");
    const std::string out = OutputPath("nokey");
    FilePlayer p(0);
    ASSERT_EQ(p.Open(Content("h264_short_v1_midgop", ".qvr").c_str()), 0);
    ASSERT_EQ(p.StartNativeCapture(out.c_str()), 0);
    // Stops one short of the first key frame, so each frame handed over is one that the recording
    // has to drop.
    for (size_t i = 0; i < source.FirstKey(); ++i)
        p.NativeFrameWrite(source.Record(i).data(), source.Record(i).size());
    ASSERT_EQ(p.StopNativeCapture(), 0);
    const auto got = testing::ReadFileBytes(out);
    ASSERT_EQ(got.size(), 60u);
    // The player's header as it stood, with the time range Open found.
    const format::StreamHeader h = format::ParseStreamHeader(got);
    EXPECT_EQ(h.firstTimestamp, 400u);
    EXPECT_EQ(h.lastTimestamp, 3960u);
    // With no frame recorded the count stays what the player's header says. It is not reset to 0.
    EXPECT_EQ(h.frameCount, p.Header().frameCount);
    std::filesystem::remove(out);

    // Nothing opened: refused.
    StreamPlayer closed(2);
    // The file at this path was removed just above, so the check after this one shows that a
    // refused start creates nothing.
    EXPECT_EQ(closed.StartNativeCapture(out.c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The stream player's frame write, fed by the cut as the player feeds it.
class RecordingSink final : public FrameSink {
public:
    // Keeps only a reference, so the recording has to outlive the sink. The test declares the
    // recording first, and so it is destroyed last.
    explicit RecordingSink(NativeRecording &r) : recording_(r) {}
    void Record(const uint8_t *record, uint32_t length) override
    {
        recording_.StreamFrameWrite(record, length);
    }
    // Pictures and sound for decoding go nowhere here; only what reaches Record matters to the
    // test.
    bool PushVideo(const uint8_t *, uint32_t, bool) override { return true; }
    void PushAudio(const uint8_t *, uint32_t, bool) override {}

private:
    NativeRecording &recording_;
};

TEST(NativeRecording, StreamPlayerRecordsWhatItCutsCountingPictures)
{
    for (const char *name : {"h264_short_v1_mp2_16k", "mpeg4_long_v1_mp2_32k_12s"}) {
        const Source source(name);
        const std::string out = OutputPath(name);
        NativeRecording recording;
        format::StreamHeader header = format::ParseStreamHeader(source.file);
        header.hasAudio = 0; // the sound frames are copied even so
        // Start and Stop of NativeRecording return true on success, while the player's
        // StartNativeCapture and StopNativeCapture return 0.
        ASSERT_TRUE(recording.Start(out.c_str(), header));
        RecordingSink sink(recording);
        auto cut = std::make_unique<StreamCut>(sink);
        // Joined in the middle of the second GOP.
        const size_t join = 40;
        // Starting 3 bytes into frame 40 leaves that frame without a whole header, so the cut has
        // to find the next frame by itself. The pieces of 1 to 2000 bytes also split headers and
        // frames between calls.
        testing::PushLive(std::span(source.file).subspan(source.list[join].offset + 3),
                          testing::Pieces::RandomBetween(1, 2000, 4), testing::Pace::AsFastAsAccepted,
                          [&](const uint8_t *d, uint32_t n) {
                              cut->Input(d, n);
                              return true;
                          });
        ASSERT_TRUE(recording.Stop());
        // From the next key frame to the last frame.
        size_t first = join + 1;
        // Frame 40 is lost, so the search starts at 41. It has no bound: the source must have a
        // key frame after the join.
        while (!source.list[first].key)
            ++first;
        // The last frame is expected too, although no further bytes follow it to mark its end.
        const size_t end = source.list.size();
        size_t pictures = 0;
        uint32_t last = 0;
        for (size_t i = first; i < end; ++i)
            if (source.list[i].video > 0) {
                ++pictures;
                last = source.list[i].timestamp;
            }
        const auto got = testing::ReadFileBytes(out);
        const format::StreamHeader h = format::ParseStreamHeader(got);
        // The stream player's write counts pictures only, while the file player's counts sound
        // frames as well. The sound frames' bytes are in the file all the same, as the comparison
        // below shows.
        EXPECT_EQ(h.frameCount, pictures) << name;
        EXPECT_EQ(h.firstTimestamp, source.list[first].timestamp) << name;
        EXPECT_EQ(h.lastTimestamp, last) << name;
        // Copying sound frames must not switch this flag back on; the header keeps what Start was
        // given.
        EXPECT_EQ(h.hasAudio, 0);
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 60, got.end()), source.Frames(first, end)) << name;
        FilePlayer again(1);
        EXPECT_EQ(again.Open(out.c_str()), 0) << name;
        std::filesystem::remove(out);
    }
}

// Runs f on another thread; false when it has not returned within 20 s.
template <typename F>
bool ReturnsPromptly(F f)
{
    auto done = std::async(std::launch::async, f);
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST(NativeRecording, PathsThatAreNotRegularFilesAreRefusedWithoutBlocking)
{
    const std::string fifo = ::testing::TempDir() + "qelvano-native-fifo";
    // A FIFO left by an earlier run that broke off would make mkfifo fail with EEXIST.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = ::testing::TempDir();
    // A FIFO, a character device and a directory. Opening a FIFO for writing normally waits until
    // a reader comes, which is where a plain open would hang.
    for (const std::string &path : {fifo, std::string("/dev/null"), dir}) {
        FilePlayer file(0);
        ASSERT_EQ(file.Open("content/h264_short_v1.qvr"), 0);
        StreamPlayer stream(1);
        // Both players are opened first because a closed one also answers 1, and the refusal has
        // to come from the path.
        ASSERT_EQ(stream.Open(nullptr, 0), 0);
        for (Player *p : {static_cast<Player *>(&file), static_cast<Player *>(&stream)}) {
            // Both start at values that differ from the expected refusals, 1 and false, so a
            // result that was never assigned cannot pass.
            int32_t native = -1;
            bool asf = true;
            const bool prompt = ReturnsPromptly([&] {
                native = p->StartNativeCapture(path.c_str());
                asf = p->StartAsfCapture(path.c_str(), 0);
            });
            if (!prompt) {
                // Release the blocked open so that the test can end.
                const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                ::close(reader);
            }
            ASSERT_TRUE(prompt) << path;
            EXPECT_EQ(native, 1) << path;
            EXPECT_FALSE(asf) << path;
            EXPECT_FALSE(p->NativeCapturing());
            EXPECT_FALSE(p->AsfCapturing());
        }
    }
    // A FIFO with a reader is refused all the same, and nothing is written into it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FilePlayer file(0);
    ASSERT_EQ(file.Open("content/h264_short_v1.qvr"), 0);
    // With a reader present even a non-blocking open for writing succeeds, where without one it
    // fails with ENXIO. The refusal therefore has to rest on the kind of file.
    EXPECT_EQ(file.StartNativeCapture(fifo.c_str()), 1);
    EXPECT_FALSE(file.StartAsfCapture(fifo.c_str(), 0));
    char byte;
    // With nothing written, read gives 0 when no writer is left, or -1 when one still holds the
    // FIFO open. Only a written byte gives 1.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    std::filesystem::remove(fifo);
}

TEST(NativeRecording, AFrameWhoseWriteFailsIsNotCounted)
{
    const Source source("mpeg4_short_v1");
    const std::string out = OutputPath("full");
    // In a child whose files may not grow beyond 60,000 bytes: writes past it fail.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process at the first write past the limit. Ignored, it lets
        // that write fail with EFBIG, which is the case under test.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{60000, 60000};
        setrlimit(RLIMIT_FSIZE, &limit);
        NativeRecording recording;
        // The child leaves through _exit, so it neither returns into its copy of the test runner
        // nor flushes inherited output twice. The exit code tells the parent which step failed: 2
        // for Start, 3 for Stop.
        if (!recording.Start(out.c_str(), format::ParseStreamHeader(source.file)))
            _exit(2);
        for (size_t i = 0; i < source.list.size(); ++i)
            recording.FileFrameWrite(source.Record(i).data(), source.Record(i).size());
        // Stop is expected to succeed although some frames could not be written.
        _exit(recording.Stop() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The frames that still fitted when they came, whole; nothing of those that did not.
    std::vector<uint8_t> expected;
    size_t fit = 0, refused = 0;
    uint32_t last = 0;
    for (size_t i = 0; i < source.list.size(); ++i) {
        const auto frame = source.Frames(i, i + 1);
        // Each frame is judged by itself, so a smaller one may still fit after a larger one was
        // refused. With 59,000 bytes in the file, a frame of 1,500 is refused, the next of 800 is
        // kept (59,800), and one of 200 then fills the file to exactly 60,000.
        if (60 + expected.size() + frame.size() > 60000) {
            ++refused;
            continue;
        }
        expected.insert(expected.end(), frame.begin(), frame.end());
        ++fit;
        last = source.list[i].timestamp;
    }
    const auto got = testing::ReadFileBytes(out);
    const format::StreamHeader h = format::ParseStreamHeader(got);
    // Guards the test itself: the limit must fall well inside the recording, with frames on both
    // sides of it.
    EXPECT_GT(fit, 2u);
    EXPECT_GT(refused, 2u);
    EXPECT_EQ(h.frameCount, fit);
    EXPECT_EQ(h.lastTimestamp, last);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 60, got.end()), expected);
    std::filesystem::remove(out);
}

TEST(NativeRecording, KilledWhileRecordingStillOpensUpToItsLastWholeFrame)
{
    const Source source("mpeg4_long_v1_mp2_32k_12s");
    const std::string out = OutputPath("killed");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FilePlayer p(0);
        if (p.Open(Content("mpeg4_long_v1_mp2_32k_12s", ".qvr").c_str()) != 0 ||
            p.StartNativeCapture(out.c_str()) != 0)
            _exit(2);
        // Runs round the source without end, so the kill always comes while frames are being
        // written. The byte sent after frame 200 tells the parent that 201 frames have been handed
        // over.
        for (size_t i = 0;; i = (i + 1) % source.list.size()) {
            const auto r = source.Record(i);
            p.NativeFrameWrite(r.data(), r.size());
            if (i == 200 && write(ready[1], "x", 1) != 1)
                _exit(3);
        }
    }
    // With the parent's copy of the write end closed, read returns 0 if the child exits early,
    // instead of waiting forever.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // SIGKILL cannot be caught, so neither Stop nor a destructor runs in the child. The file holds
    // only what had already been passed to the kernel.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Every whole frame is the source's, in order, the last possibly cut short.
    const auto got = testing::ReadFileBytes(out);
    size_t at = 60, i = 0, whole = 0;
    while (at < got.size()) {
        const auto expected = source.Frames(i, i + 1);
        // For a cut last frame only the bytes present are compared: with 300 of 500 bytes left, n
        // is 300, whole stays as it is, and at reaches the end of the file.
        const size_t n = std::min(expected.size(), got.size() - at);
        ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + ptrdiff_t(n), got.begin() + ptrdiff_t(at)))
            << "frame " << whole;
        whole += n == expected.size();
        at += n;
        // Wraps just as the child's loop does, so later rounds are compared with the same source
        // frames.
        i = (i + 1) % source.list.size();
    }
    // Frames 0 to 200 were handed over before the signal, so they must all be in the file; none
    // may still wait in the process's own memory.
    EXPECT_GE(whole, 201u);
    FilePlayer again(1);
    // Stop never completed this file, so the header written before the frames has to be enough to
    // open it.
    EXPECT_EQ(again.Open(out.c_str()), 0);
    EXPECT_EQ(again.FirstTimestamp(), 0u);
    std::filesystem::remove(out);
}

} // namespace
} // namespace qelvano::player
