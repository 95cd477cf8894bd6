/*
 * Fills one packet buffer in three stages: Start writes the 14-byte header with padding length and
 * payload count unfinished, Add appends payloads at fill_, and Finish patches both fields once
 * they are known. A fill_ of zero means that no packet is started, so Start must come before the
 * first Add.
 */
#include "asf/asf_packet.h"

#include <cstring>

#include "asf/byte_writer.h"

namespace qelvano::asf {

namespace {
// Five one-byte fields come before the padding length; its 2 bytes, the send time's 4 and the
// duration's 2 put the payload flags at 13.
constexpr size_t kPaddingLengthAt = 5;
constexpr size_t kPayloadFlagsAt = 13;
} // namespace

DataPacket::DataPacket() : buffer_(std::make_unique<uint8_t[]>(kMaxPacketSize)) {}

void DataPacket::Reset(size_t packetSize)
{
    size_ = packetSize;
    Clear();
}

void DataPacket::Start(uint32_t sendTimeMs)
{
    ByteWriter w(buffer_.get());
    w.U8(kErrorCorrectionFlags);
    w.U8(0);
    w.U8(0);
    w.U8(kLengthTypeFlags);
    w.U8(kPropertyFlags);
    w.U16(0); // padding length, set by Finish
    w.U32(sendTimeMs);
    w.U16(kPacketDurationMs);
    w.U8(kPayloadFlags); // the count is added by Finish
    fill_ = w.Written();
    payloads_ = 0;
}

size_t DataPacket::Room() const
{
    // An unstarted packet still needs its header: 8000 - 14 - 17 = 7969.
    size_t used = fill_ ? fill_ : kPacketHeaderSize;
    return size_ - used - kPayloadHeaderSize;
}

bool DataPacket::Add(const PayloadHeader &h, const uint8_t *data, size_t length)
{
    ByteWriter w(buffer_.get() + fill_);
    w.U8(h.stream);
    w.U8(h.objectNumber);
    w.U32(h.offset);
    w.U8(kReplicatedDataSize);
    w.U32(h.objectSize);
    w.U32(h.presentation);
    w.U16(uint16_t(length));
    w.Bytes(data, length);
    fill_ += w.Written();
    payloads_++;
    return size_ - fill_ <= kPayloadHeaderSize || payloads_ == kMaxPayloads;
}

std::span<const uint8_t> DataPacket::Finish()
{
    const size_t padding = size_ - fill_;
    uint8_t *p = buffer_.get();
    ByteWriter(p + kPaddingLengthAt).U16(uint16_t(padding));
    p[kPayloadFlagsAt] = uint8_t(kPayloadFlags + payloads_);
    std::memset(p + fill_, 0, padding);
    return {p, size_};
}

} // namespace qelvano::asf
