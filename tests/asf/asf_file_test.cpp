// The writer on real files: truncation of an existing file, failure to create one, a
// file left without Close, and inputs at and beyond the limits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "asf_test_support.h"
#include "platform/file_descriptor.h"

using namespace asftest;
using qelvano::asf::AsfWriter;
using qelvano::asf::CreateAsfWriter;
namespace fs = std::filesystem;

namespace {

void Configure(AsfWriter &w, int streams = 2)
{
    w.SetAudioCodec(85);
    w.SetFourCC("DIVX");
    w.SetStreams(streams);
    w.SetAudioFormat(1, 48000, 8000);
    w.SetVideoFormat(320, 240);
    w.SetBroadcast(0);
}

// A deterministic stream of frames with a key frame every 25.
void Feed(AsfWriter &w, int frames)
{
    std::mt19937 rng(7);
    for (int i = 0; i < frames; i++) {
        Bytes v(i % 25 ? 1000 + rng() % 3000 : 12000, uint8_t(i));
        Bytes a(192, uint8_t(~i));
        w.WriteFrame(v.data(), uint32_t(v.size()), nullptr, 0, 40 * i, i % 25 == 0);
        w.WriteFrame(nullptr, 0, a.data(), uint32_t(a.size()), 40 * i + 5, 0);
    }
}

// The creation date is the one field two recordings of the same frames differ in.
void ClearCreationDate(Bytes &file)
{
    AsfFile f = Parse(file);
    for (const Object &o : f.objects)
        if (o.guid == GuidBytes("8CABDCA1-A947-11CF-8EE4-00C00C205365"))
            std::fill_n(file.begin() + o.offset + 48, 8, 0);
}

} // namespace

TEST(AsfFile, RecordingOverALongerFileLeavesExactlyTheNewFile)
{
    fs::path dir = ScratchDir("truncate");
    fs::path path = dir / "out.asf";
    WriteFile(path, Bytes(3 << 20, 0xEE)); // an older, longer recording

    auto w = CreateAsfWriter();
    Configure(*w);
    ASSERT_EQ(w->OpenToFile(path.c_str()), 0);
    Feed(*w, 60);
    w->Close();

    auto m = CreateAsfWriter();
    Configure(*m);
    Capture cap;
    cap.Attach(*m);
    ASSERT_EQ(m->OpenToSink(), 0);
    Feed(*m, 60);
    m->Close();

    Bytes file = ReadFile(path);
    AsfFile f = Parse(file);
    EXPECT_EQ(file.size(), f.props.fileSize);
    ClearCreationDate(file);
    ClearCreationDate(cap.file);
    EXPECT_EQ(file, cap.file);
}

