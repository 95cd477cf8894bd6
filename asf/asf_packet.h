// One fixed-size data packet being filled with payloads: the 14-byte packet header,
// payloads of a 17-byte header and their data, and zero padding up to the packet size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "asf/asf_layout.h"

namespace qelvano::asf {

struct PayloadHeader {
    uint8_t stream = 0;         // stream number, with kKeyFrameBit where it applies
    uint8_t objectNumber = 0;   // the stream's media object counter
    uint32_t offset = 0;        // of this fragment inside the media object
    uint32_t objectSize = 0;    // the whole media object
    uint32_t presentation = 0;  // ms
};

class DataPacket {
public:
    // Holds a buffer for the largest packet; throws std::bad_alloc when there is no memory.
    DataPacket();

    // Empties the packet and sets the size of the packets to come (kMinPacketSize to
    // kMaxPacketSize).
    void Reset(size_t packetSize);

    bool Empty() const { return fill_ == 0; }
    size_t PayloadCount() const { return payloads_; }

    // Writes the packet header; the packet must be empty.
    void Start(uint32_t sendTimeMs);

    // Data bytes the next payload can carry: packet size - fill - 17 (at least 1 in a
    // started packet that is not complete).
    size_t Room() const;

    // Appends a payload of length bytes (at most Room()). True when the packet is now
    // complete: 17 bytes or fewer are free, or it holds kMaxPayloads payloads.
    bool Add(const PayloadHeader &header, const uint8_t *data, size_t length);

    // Sets the padding length and payload count, zero-fills the padding and returns the
    // whole packet; the packet is empty again once the caller has written it (Clear).
    std::span<const uint8_t> Finish();
    void Clear() { fill_ = payloads_ = 0; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t size_ = 8000;
    size_t fill_ = 0;
    size_t payloads_ = 0;
};

} // namespace qelvano::asf
