// Reads a recording back with the container's own primitives: the stream header, then
// every frame by ParseFrameHeader, each required to be valid and whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "format/frame_header.h"
#include "format/stream_header.h"

namespace qelvano::testing {

struct WalkedFrame {
    size_t offset;
    format::FrameHeader header;
    std::span<const uint8_t> embedded, video, audio;
};

// Frames from the data offset to the end; stops (with a test failure) at the first
// position that holds no valid, whole frame.
inline std::vector<WalkedFrame> WalkRecording(std::span<const uint8_t> bytes)
{
    std::vector<WalkedFrame> frames;
    if (bytes.size() < format::kStreamHeaderV1Size) {
        ADD_FAILURE() << "no stream header";
        return frames;
    }
    size_t p = format::ParseStreamHeader(bytes).Size();
    while (p < bytes.size()) {
        const auto h = format::ParseFrameHeader(bytes.subspan(p));
        if (!h || !h->Valid() || uint64_t(h->FrameSize()) > bytes.size() - p) {
            ADD_FAILURE() << "no whole frame at offset " << p;
            break;
        }
        WalkedFrame f{p, *h, {}, {}, {}};
        size_t q = p + h->HeaderLength();
        f.embedded = bytes.subspan(q, h->EmbeddedLength());
        q += h->EmbeddedLength();
        f.video = bytes.subspan(q, size_t(std::max(h->videoLength, 0)));
        q += f.video.size();
        f.audio = bytes.subspan(q, h->audioLength);
        frames.push_back(f);
        p += size_t(h->FrameSize());
    }
    return frames;
}

} // namespace qelvano::testing
