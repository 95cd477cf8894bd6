/*
 * Turns elementary streams into queue records, plays them through a real engine and keeps what the
 * video callback delivers, for comparison with ffmpeg's decode. LoadClip splits a stream and wraps
 * its pictures with MakeRecord, MakeEngine returns an engine wired to a Collector but not started,
 * and PlayOut pushes the records and waits until the engine has drained. The callback carries only
 * an integer user value, so a registry shared by the process, under its own lock, leads from that
 * number to the Collector. The test starts the engine between MakeEngine and PlayOut.
 */
#include "tests/engine/engine_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "display/xvid_global.h"
#include "tests/support/reference.h"
#include "platform/thread.h"
#include "tests/platform/h264_support.h"
#include "tests/tools/test_files.h"
#include "tools/elementary/elementary.h"

namespace qelvano::engine::test {

// ASSERT_TRUE needs a void function and leaves only this one, so after a failure MakeEngine still
// carries on.
void StartXvid()
{
    ASSERT_TRUE(display::XvidGlobalInit());
}

// Lays a record out as descriptor, frame header, optional stream header, payload. The stream
// header goes in only if a pointer is given and the frame header announces it, so LoadClip can
// pass one for each frame.
std::vector<uint8_t> MakeRecord(const format::FrameHeader &header, std::span<const uint8_t> payload,
                                const format::StreamHeader *embedded)
{
    format::FrameDescriptor d = format::DescribeFrame(header);
    std::vector<uint8_t> r(format::kDescriptorSize + header.HeaderLength());
    format::WriteDescriptor(d, r.data());
    format::SerializeFrameHeader(header, r.data() + format::kDescriptorSize);
    if (embedded && header.HasEmbeddedHeader()) {
        uint8_t bytes[format::kStreamHeaderV2Size] = {};
        // The span, not the array, bounds what is written, and only the n bytes produced go into
        // the record.
        const size_t n = format::SerializeStreamHeader(*embedded, std::span(bytes, format::kEmbeddedHeaderSize));
        r.insert(r.end(), bytes, bytes + n);
    }
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// Width and height are narrowed to 16 bits. Without audio the channels and sample rate are zero,
// but audioCodec is stored as given.
format::StreamHeader MakeStreamHeader(uint32_t videoCodec, int32_t width, int32_t height,
                                      bool hasAudio, uint16_t audioCodec)
{
    format::StreamHeader h;
    h.SetMagic();
    h.version = 1;
    h.videoCodec = videoCodec;
    h.secondCodec = videoCodec;
    h.width = uint16_t(width);
    h.height = uint16_t(height);
    h.hasAudio = hasAudio;
    h.audioCodec = audioCodec;
    h.channels = hasAudio ? 1 : 0;
    h.sampleRate = hasAudio ? 16000 : 0;
    return h;
}

// On an unreadable or unsplittable stream this records a test failure and returns a clip without
// records, so callers check records before using it. A path containing a slash is used as it
// stands.
Clip LoadClip(const std::string &path, uint32_t codec, const ClipOptions &options)
{
    Clip clip;
    clip.codec = codec;
    clip.path = path.find('/') == std::string::npos ? "content/es/" + path : path;
    clip.bytes = qelvano::testing::ReadBytes(clip.path);
    if (clip.bytes.empty()) {
        ADD_FAILURE() << "cannot read " << clip.path;
        return clip;
    }
    const elementary::VideoStream split = codec == format::kVideoH264
                                              ? elementary::SplitH264Video(clip.bytes)
                                              : elementary::SplitMpeg4Video(clip.bytes);
    if (!split.error.empty() || split.pictures.empty()) {
        ADD_FAILURE() << clip.path << ": " << split.error;
        return clip;
    }
    clip.width = split.size.width;
    clip.height = split.size.height;
    const format::StreamHeader header = MakeStreamHeader(codec, clip.width, clip.height);
    uint32_t sequence = 0;
    for (size_t i = 0; i < split.pictures.size() && i < options.limit; ++i) {
        const elementary::Unit &unit = split.pictures[i];
        // Counts the frames since the last key frame: key, delta, delta, key gives 0, 1, 2, 0.
        sequence = unit.key ? 0 : sequence + 1;
        // Listed times win for as long as the list lasts. Later pictures go by index, not from the
        // last listed time: with stepMs 40, picture 3 gets 120.
        const uint32_t offset =
            i < options.times.size() ? options.times[i] : uint32_t(i) * options.stepMs;
        const uint32_t ts = options.start + offset;
        const bool embed = options.embedAt.count(i) != 0;
        // Only the long header takes the embed flag, so embedding forces the long form even when
        // longForm is off.
        const format::FrameHeader h =
            options.longForm || embed
                ? format::MakeLongHeader(ts, uint32_t(i), int32_t(unit.size), 0, unit.key, sequence, embed)
                : format::MakeShortHeader(ts, int32_t(unit.size), 0, unit.key, sequence);
        clip.records.push_back(
            MakeRecord(h, std::span(clip.bytes.data() + unit.offset, unit.size), &header));
        clip.timestamps.push_back(ts);
        clip.keys.push_back(unit.key);
    }
    return clip;
}

// Joins only the per-record lists; path, bytes, codec and size stay those of `to`. Timestamps are
// not shifted, so `from` must be loaded with a suitable start. The two must be different clips, as
// a vector cannot insert its own range.
void Append(Clip &to, const Clip &from)
{
    to.records.insert(to.records.end(), from.records.begin(), from.records.end());
    to.timestamps.insert(to.timestamps.end(), from.timestamps.begin(), from.timestamps.end());
    to.keys.insert(to.keys.end(), from.keys.begin(), from.keys.end());
}

// Drops the stride padding and puts Y, U and V one after another, chroma rounded up: 202x150 gives
// 30300 + 2 x 7575 = 45450 bytes.
std::vector<uint8_t> Pack(const QELVANO_VideoFrameInfo &info)
{
    std::vector<uint8_t> packed;
    auto plane = [&](const uint8_t *data, int32_t stride, int32_t width, int32_t height) {
        for (int32_t row = 0; row < height; ++row)
            packed.insert(packed.end(), data + size_t(row) * stride, data + size_t(row) * stride + width);
    };
    plane(info.y, info.yStride, info.width, info.height);
    plane(info.u, info.uvStride, (info.width + 1) / 2, (info.height + 1) / 2);
    plane(info.v, info.uvStride, (info.width + 1) / 2, (info.height + 1) / 2);
    return packed;
}

namespace {

std::mutex registryLock;
std::map<int32_t, Collector *> registry;
// Numbers are not reused, so a late callback for a destroyed collector finds no entry instead of
// reaching a newer one.
int32_t nextUser = 1;

} // namespace

Collector::Collector(bool keepPlanes) : keepPlanes_(keepPlanes)
{
    std::lock_guard guard(registryLock);
    user_ = nextUser++;
    registry[user_] = this;
}

Collector::~Collector()
{
    std::lock_guard guard(registryLock);
    registry.erase(user_);
}

void Collector::Callback(int32_t, int32_t kind, void *info, int32_t user)
{
    Collector *collector;
    {
        // The lock covers the lookup alone, so a slow hook in Take does not hold up other
        // collectors. A collector must therefore outlive any callback still running on it.
        std::lock_guard guard(registryLock);
        auto it = registry.find(user);
        if (it == registry.end())
            return;
        collector = it->second;
    }
    if (kind == QELVANO_FRAME_VIDEO)
        collector->Take(*static_cast<const QELVANO_VideoFrameInfo *>(info));
}

// Stores the picture, runs the hook, then counts it as completed. During the hook for the third
// picture Count already gives 3, while WaitFor(3) still waits.
void Collector::Take(const QELVANO_VideoFrameInfo &info)
{
    Seen seen{info.timestamp, info.width, info.height, info.yStride, info.uvStride,
              platform::CurrentThreadId(), {}};
    // Copied now because the collected pictures are read long after the callback has returned;
    // without keepPlanes the vector stays empty.
    if (keepPlanes_)
        seen.planes = Pack(info);
    std::function<void(const QELVANO_VideoFrameInfo &)> hook;
    {
        std::lock_guard guard(lock_);
        pictures_.push_back(std::move(seen));
        // The hook is copied under the lock and called without it, so that it may itself call
        // Count, Pictures or SetHook.
        hook = hook_;
    }
    if (hook)
        hook(info);
    {
        std::lock_guard guard(lock_);
        ++completed_;
    }
    arrived_.notify_all();
}

void Collector::SetHook(std::function<void(const QELVANO_VideoFrameInfo &)> hook)
{
    std::lock_guard guard(lock_);
    hook_ = std::move(hook);
}

size_t Collector::Count()
{
    std::lock_guard guard(lock_);
    return pictures_.size();
}

std::vector<Seen> Collector::Pictures()
{
    std::lock_guard guard(lock_);
    return pictures_;
}

// Counts completed callbacks since construction, hooks included, not since this call. Returns
// false if the time runs out first.
bool Collector::WaitFor(size_t count, uint32_t timeoutMs)
{
    std::unique_lock guard(lock_);
    return arrived_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return completed_ >= count; });
}

