// KeyFrameMap: the key frames of a recording found so far, and the search for the last
// key frame at or before a time, which exact seeks and steps back begin at.
//
// A search narrows the stretch between the known key frames around the time by probing
// (the first key frame at or after an offset guessed from the times on both sides), and
// once the stretch is short walks its frame headers, reading each header alone and
// stepping over the payload: every key frame of the walk is learnt, with the knowledge
// that no other lies between it and the next, so that the walk back through a recording
// group by group costs a walk of each group once.
//
// Times are milliseconds from the recording's first timestamp (a clock that wraps still
// orders them). Key frames follow each other in time along the file.
//
// Not thread-safe: the file player holds its seek lock around every call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/read_handle.h"

namespace qelvano::player {

struct KeyFrame {
    int64_t offset = 0;
    uint32_t timestamp = 0;
};

class KeyFrameMap final {
public:
    // Headers walked without probing: a few groups of pictures of any usual recording.
    static constexpr int64_t kWalkSpan = 4 << 20;

    // Forgets everything: the recording's first timestamp and duration, the file's size,
    // and the key frames already known (those of the time index; the first of them is
    // taken for the recording's first key frame).
    void Reset(uint32_t origin, uint32_t duration, int64_t fileSize, std::span<const KeyFrame> known);

    struct Around {
        std::optional<KeyFrame> atOrBefore; // the last key frame at or before the time
        std::optional<KeyFrame> after;      // the first one after it
    };
    // The key frames on both sides of `elapsed` (ms from the origin). Reads the file
    // through `file` (any position) with `scratch` for its searches.
    Around Find(platform::ReadHandle &file, std::span<uint8_t> scratch, uint32_t elapsed);
    // The recording's first key frame (none for a recording without one).
    std::optional<KeyFrame> First() const;
    // Key frames known (tests).
    size_t KnownCount() const { return keys_.size(); }

private:
    struct Known {
        int64_t offset = 0;
        uint32_t elapsed = 0;
        uint32_t timestamp = 0;
        bool nextKnown = false; // no key frame between this one and the next in keys_
    };

    uint32_t Elapsed(uint32_t timestamp) const { return timestamp - origin_; }
    // The index of the last key frame known at or before `elapsed`, or none.
    std::optional<size_t> LastAtOrBefore(uint32_t elapsed) const;
    // The index in keys_ of the key frame at offset, learnt if new.
    size_t Learn(int64_t offset, uint32_t timestamp);
    // Walks the headers from key frame `from` on until a key frame after `elapsed` or the
    // end of the file, learning each key frame it meets as the next of the one before.
    void Walk(platform::ReadHandle &file, std::span<uint8_t> scratch, size_t from, uint32_t elapsed);
    // The first key frame at or after offset, before `end`, whose frame chain holds.
    std::optional<KeyFrame> Probe(platform::ReadHandle &file, std::span<uint8_t> scratch,
                                  int64_t offset, int64_t end);

    uint32_t origin_ = 0;
    uint32_t duration_ = 0;
    int64_t fileSize_ = 0;
    // By offset. The last one's nextKnown: no key frame after it up to the end.
    std::vector<Known> keys_;
};

} // namespace qelvano::player
