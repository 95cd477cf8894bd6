// SeekTarget: what a seek presents of the pictures it decodes from its key frame on.
#pragma once

#include <cstdint>

namespace qelvano::engine {

struct SeekTarget {
    enum class Mode : uint8_t {
        kKeyFrame, // the first picture decoded (the key frame's)
        kAt,       // the last picture whose time is at or before the target
        kAfter,    // the first picture whose time is after the target
    };
    Mode mode = Mode::kKeyFrame;
    uint32_t timestamp = 0; // the target, a frame timestamp
    // Decoding begins again from an earlier key frame: the one before gave no picture at
    // or before the target that forward play would show the same (done once).
    bool again = false;
    // Decoding begins at the recording's first key frame, where forward play began too.
    bool fromFirstKey = false;

    bool Exact() const { return mode != Mode::kKeyFrame; }
};

} // namespace qelvano::engine