// displays_ refers to *windows_ and override_ to displays_, so the members must stay declared in
// that order.
VirtualScreen::VirtualScreen() : displays_(*windows_), override_(displays_)
{
    window_ = windows_->CreateWindow({100, 100, 100 + 640, 100 + 480});
    windows_->FocusWindow(window_);
}

// A failed Create is recorded but the engine is still returned. Without a collector no decode
// callback is set.
std::unique_ptr<PlaybackEngine> MakeEngine(const EngineSetup &setup)
{
    StartXvid();
    auto engine = std::make_unique<PlaybackEngine>();
    engine->SetWindow(setup.window, 0);
    engine->SetQueueReserve(setup.queueReserve);
    StreamInfo info;
    info.width = setup.width;
    info.height = setup.height;
    info.videoCodec = setup.codec;
    engine->SetStreamInfo(info);
    EXPECT_EQ(engine->Create(setup.width, setup.height), 0);
    if (setup.collector)
        engine->SetDecodeCallBack(&Collector::Callback, setup.port, setup.collector->User());
    engine->ClearQueue();
    engine->SetBufferFrames(setup.bufferFrames);
    return engine;
}

bool PlayOut(PlaybackEngine &engine, const Clip &clip, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A refused record is offered again until the queue has room, so none is lost or reordered.
    // The blocking flag keeps these refusals from marking the next frame for resync.
    for (const auto &record : clip.records)
        while (!engine.PushVideo(record.data(), uint32_t(record.size()), false, true)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    engine.EndOfStream();
    // The deadline is shared with the pushing above: the timeout covers the whole run, not each
    // phase.
    while (!engine.Drained()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Holds all pictures in memory. If ffmpeg fails, the failure is recorded and the pictures read so
// far are returned, so callers compare the count as well.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string &path, int32_t width, int32_t height)
{
    platform::test::FfmpegDecode decode(path, uint32_t(width), uint32_t(height));
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> picture;
    while (decode.Next(picture))
        pictures.push_back(picture);
    EXPECT_TRUE(decode.Succeeded()) << "ffmpeg failed on " << path;
    return pictures;
}

double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    return qelvano::testing::Psnr(a, b);
}

std::string Scratch(const std::string &name)
{
    return platform::test::ScratchDir("engine_" + name);
}

int Run(const std::string &command)
{
    return platform::test::RunCommand(command);
}

} // namespace qelvano::engine::test
