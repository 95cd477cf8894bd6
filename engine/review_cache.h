// ReviewCache: copies of decoded pictures of a recording, by their time, kept so that
// steps and play backward come from memory instead of decoding a group of pictures again
// for every picture. The cache holds at most its byte budget (and always at least the
// picture just stored): when a store goes over it, the pictures farthest from the place
// the review is heading for go first, those already passed sooner than those ahead.
//
// Pictures are keyed by their time in milliseconds from the recording's first timestamp
// (a recorder clock that wraps still orders them). Each knows whether the picture before
// it in the cache is also the one before it in the recording: the decoding that stored
// both saw nothing between them. Only then do Before and After step over the link, so
// that a step never skips a picture the cache does not hold.
//
// The planes are shared: the picture a decoder presents from the cache stays whole for
// captures and the display after the cache has let it go.
//
// The decode worker alone stores, finds and evicts; Budget and Used may be read anywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "engine/presented_picture.h"
#include "engine/review_source.h"

namespace qelvano::engine {

struct CachedPicture {
    std::shared_ptr<uint8_t[]> planes; // Y, then U, then V, packed
    int32_t width = 0;
    int32_t height = 0;
    uint32_t timestamp = 0; // the frame's own
    size_t bytes = 0;
    // Equal to what decoding the recording forward from its start gives for this frame.
    bool exact = false;
    // The cache's picture before this one is the recording's picture before it.
    bool linked = false;

    // Y at the width rounded up to even, U and V at half of it.
    PictureView View() const;
};

class ReviewCache final {
public:
    void SetBudget(uint64_t bytes);
    uint64_t Budget() const { return budget_.load(std::memory_order_relaxed); }
    // Bytes of the pictures held.
    uint64_t Used() const { return used_.load(std::memory_order_relaxed); }
    size_t Count() const { return pictures_.size(); }

    // Where the review is and which way it goes, for what a store lets go first: the
    // farther a picture lies from `at`, the sooner it goes, and a picture on the side
    // already passed (after `at` when going backward) counts as twice as far.
    struct Focus {
        uint32_t at = 0;
        bool backward = false;
    };

    // Stores a copy of the picture at time `at` (an exact copy replaces an inexact one of
    // the same time; an inexact one never replaces an exact one). `previous` is the time
    // of the picture stored just before by the same decoding, when there was one: then
    // the two are linked, as long as nothing else lies between them in the cache. False
    // when memory for the copy runs out (nothing is stored then).
    bool Store(uint32_t at, const PictureView &picture, bool exact, std::optional<uint32_t> previous,
               Focus focus);
    // Lets go of what a lowered budget no longer holds.
    void Trim(Focus focus) { Evict(focus.at, focus); }
    const CachedPicture *Find(uint32_t at) const;
    // The recording's exact picture before (after) the one at `at`, when the cache holds
    // both and knows they are neighbours.
    std::optional<uint32_t> Before(uint32_t at) const;
    std::optional<uint32_t> After(uint32_t at) const;
    // The earliest picture reached from `at` by stepping back over links.
    uint32_t RunStart(uint32_t at) const;
    void Clear();

private:
    using Pictures = std::map<uint32_t, CachedPicture>;
    void Erase(Pictures::iterator it);
    void Evict(uint32_t kept, Focus focus);

    Pictures pictures_;
    std::atomic<uint64_t> budget_{kDefaultReviewBudget};
    std::atomic<uint64_t> used_{0};
};

} // namespace qelvano::engine
