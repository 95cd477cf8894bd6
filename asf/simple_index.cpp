/*
 * Builds the index object in memory, rewriting its size and counts after each append. A key frame
 * is held as pending until the next one, or the end, shows how many entries it covers; FillUpTo
 * works out that number and Append writes the copies. Key frames should come in ascending time,
 * because entries already written are not revised.
 */
#include "asf/simple_index.h"

#include <algorithm>
#include <new>

#include "asf/asf_layout.h"
#include "asf/byte_writer.h"

namespace qelvano::asf {

namespace {
constexpr uint64_t kIntervalMs = kIndexIntervalHns / kHnsPerMs;
constexpr size_t kGrowBlock = 4096; // bytes the buffer grows by
// Offsets in the header that Append lays out: the size follows the 16-byte id, and size, file id
// and interval (8 + 16 + 8) put the maximum packet count at 48.
constexpr size_t kObjectSizeAt = 16;
constexpr size_t kMaxPacketsAt = 48;
constexpr size_t kEntryCountAt = 52;
} // namespace

void SimpleIndex::Clear()
{
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(object_);
    entries_ = 0;
    maxPackets_ = 0;
    havePending_ = false;
    failed_ = false;
}

bool SimpleIndex::Append(const Entry &e, uint64_t count)
{
    if (failed_ || count == 0)
        return !failed_;
    // The stored entry count has 32 bits, so the total stops at UINT32_MAX.
    count = std::min<uint64_t>(count, UINT32_MAX - entries_);
    try {
        if (object_.empty()) {
            object_.reserve(kGrowBlock);
            object_.resize(kSimpleIndexHeaderSize);
            ByteWriter w(object_.data());
            w.Id(kSimpleIndexObject);
            w.U64(kSimpleIndexHeaderSize);
            w.Id(kFileId);
            w.U64(kIndexIntervalHns);
            w.U32(0); // maximum packet count
            w.U32(0); // entries
        }
        const size_t size = object_.size() + kIndexEntrySize * size_t(count);
        // At least doubles, in whole blocks: needing 4100 bytes with a capacity of 4096 reserves
        // 12288.
        if (size > object_.capacity())
            object_.reserve(std::max(size, object_.capacity() * 2) / kGrowBlock * kGrowBlock +
                            kGrowBlock);
        object_.resize(size);
    } catch (const std::bad_alloc &) {
        failed_ = true; // later entries would stand for the wrong seconds
        return false;
    }
    // Taken only after the resize, which may have moved the bytes.
    ByteWriter w(object_.data() + kSimpleIndexHeaderSize + kIndexEntrySize * entries_);
    for (uint64_t i = 0; i < count; i++) {
        w.U32(e.packet);
        w.U16(e.packets);
    }
    entries_ += size_t(count);
    maxPackets_ = std::max<uint32_t>(maxPackets_, e.packets);
    ByteWriter(object_.data() + kObjectSizeAt).U64(object_.size());
    ByteWriter(object_.data() + kMaxPacketsAt).U32(maxPackets_);
    ByteWriter(object_.data() + kEntryCountAt).U32(uint32_t(entries_));
    return entries_ < UINT32_MAX;
}

// At 2000 ms, inclusive gives an end of 3 and exclusive 2, leaving entry 2 to a key frame due
// exactly then; at 2500 ms both give 3.
void SimpleIndex::FillUpTo(uint64_t ms, bool inclusive)
{
    if (!havePending_)
        return;
    // Entry i stands for the presentation time i seconds: entries up to the second of
    // ms (inclusive), or up to the last second before ms.
    uint64_t end = inclusive ? ms / kIntervalMs + 1 : (ms + kIntervalMs - 1) / kIntervalMs;
    if (end > entries_)
        Append(pending_, end - entries_);
}

void SimpleIndex::AddKeyFrame(uint64_t presentationMs, uint64_t packet, uint32_t packets)
{
    // Must run before pending_ is replaced, since these seconds belong to the previous key frame.
    // The first key frame finds none pending, so its own entries later start at 0.
    FillUpTo(presentationMs, false);
    pending_ = {uint32_t(std::min<uint64_t>(packet, UINT32_MAX)),
                uint16_t(std::min<uint32_t>(packets, UINT16_MAX))};
    havePending_ = true;
}

std::span<const uint8_t> SimpleIndex::Finish(uint64_t endMs)
{
    FillUpTo(endMs, true);
    return object_;
}

} // namespace qelvano::asf
