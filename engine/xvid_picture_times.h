// XvidPictureTimes: which frame each picture XviD gives belongs to, so that every
// picture carries its own frame's timestamp.
//
// XviD (general flags 0) decodes one VOP a call. In a low-delay stream it gives each
// VOP's picture at once. In a stream with B-VOPs it gives a B-VOP at once, but a
// reference VOP (I, P, S, or a not-coded VOP standing for one) only when it decodes the
// next reference, or at its flush at the end: the first reference gives nothing, every
// later one the reference before it. So the references decoded and not yet shown are
// kept here with their frames' timestamps, oldest first: a reference's picture takes the
// oldest, a B-VOP's picture its own frame's timestamp.
//
// After a discard (a seek) a B-VOP whose references are not both decoded since is
// dropped: XviD would build it on a reference from before the seek (an open group of
// pictures' leading B-VOPs), as ffmpeg's decoder drops it.
//
// A packed bitstream puts a reference and the B-VOP that precedes it in display order
// into one frame, and the next frame holds only a not-coded VOP, which XviD reads and
// skips: that frame is the reference's place in display order, so its timestamp becomes
// the held reference's.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qelvano::engine {

// The VOP coding types (vop_coding_type) of MPEG-4 Part 2.
enum class VopType : uint8_t { kNone, kIntra, kPredicted, kBidirectional, kSprite };

// The VOP headers in the bytes one XviD call read.
struct VopsRead {
    VopType first = VopType::kNone; // of the first VOP start code (00 00 01 B6)
    bool intra = false;             // an I-VOP is among them
};
VopsRead ReadVops(std::span<const uint8_t> bytes);

class XvidPictureTimes final {
public:
    // What a decode call gave.
    enum class Shown { kNothing, kReference, kBidirectional };
    struct Picture {
        uint32_t timestamp = 0;
        // A reference XviD held back and gives now: XviD writes over it one decode call
        // sooner than over a picture it gives at once.
        bool heldBack = false;
        // A B-VOP without both its references: not to be shown.
        bool broken = false;
    };

    // A decode call on data of the frame stamped `timestamp`, which read `vops` and gave
    // `shown`; the picture's time when it gave one.
    Picture Decoded(uint32_t timestamp, const VopsRead &vops, Shown shown);
    // XviD's flush gave the reference it held.
    Picture Flushed();
    // Nothing is held, no reference decoded (a new instance, a flush, a discard).
    void Reset()
    {
        held_ = 0;
        references_ = 0;
    }

private:
    void Hold(uint32_t timestamp);
    void CountReference() { references_ = references_ < 2 ? references_ + 1 : 2; }
    uint32_t TakeOldest();

    // Decoded references not yet shown, oldest first: XviD holds one; a second is there
    // only between its decode and the picture it gives.
    std::array<uint32_t, 2> times_{};
    int held_ = 0;
    int references_ = 0; // decoded since the last Reset, counted up to two
    uint32_t last_ = 0; // the last timestamp seen, for a picture no held time explains
};

} // namespace qelvano::engine
