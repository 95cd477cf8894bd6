// The decode worker's review: what its steps and play backward, and its exact seeks,
// keep between two frames. See review_worker.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "engine/presentation_clock.h"
#include "engine/review_cache.h"
#include "engine/review_source.h"
#include "engine/seek_target.h"

namespace qelvano::engine {

// Deinterlaced frames after a key frame whose weave decisions still see the fields before
// it: a block weaves once eight fields in a row were still.
inline constexpr uint32_t kDeinterlacerHistory = 8;

// What hosts ask of the review; under the decoder's inbox lock.
struct ReviewRequests {
    int32_t stepsBack = 0; // steps back not yet taken
    bool backward = false; // play backward at the play state's speed
    bool Any() const { return stepsBack > 0 || backward; }
};

// An exact seek of the forward pipeline, from the first frame of its serial on: the
// pictures before its target are copied into the cache (the last of them is presented
// once the picture after the target shows it was the last) or dropped.
struct ExactSeek {
    bool active = false;
    uint32_t serial = 0;
    SeekTarget target;
    bool keySeen = false;
    uint32_t key = 0;                // ms from the origin: the key frame decoding began at
    uint32_t pictures = 0;           // out since the key frame's time
    std::optional<uint32_t> held;    // the last picture stored, at or before the target
    bool heldExact = false;          // ... and the same as forward play's
};

// A review decoding: the frames from a key frame on, their pictures stored until one at
// or after `until` has come out. Pictures before the key frame's time (the leading
// pictures of an open group, which have no reference) are not stored; neither, as
// exact, are the first deinterlaced frames after a key frame other than the first,
// whose deinterlacer misses the fields before it.
struct ReviewFill {
    bool active = false;  // frames are still to be decoded
    bool usable = false;  // the codec stands where the decoding ended: it may go on
    ReviewSource::Key key;
    uint32_t keyAt = 0;   // the key frame's time, ms from the origin
    uint32_t until = 0;
    uint32_t pictures = 0; // out since the key frame's time
    std::optional<uint32_t> last; // the last picture out
    std::optional<uint32_t> firstExact;
    uint32_t frames = 0;
};

struct ReviewState {
    ReviewCache cache;
    std::shared_ptr<ReviewSource> source; // the worker's copy
    uint32_t origin = 0;
    uint32_t serial = 0;      // of the review running
    bool movingBack = false;  // the last move went backward
    bool shown = false;    // a picture was presented: shownAt is its time
    uint32_t shownAt = 0;  // ms from the origin
    ExactSeek exact;
    ReviewFill fill;
    // The first exact picture a decoding from each key frame gave (by key offset), so
    // that a step before it starts from the key frame before.
    std::unordered_map<int64_t, uint32_t> firstExact;
    // Backward play's clock (on reversed times) and its speed.
    PresentationClock clock;
    int32_t clockState = 0;   // the play state it ran for; 0: to be anchored
    bool clockResync = false;
    uint32_t lastPresent = 0; // clock reading of the picture shown last
    uint32_t stepCost = 0;    // ms one fill step took last, for what fits before a picture's time
    uint32_t fillSpan = 0;    // ms of pictures the last whole decoding gave

    uint32_t Elapsed(uint32_t timestamp) const { return timestamp - origin; }
};

} // namespace qelvano::engine
