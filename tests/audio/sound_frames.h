// Sound content as the players hand it on, shared by the audio tests and benchmarks:
// sound frame records in nodes, and ffmpeg's 64 kbit/s G.722 as the recorder's 48 kbit/s.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "format/frame_header.h"
#include "format/frame_node.h"

namespace qelvano::audio::test {

using Bytes = std::vector<uint8_t>;

// A sound frame record (descriptor, short frame header, payload) in a node.
inline format::FrameNodePtr SoundNode(std::span<const uint8_t> payload, uint32_t timestamp,
                                      uint32_t flags = 0)
{
    const format::FrameHeader header =
        format::MakeShortHeader(timestamp, 0, uint16_t(payload.size()), false, 0);
    Bytes record(format::kDescriptorSize + header.HeaderLength() + payload.size());
    format::WriteDescriptor(format::DescribeFrame(header), record.data());
    format::SerializeFrameHeader(header, record.data() + format::kDescriptorSize);
    if (!payload.empty())
        std::memcpy(record.data() + format::kDescriptorSize + header.HeaderLength(),
                    payload.data(), payload.size());
    return format::MakeFrameNode(record.data(), uint32_t(record.size()), flags);
}

// 64 kbit/s G.722 cut to 48 kbit/s (the low band's two least significant bits dropped, as
// the embedded coding allows) and packed four codewords to three bytes.
inline Bytes G722At48k(const Bytes &at64k)
{
    Bytes out;
    for (size_t i = 0; i + 4 <= at64k.size(); i += 4) {
        uint8_t low[4], high[4];
        for (int k = 0; k < 4; ++k) {
            low[k] = uint8_t((at64k[i + k] >> 2) & 15);
            high[k] = uint8_t(at64k[i + k] >> 6);
        }
        out.push_back(uint8_t(high[0] | low[0] << 2 | high[1] << 6));
        out.push_back(uint8_t(low[1] | high[2] << 4 | (low[2] & 3) << 6));
        out.push_back(uint8_t(low[2] >> 2 | high[3] << 2 | low[3] << 4));
    }
    return out;
}

} // namespace qelvano::audio::test
