#include "engine/xvid_picture_times.h"

#include <cstring>

namespace qelvano::engine {

VopsRead ReadVops(std::span<const uint8_t> bytes)
{
    VopsRead vops;
    const uint8_t *const begin = bytes.data();
    const uint8_t *const end = begin + bytes.size();
    // Each B6 byte after 00 00 01, with the coding type in the top two bits that follow.
    for (const uint8_t *p = begin + (bytes.size() < 3 ? bytes.size() : 3); p + 1 < end; ++p) {
        p = static_cast<const uint8_t *>(std::memchr(p, 0xB6, size_t(end - 1 - p)));
        if (!p)
            break;
        if (p[-1] != 0x01 || p[-2] != 0 || p[-3] != 0)
            continue;
        const auto type = VopType(1 + (p[1] >> 6));
        if (vops.first == VopType::kNone)
            vops.first = type;
        vops.intra = vops.intra || type == VopType::kIntra;
    }
    return vops;
}

void XvidPictureTimes::Hold(uint32_t timestamp)
{
    if (held_ == int(times_.size())) {
        // More references than XviD holds: the oldest was given without its time.
        times_[0] = times_[1];
        --held_;
    }
    times_[size_t(held_++)] = timestamp;
}

uint32_t XvidPictureTimes::TakeOldest()
{
    if (held_ == 0)
        return last_;
    const uint32_t oldest = times_[0];
    times_[0] = times_[1];
    --held_;
    return oldest;
}

XvidPictureTimes::Picture XvidPictureTimes::Decoded(uint32_t timestamp, const VopsRead &vops,
                                                    Shown shown)
{
    last_ = timestamp;
    switch (shown) {
    case Shown::kBidirectional:
        return {timestamp, false, references_ < 2};
    case Shown::kReference: {
        // The reference just decoded joins the held ones; the oldest is the one shown.
        const bool heldBack = held_ > 0;
        Hold(timestamp);
        CountReference();
        return {TakeOldest(), heldBack, false};
    }
    case Shown::kNothing:
        break;
    }
    if (held_ == 0) {
        // Only the first reference of a stream with B-VOPs is decoded without a picture
        // (XviD skips everything before an I-VOP).
        if (vops.intra) {
            Hold(timestamp);
            CountReference();
        }
    } else if (vops.first == VopType::kIntra || vops.first == VopType::kPredicted ||
               vops.first == VopType::kSprite) {
        // A reference VOP that gives nothing while one is held: the packed bitstream's
        // not-coded VOP, where the held reference is shown.
        times_[size_t(held_ - 1)] = timestamp;
    }
    return {};
}

XvidPictureTimes::Picture XvidPictureTimes::Flushed()
{
    const Picture picture{TakeOldest(), true, false};
    Reset();
    return picture;
}

} // namespace qelvano::engine
