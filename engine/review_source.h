// ReviewSource: what the decode worker's review needs of a recording: its key frames,
// the frames from one of them on, and the hand-back to forward play. A file player
// gives one to its engine; a stream has none, and no review. Every call is made on the
// decode worker, which holds no lock then.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/seek_target.h"
#include "format/frame_node.h"

namespace qelvano::engine {

// The review cache's budget where a host sets none: several groups of pictures of D1
// and 720p, one of 1080p with 50 pictures.
inline constexpr uint64_t kDefaultReviewBudget = uint64_t(256) << 20;

class ReviewSource {
public:
    struct Key {
        int64_t offset = 0;
        uint32_t timestamp = 0;
        bool first = false; // the recording's first key frame
    };

    virtual ~ReviewSource() = default;

    // The recording's first timestamp: times are ordered as milliseconds from it.
    virtual uint32_t Origin() const = 0;
    // The last key frame whose time is at or before `elapsed` (ms from Origin); none
    // when the first key frame comes later.
    virtual std::optional<Key> KeyAtOrBefore(uint32_t elapsed) = 0;
    // Reading frames from `key` on, in file order: false when the frame cannot be read.
    virtual bool Begin(const Key &key) = 0;
    // The next video frame, or none at the end of the recording (or a read failure).
    virtual format::FrameNodePtr Next() = 0;
    // A seek of forward play to the target (see SeekTarget), decoded from the last key
    // frame at or before both the target and `keyLimit` (ms from Origin). False when
    // there is no such key frame or the seek cannot be made: nothing changed then.
    virtual bool Seek(SeekTarget target, uint32_t keyLimit = UINT32_MAX) = 0;
};

} // namespace qelvano::engine
