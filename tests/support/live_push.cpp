/*
 * Cuts a byte stream into call-sized pieces and hands them in order to the caller's push function,
 * waiting between them when real time is asked for. PushLive takes its lengths from CutIntoPieces,
 * and both the real-time pace and whole-frame cutting rest on the chain walk of FindFrameStarts.
 * The list reader stands apart: it turns the lines of a .list file into ListedFrame values, and
 * FrameRecord uses one of these to take a frame out of the file's bytes. No state is kept between
 * calls.
 */
#include "tests/support/live_push.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "format/find_frame.h"
#include "format/frame_header.h"

namespace qelvano::testing {

std::vector<ListedFrame> ReadFrameList(const std::string &path)
{
    std::ifstream in(path);
    std::vector<ListedFrame> frames;
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ListedFrame f;
        std::string form;
        int key = 0, embedded = 0;
        // The order of extraction is the column order of the list. A line that lacks a field or
        // has text where a number belongs is dropped without a message.
        if (fields >> f.index >> f.offset >> form >> f.timestamp >> f.video >> f.audio >> key >>
            f.sequence >> embedded) {
            f.longForm = form == "long";
            f.key = key != 0;
            f.embedded = embedded != 0;
            frames.push_back(f);
        }
    }
    return frames;
}

// The frame's offset and Size() must lie within file, since subspan does not check them. When no
// header parses at the offset, the result is a zeroed descriptor with no frame bytes after it.
std::vector<uint8_t> FrameRecord(std::span<const uint8_t> file, const ListedFrame &frame)
{
    const auto h = format::ParseFrameHeader(file.subspan(frame.offset));
    std::vector<uint8_t> r(format::kDescriptorSize);
    if (!h)
        return r;
    format::WriteDescriptor(format::DescribeFrame(*h), r.data());
    const auto bytes = file.subspan(frame.offset, frame.Size());
    r.insert(r.end(), bytes.begin(), bytes.end());
    return r;
}

std::vector<uint8_t> ReadFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<FrameStart> FindFrameStarts(std::span<const uint8_t> bytes)
{
    std::vector<FrameStart> starts;
    size_t at = 0;
    while (at + format::kShortHeaderSize <= bytes.size()) {
        const auto h = format::ParseValidFrameHeader(bytes.subspan(at));
        // A frame that runs past the end is not reported as a start; the walk goes on looking for
        // a sync inside it.
        if (h && h->FrameSize() <= int64_t(bytes.size() - at)) {
            starts.push_back({at, h->timestamp});
            at += size_t(h->FrameSize());
            continue;
        }
        // Searching from at + 1 keeps the walk from finding the same spot again. The result counts
        // from there, so with at 100 and next 36 the walk goes on at 137.
        const ptrdiff_t next = format::FindSync(bytes.subspan(at + 1));
        if (next < 0)
            break;
        at += 1 + size_t(next);
    }
    return starts;
}

std::string Pieces::Name() const
{
    switch (kind) {
    case Kind::Fixed:
        return std::to_string(size) + "-byte pieces";
    case Kind::Random:
        return "random pieces of " + std::to_string(min) + " to " + std::to_string(max) + " bytes";
    case Kind::WholeFrames:
        return "whole frames";
    }
    return {};
}

std::vector<Pieces> StandardPieces(uint32_t seed)
{
    return {Pieces::Of(1), Pieces::RandomBetween(1, 2000, seed), Pieces::Of(1400),
            Pieces::Of(64 * 1024), Pieces::Frames()};
}

std::vector<size_t> CutIntoPieces(std::span<const uint8_t> bytes, const Pieces &pieces)
{
    std::vector<size_t> lengths;
    switch (pieces.kind) {
    case Pieces::Kind::Fixed:
        // The last piece takes the remainder: 3000 bytes in pieces of 1400 give 1400, 1400 and
        // 200. The size must be above 0 or the loop would not advance.
        for (size_t at = 0; at < bytes.size(); at += pieces.size)
            lengths.push_back(std::min(pieces.size, bytes.size() - at));
        break;
    case Pieces::Kind::Random: {
        // The generator is local and seeded from pieces, so a repeated call gives the same cut and
        // a failing run can be repeated.
        std::mt19937 random(pieces.seed);
        std::uniform_int_distribution<size_t> size(pieces.min, pieces.max);
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min(size(random), bytes.size() - at);
            lengths.push_back(n);
            at += n;
        }
        break;
    }
    case Pieces::Kind::WholeFrames: {
        const auto starts = FindFrameStarts(bytes);
        size_t from = 0;
        for (const FrameStart &s : starts) {
            // Bytes before the first frame, such as a file header, become a piece of their own.
            // Starts at 60 and 976 in 2000 bytes give 60, 916 and 1024.
            if (s.offset > from) {
                lengths.push_back(s.offset - from);
                from = s.offset;
            }
        }
        if (from < bytes.size())
            lengths.push_back(bytes.size() - from);
        break;
    }
    }
    return lengths;
}

// A refused piece is counted and not offered again; pieces and bytes in the result include the
// refused ones.
PushResult PushLive(std::span<const uint8_t> bytes, const Pieces &pieces, Pace pace,
                    const PushFunction &push, const SleepFunction &sleep)
{
    const std::vector<size_t> lengths = CutIntoPieces(bytes, pieces);
    std::vector<FrameStart> starts;
    if (pace == Pace::RealTime)
        starts = FindFrameStarts(bytes);
    const auto begin = std::chrono::steady_clock::now();
    size_t elapsedMs = 0; // of the pace, when sleeping is the caller's
    // A caller's sleep gets just the step since the last wait: due times 40, 40 and 80 lead to two
    // sleeps of 40 ms. The thread's own sleep aims at a fixed point after begin, so time spent in
    // push does not add up.
    auto wait = [&](uint32_t dueMs) {
        if (sleep) {
            if (dueMs > elapsedMs) {
                sleep(uint32_t(dueMs - elapsedMs));
                elapsedMs = dueMs;
            }
            return;
        }
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(dueMs));
    };

    PushResult result;
    size_t at = 0, frame = 0;
    for (const size_t n : lengths) {
        // Also empty when real time was asked for but no frame was found; the pieces then go
        // without waiting.
        if (!starts.empty()) {
            // The frame that the piece's last byte belongs to.
            while (frame + 1 < starts.size() && starts[frame + 1].offset < at + n)
                ++frame;
            // The unsigned difference survives a wrap: from 4294961296 to 5960 it is 11960 ms.
            wait(starts[frame].timestamp - starts.front().timestamp);
        }
        if (!push(bytes.data() + at, uint32_t(n)))
            ++result.refused;
        ++result.pieces;
        result.bytes += n;
        at += n;
    }
    return result;
}

} // namespace qelvano::testing
