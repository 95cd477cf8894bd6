// Live input for tests, benchmarks and tools: a recording's bytes pushed the way a host
// pushes a channel, in chosen piece sizes (one byte, random sizes, network packets,
// large blocks, whole frames) and at a chosen pace (as fast as the receiver takes them,
// or in real time by the frames' timestamps). Also reads the frame lists that the test
// content carries beside each recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qelvano::testing {

// One frame of a recording as its .list file gives it.
struct ListedFrame {
    size_t index = 0;
    uint64_t offset = 0; // of the frame header in the file
    bool longForm = false;
    uint32_t timestamp = 0;
    int32_t video = 0;
    uint32_t audio = 0;
    bool key = false;
    uint32_t sequence = 0;
    bool embedded = false; // a 60-byte StreamHeader follows the frame header

    uint64_t EmbeddedLength() const { return embedded ? 60 : 0; }
    uint64_t Size() const { return (longForm ? 28 : 16) + EmbeddedLength() + uint64_t(video) + audio; }
};

// The frames of a .list file; empty when it cannot be read.
std::vector<ListedFrame> ReadFrameList(const std::string &path);
// The frame record (FrameDescriptor, then the frame's bytes) of a listed frame of file.
std::vector<uint8_t> FrameRecord(std::span<const uint8_t> file, const ListedFrame &frame);
// A whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string &path);

// A frame start found by walking the chain of frames in a byte stream.
struct FrameStart {
    size_t offset = 0;
    uint32_t timestamp = 0;
};
// The valid frame headers that a chain walk meets, resynchronising on the next sync
// after damage.
std::vector<FrameStart> FindFrameStarts(std::span<const uint8_t> bytes);

// How the bytes are cut into calls.
struct Pieces {
    enum class Kind { Fixed, Random, WholeFrames };
    Kind kind = Kind::Fixed;
    size_t size = 1;                 // Fixed
    size_t min = 1, max = 2000;      // Random, both included
    uint32_t seed = 1;               // Random

    static Pieces Of(size_t bytes) { return {Kind::Fixed, bytes}; }
    static Pieces RandomBetween(size_t min, size_t max, uint32_t seed)
    {
        return {Kind::Random, 0, min, max, seed};
    }
    // From one frame start to the next (bytes between frames go with the frame before).
    static Pieces Frames() { return {Kind::WholeFrames}; }
    std::string Name() const;
};

// The usual sizes: 1 byte, random 1..2000, 1400 (a network packet), 64 KiB, whole frames.
std::vector<Pieces> StandardPieces(uint32_t seed = 1);

enum class Pace {
    AsFastAsAccepted, // one call after the other
    RealTime,         // a piece goes once the frames of all its bytes are due
};

// Takes one piece; false when the receiver refused it.
using PushFunction = std::function<bool(const uint8_t *data, uint32_t length)>;
// Sleeps for the milliseconds given (real time pace); the default sleeps the thread.
using SleepFunction = std::function<void(uint32_t ms)>;

struct PushResult {
    size_t pieces = 0;
    size_t refused = 0;
    uint64_t bytes = 0;
};

// The piece lengths for bytes (their sum is bytes.size()).
std::vector<size_t> CutIntoPieces(std::span<const uint8_t> bytes, const Pieces &pieces);

// Pushes all bytes in pieces at the pace. With RealTime the first frame's timestamp is
// the start; timestamps are taken modulo 2^32.
PushResult PushLive(std::span<const uint8_t> bytes, const Pieces &pieces, Pace pace,
                    const PushFunction &push, const SleepFunction &sleep = {});

} // namespace qelvano::testing
