// The Simple Index Object of a seekable file: one entry per second of presentation time,
// each naming the packets of the latest video key frame that is due by that second
// (the first key frame for the seconds before it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qelvano::asf {

class SimpleIndex {
public:
    // Forgets every entry and frees the buffer.
    void Clear();

    // A key frame with presentation time presentationMs (preroll included) begins in
    // data packet `packet` and spans `packets` packets. Entries up to the seconds before
    // it are completed. Out of memory: the index ends with the entries it has.
    void AddKeyFrame(uint64_t presentationMs, uint64_t packet, uint32_t packets);

    // Completes the entries up to and including the second of endMs (the last frame's
    // presentation time) and returns the whole object; empty when there was no key frame
    // or no entry could be stored. The bytes stay valid until the next change.
    std::span<const uint8_t> Finish(uint64_t endMs);

    size_t Entries() const { return entries_; }

private:
    struct Entry {
        uint32_t packet;
        uint16_t packets;
    };
    // Appends count copies of e; false once the index can take no more.
    bool Append(const Entry &e, uint64_t count);
    void FillUpTo(uint64_t ms, bool inclusive);

    std::vector<uint8_t> object_; // the object as it will be written
    size_t entries_ = 0;
    uint32_t maxPackets_ = 0;
    bool havePending_ = false;
    bool failed_ = false; // out of memory once: the index ends there
    Entry pending_{}; // the latest key frame
};

} // namespace qelvano::asf
