// What the engine tests share: frame records built from generated elementary streams, a
// decode callback that keeps what it is handed, and an engine set up on the virtual
// window and display services the way a player sets it up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/playback_engine.h"
#include "format/frame_header.h"
#include "format/stream_header.h"
#include "platform/ddraw.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "tests/support/reference.h"

namespace qelvano::engine::test {

// XviD's process-wide start, as the library does it at load.
void StartXvid();

// One frame record: descriptor, frame header, optional embedded header, payload.
std::vector<uint8_t> MakeRecord(const format::FrameHeader &header, std::span<const uint8_t> payload,
                                const format::StreamHeader *embedded = nullptr);

// A stream header as a recorder writes it.
format::StreamHeader MakeStreamHeader(uint32_t videoCodec, int32_t width, int32_t height,
                                      bool hasAudio = false, uint16_t audioCodec = 0);

struct ClipOptions {
    uint32_t start = 0;      // timestamp of the first picture
    uint32_t stepMs = 40;    // between pictures
    bool longForm = false;
    std::set<size_t> embedAt = {}; // pictures that carry an embedded header (long form)
    size_t limit = SIZE_MAX;  // pictures taken from the stream
    // When not empty: each picture's time after start, in file order, in place of stepMs
    // (a B-frame stream stamped with its pictures' own times).
    std::vector<uint32_t> times = {};
};

using qelvano::testing::ReadTimes;

// An elementary stream cut into pictures and wrapped as video frame records.
struct Clip {
    uint32_t codec = 0;
    int32_t width = 0, height = 0;
    std::string path; // the elementary stream
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint32_t> timestamps;
    std::vector<bool> keys;
};
// path under content/ (or a full path); fails the test when it cannot be read or cut.
Clip LoadClip(const std::string &path, uint32_t codec, const ClipOptions &options = {});
void Append(Clip &to, const Clip &from);

// A picture as the callback saw it: its record, and its planes packed (Y, U, V lines as
// wide as the planes) when the collector keeps them.
struct Seen {
    uint32_t timestamp = 0;
    int32_t width = 0, height = 0, yStride = 0, uvStride = 0;
    uint32_t thread = 0;
    std::vector<uint8_t> planes;
};
std::vector<uint8_t> Pack(const QELVANO_VideoFrameInfo &info);

class Collector final {
public:
    explicit Collector(bool keepPlanes = true);
    ~Collector();
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    static void Callback(int32_t port, int32_t kind, void *info, int32_t user);
    int32_t User() const { return user_; }

    size_t Count();
    std::vector<Seen> Pictures();
    // Waits (real time) until `count` pictures arrived and their hooks have returned.
    bool WaitFor(size_t count, uint32_t timeoutMs = 20000);
    // Called on the worker inside each callback, after the picture is kept.
    void SetHook(std::function<void(const QELVANO_VideoFrameInfo &)> hook);

private:
    void Take(const QELVANO_VideoFrameInfo &info);

    bool keepPlanes_;
    int32_t user_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Seen> pictures_;
    size_t completed_ = 0;
    std::function<void(const QELVANO_VideoFrameInfo &)> hook_;
};

// A focused virtual window on the virtual display device.
class VirtualScreen final {
public:
    VirtualScreen();
    platform::WindowHandle Window() const { return window_; }
    platform::VirtualWindowService &Windows() { return *windows_; }
    platform::ddraw::VirtualDisplaySystem &Displays() { return displays_; }

private:
    platform::testing::ScopedVirtualWindows windows_;
    platform::ddraw::VirtualDisplaySystem displays_;
    platform::ddraw::testing::DisplaySystemOverride override_;
    platform::WindowHandle window_ = 0;
};

struct EngineSetup {
    uint32_t codec = 0;
    int32_t width = 352, height = 288;
    uint32_t bufferFrames = 0;
    uint32_t queueReserve = 10;
    platform::WindowHandle window = 0;
    Collector *collector = nullptr; // no callback when null
    int32_t port = 7;
};
// Made as a player makes it (without Start).
std::unique_ptr<PlaybackEngine> MakeEngine(const EngineSetup &setup);

// Pushes every record as the file reading thread does (retrying a refused frame every
// 2 ms), marks the end of the stream and waits until it has played out. False when it
// did not within the time-out.
// The bound is generous: a sanitizer build on a loaded two-core machine is slow.
bool PlayOut(PlaybackEngine &engine, const Clip &clip, uint32_t timeoutMs = 240000);

// ffmpeg's decode of an elementary stream, packed pictures in order.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string &path, int32_t width, int32_t height);
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// A fresh folder under the build tree.
std::string Scratch(const std::string &name);
int Run(const std::string &command);

} // namespace qelvano::engine::test
