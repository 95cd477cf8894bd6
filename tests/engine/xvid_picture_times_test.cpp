// The times of XviD's pictures, call by call as XviD gives them: low delay, a held-back
// reference with B-VOPs, the packed bitstream, an open group of pictures after a discard,
// and the VOP headers read from the bytes of a call.
#include "engine/xvid_picture_times.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qelvano::engine {
namespace {

using Shown = XvidPictureTimes::Shown;

struct Call {
    uint32_t timestamp;              // of the frame the call's data came in
    VopType vop;                     // the VOP it read
    Shown shown;                     // what XviD gave
    std::optional<uint32_t> picture; // the time the picture gets; none: not shown
    bool heldBack = false;
};
constexpr std::nullopt_t kNone = std::nullopt;
constexpr auto I = VopType::kIntra, P = VopType::kPredicted, B = VopType::kBidirectional;
constexpr auto kRef = Shown::kReference, kB = Shown::kBidirectional, kNothing = Shown::kNothing;

struct Case {
    const char *name;
    std::vector<Call> calls;
    std::optional<uint32_t> flushed; // the time of the picture XviD's flush gives
};

TEST(XvidPictureTimes, EachPictureTakesItsOwnFramesTime)
{
    const Case cases[] = {
        {"low delay: each picture at once",
         {{0, I, kRef, 0}, {40, P, kRef, 40}, {80, P, kRef, 80}},
         kNone},
        {"B-VOPs: a reference shows when the next is decoded",
         {{0, I, kNothing, kNone},
          {120, P, kRef, 0, true},
          {40, B, kB, 40},
          {80, B, kB, 80},
          {240, P, kRef, 120, true},
          {160, B, kB, 160}},
         240},
        {"P-VOPs before the first I-VOP are skipped",
         {{0, P, kNothing, kNone}, {40, I, kNothing, kNone}, {120, P, kRef, 40, true}},
         120},
        // I0 | P2+B1 | N | P4+B3 | N: one picture per frame, each at its frame's time.
        {"packed: the not-coded VOP is where the reference shows",
         {{0, I, kNothing, kNone},
          {40, P, kRef, 0, true},
          {40, B, kB, 40},
          {80, P, kNothing, kNone},
          {120, P, kRef, 80, true},
          {120, B, kB, 120},
          {160, P, kNothing, kNone}},
         160},
        // XviD gives nothing for the first B-VOP (one reference) and builds the second on
        // a reference from before the discard.
        {"open group after a discard: leading B-VOPs are not shown",
         {{1080, I, kNothing, kNone},
          {1000, B, kNothing, kNone},
          {1040, B, kB, kNone},
          {1200, P, kRef, 1080, true},
          {1120, B, kB, 1120}},
         1200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XvidPictureTimes times;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            const Call &call = c.calls[i];
            const XvidPictureTimes::Picture p =
                times.Decoded(call.timestamp, {call.vop, call.vop == I}, call.shown);
            if (call.shown == kNothing)
                continue;
            ASSERT_EQ(!p.broken, call.picture.has_value());
            if (call.picture) {
                EXPECT_EQ(p.timestamp, *call.picture);
                EXPECT_EQ(p.heldBack, call.heldBack);
            }
        }
        if (c.flushed) {
            EXPECT_EQ(times.Flushed().timestamp, *c.flushed);
        }
        // After the flush nothing is held: the next stream starts anew.
        times.Decoded(5000, {I, true}, kNothing);
        EXPECT_EQ(times.Decoded(5040, {P, false}, kRef).timestamp, 5000u);
    }
}

TEST(ReadVops, FirstTypeAndIntraAmongTheStartCodes)
{
    const struct {
        std::vector<uint8_t> bytes;
        VopType first;
        bool intra;
    } cases[] = {
        {{}, VopType::kNone, false},
        {{0, 0, 1, 0xB6}, VopType::kNone, false}, // no coding type byte
        {{0, 0, 1, 0xB6, 0x00}, VopType::kIntra, true},
        {{0, 0, 1, 0xB3, 0x12, 0, 0, 1, 0xB6, 0x50}, VopType::kPredicted, false}, // after a GOV
        {{0, 0, 1, 0xB6, 0x90, 0xB6, 0, 0, 1, 0xB6, 0x3F}, VopType::kBidirectional, true},
        {{0, 0, 1, 0xB6, 0xC0}, VopType::kSprite, false},
        {{0, 1, 0, 0xB6, 0x00, 0xB6, 0xB6}, VopType::kNone, false}, // no start code
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const VopsRead vops = ReadVops(c.bytes);
        EXPECT_EQ(vops.first, c.first);
        EXPECT_EQ(vops.intra, c.intra);
    }
}

} // namespace
} // namespace qelvano::engine