TEST(AsfFile, NewFileTakesTheUmasksMode)
{
    fs::path path = ScratchDir("mode") / "out.asf";
    const mode_t old = ::umask(027);
    auto w = CreateAsfWriter();
    Configure(*w);
    const int32_t opened = w->OpenToFile(path.c_str());
    ::umask(old);
    ASSERT_EQ(opened, 0);
    w->Close();
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file that cannot be created or written is refused at once, and the writer stays
// closed: nothing goes to the sink as if it were recording.
TEST(AsfFile, FileThatCannotBeWrittenIsRefused)
{
    fs::path dir = ScratchDir("nofile");
    const std::string missing = (dir / "missing" / "out.asf").string();
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char *what;
        const char *path;
        int32_t result;
    } cases[] = {
        {"missing folder", missing.c_str(), -2},
        {"empty path", "", -2},
        {"no path", nullptr, -2},
        {"write refused", "/proc/version", -2}, // created or opened, but no write goes in
        {"FIFO", fifo.c_str(), -3},
        {"folder", dir.c_str(), -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto w = CreateAsfWriter();
        Configure(*w);
        Capture cap;
        cap.Attach(*w);
        EXPECT_EQ(w->OpenToFile(c.path), c.result);
        Feed(*w, 30);
        EXPECT_TRUE(cap.kinds.empty()) << "frames written after a refused open";
        w->Close();
    }
    EXPECT_FALSE(fs::exists(missing));
}

// A write that fails in mid-recording (here the file size limit, as a full disk would)
// ends the recording: WriteError tells, and Close leaves a file of whole packets whose
// header counts exactly what it holds.
TEST(AsfFile, FailedWriteEndsTheRecordingWithACompleteFile)
{
    fs::path path = ScratchDir("full") / "out.asf";
    auto w = CreateAsfWriter();
    Configure(*w);
    ASSERT_EQ(w->OpenToFile(path.c_str()), 0);
    {
        FileSizeLimit limit(100000);
        Feed(*w, 60);
        EXPECT_EQ(w->WriteError(), -EFBIG);
        w->Close();
    }
    EXPECT_EQ(w->WriteError(), -EFBIG);
    Bytes file = ReadFile(path);
    AsfFile f = Parse(file);
    EXPECT_LE(file.size(), 100000u);
    EXPECT_EQ(file.size(), f.props.fileSize);
    EXPECT_EQ(f.props.packets, f.packets.size());
    EXPECT_EQ(file.size(), 700u + 50u + 8000u * f.packets.size());
    EXPECT_GE(f.packets.size(), 10u);

    // The next recording starts clean.
    ASSERT_EQ(w->OpenToFile(path.c_str()), 0);
    Feed(*w, 10);
    w->Close();
    EXPECT_EQ(w->WriteError(), 0);
}

TEST(AsfFile, FileWithoutCloseReadsUpToItsLastWholePacket)
{
    fs::path dir = ScratchDir("noclose");
    fs::path path = dir / "out.asf";
    auto w = CreateAsfWriter();
    Configure(*w);
    ASSERT_EQ(w->OpenToFile(path.c_str()), 0);
    Feed(*w, 40);
    // As a crash would leave it: the header of the open, whole packets, nothing else.
    Bytes copy = ReadFile(path);
    w.reset();
    EXPECT_EQ(ReadFile(path), copy);
    AsfFile f = Parse(copy);
    EXPECT_EQ(f.props.flags, 1u); // broadcast: readers take the data to the end of file
    EXPECT_EQ((copy.size() - 700 - 50) % 8000, 0u);
    ASSERT_GE(f.packets.size(), 10u);
    auto objects = Objects(f);
    size_t video = 0;
    for (const MediaObject &o : objects)
        video += o.stream == 2;
    EXPECT_GE(video, 30u);
}

namespace {

struct Step {
    uint32_t video, audio, t;
    int key;
};
constexpr uint32_t kHuge = 0xFFFFFFFF; // stands for the largest picture of the run

// Writes the steps into packets of ps bytes (preroll as given) and checks that every
// packet is whole and that every frame comes back byte for byte.
AsfFile WriteSteps(const std::vector<Step> &steps, uint16_t ps, uint16_t preroll,
                   uint32_t huge)
{
    auto w = CreateAsfWriter();
    Configure(*w);
    EXPECT_TRUE(w->SetPacketSize(ps, preroll));
    Capture cap;
    cap.Attach(*w);
    EXPECT_EQ(w->OpenToSink(), 0);
    std::vector<Bytes> sent;
    for (const Step &s : steps) {
        Bytes v(s.video == kHuge ? huge : s.video, 0x5A), a(s.audio, 0xA5);
        if (!v.empty())
            v.back() = 1;
        w->WriteFrame(v.data(), uint32_t(v.size()), a.data(), s.audio, s.t, s.key);
        if (!v.empty())
            sent.push_back(v);
        if (s.audio)
            sent.push_back(a);
    }
    // Null pointers count as nothing.
    w->WriteFrame(nullptr, 100, nullptr, 100, steps.back().t, 1);
    w->Close();
    // Every data packet is whole (the last two outputs are the index and header).
    for (size_t i = 0; i + 2 < cap.kinds.size(); i++) {
        if (cap.kinds[i] == 0) {
            EXPECT_EQ(cap.lengths[i], ps);
        }
    }
    AsfFile f = Parse(cap.file);
    auto objects = Objects(f);
    EXPECT_EQ(objects.size(), sent.size());
    for (size_t i = 0; i < std::min(sent.size(), objects.size()); i++)
        EXPECT_EQ(objects[i].data, sent[i]) << i;
    EXPECT_EQ(f.props.fileSize, cap.file.size());
    return f;
}

} // namespace

TEST(AsfFile, ExtremeLengthsStayInsideThePackets)
{
    // Packet sizes from the smallest to the largest, lengths from 0 to the 16-bit sound
    // limit and a 20 MB picture (64 kB in the smallest packets, which carry a byte or
    // two per payload).
    const std::vector<Step> steps = {
        {0, 0, 5, 1},      {1, 0, 10, 1},   {0, 65535, 20, 0}, {kHuge, 1, 30, 1},
        {65535, 65535, 40, 0}, {3, 0, 50, 1}, {0, 0, 60, 0},   {70000, 0, 70, 1},
    };
    for (uint16_t ps : {uint16_t(32), uint16_t(33), uint16_t(48), uint16_t(8000),
                        uint16_t(65535)}) {
        SCOPED_TRACE(ps);
        WriteSteps(steps, ps, 65535, ps < 100 ? 1 << 16 : 20 << 20);
    }
}

TEST(AsfFile, TimestampsThatWrapOrGoBack)
{
    // Times count from the first frame modulo 2^32 ms, as the recorder's clock does: a
    // clock that wraps keeps counting on; one that goes back before the first frame
    // reads as almost 2^32 ms later. The index covers that span and no more.
    const std::vector<Step> steps = {
        {100, 0, 0xFFFFF000u, 1}, {100, 50, 0xFFFFFFFFu, 0}, {100, 0, 0x800, 1},
        {100, 0, 0x10, 0},        {100, 50, 0x20, 1},        {100, 0, 0xFFFFE000u, 1},
    };
    AsfFile f = WriteSteps(steps, 8000, 100, 0);
    auto objects = Objects(f);
    ASSERT_EQ(objects.size(), 8u);
    EXPECT_EQ(objects[0].presentation, 100u);
    EXPECT_EQ(objects[1].presentation, 0xFFFu + 100);
    EXPECT_EQ(objects[3].presentation, 0x1800u + 100);
    EXPECT_EQ(objects.back().presentation, 0xFFFFF000u + 100);
    EXPECT_EQ(f.index.size(), (0xFFFFF000ull + 100) / 1000 + 1);
    EXPECT_EQ(f.props.play, (0xFFFFF000ull + 100) * 10000);
}

TEST(AsfFile, CloseWhileAnotherThreadWritesFrames)
{
    // A player's frame thread keeps writing while the host stops the recording: the
    // file ends whole at some frame, and nothing is written after Close.
    fs::path path = ScratchDir("concurrent") / "out.asf";
    auto w = CreateAsfWriter();
    Configure(*w);
    ASSERT_EQ(w->OpenToFile(path.c_str()), 0);
    std::atomic<int> written = 0;
    std::thread feeder([&] {
        Bytes v(5000, 7), a(192, 8);
        for (int i = 0; i < 5000; i++) {
            w->WriteFrame(v.data(), 5000, a.data(), 192, 40 * i, i % 25 == 0);
            written = i + 1;
        }
    });
    while (written < 200)
        std::this_thread::yield();
    w->Close();
    const Bytes closed = ReadFile(path);
    feeder.join();
    EXPECT_EQ(ReadFile(path), closed);
    AsfFile f = Parse(closed);
    EXPECT_EQ(f.props.fileSize, closed.size());
    EXPECT_EQ(f.props.flags, 2u);
    EXPECT_GE(f.packets.size(), 100u);
    EXPECT_GE(Objects(f).size(), 400u);
    EXPECT_TRUE(f.hasIndex);
}

TEST(FileDescriptor, WritesPositionsAndCloses)
{
    namespace p = qelvano::platform;
    fs::path path = ScratchDir("fd") / "f.bin";
    WriteFile(path, Bytes(100, 'z'));
    int error = 1;
    p::UniqueFd fd = p::CreateForWriting(path.c_str(), &error);
    ASSERT_TRUE(fd.isValid());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fs::file_size(path), 0u);
    const char text[] = "0123456789";
    EXPECT_EQ(p::WriteAll(fd, text, 10), 0);
    EXPECT_EQ(p::WriteAllAt(fd, "ab", 2, 3), 0);
    EXPECT_EQ(p::WriteAll(fd, "!", 1), 0); // the position was not moved
    EXPECT_EQ(p::Seek(fd, 1), 0);
    EXPECT_EQ(p::WriteAll(fd, "Z", 1), 0);
    p::UniqueFd moved = std::move(fd);
    EXPECT_FALSE(fd.isValid());
    EXPECT_EQ(p::Close(moved), 0);
    EXPECT_FALSE(moved.isValid());
    EXPECT_EQ(p::Close(moved), -EBADF);
    Bytes got = ReadFile(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), "0Z2ab56789!");

    EXPECT_FALSE(p::CreateForWriting((path / "x").c_str(), &error).isValid());
    EXPECT_EQ(error, -ENOTDIR);
    EXPECT_FALSE(p::CreateForWriting(nullptr, &error).isValid());
    EXPECT_EQ(error, -EINVAL);
    EXPECT_EQ(p::WriteAll(p::UniqueFd(), "x", 1), -EBADF);

    // release hands the descriptor over; reset closes it.
    p::UniqueFd a = p::CreateForWriting(path.c_str());
    ASSERT_TRUE(a.isValid());
    p::UniqueFd b(a.release());
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(p::WriteAll(b, "y", 1), 0);
    const int raw = b.get();
    b.reset();
    EXPECT_FALSE(b.isValid());
    p::UniqueFd stale(raw);
    EXPECT_EQ(p::WriteAll(stale, "z", 1), -EBADF); // closed by reset
    (void)stale.release();
    EXPECT_EQ(fs::file_size(path), 1u);
}
