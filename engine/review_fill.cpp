// The review's decodings: frames from a key frame on, read through the review source and
// decoded by the worker's codec, their pictures copied into the review cache in display
// order, each linked to the one before it, until one at or after the decoding's target
// time has come out.
//
// What a picture so stored equals is the forward decode of the recording from its start:
// a key frame's group decodes the same from the key frame as after the groups before it,
// but for two kinds of pictures, which are not stored as exact:
//   - the leading pictures of an open group (B-pictures before the key frame's time,
//     shown before it and predicted from the group before), which have no reference;
//   - the first deinterlaced frames: the deinterlacer's weave decisions count eight still
//     fields, so its first eight frames after a key frame depend on the fields before
//     it. After the recording's first key frame forward play's deinterlacer was new too.
// A step before the first exact picture of a key frame's decoding begins at the key
// frame before.
#include <algorithm>
#include <mutex>

#include "engine/decoder_core.h"
#include "format/stream_header.h"
#include "platform/clock.h"

namespace qelvano::engine {

namespace {

// A decoding that has not reached its target after this many frames gives up (a key
// frame's time far from the pictures behind it: damage).
constexpr uint32_t kMaxFillFrames = 4096;

} // namespace

std::optional<ReviewSource::Key> VideoDecoder::Core::KeyForBefore(uint32_t at)
{
    if (at == 0 || !review.source)
        return std::nullopt;
    std::optional<ReviewSource::Key> key = review.source->KeyAtOrBefore(at - 1);
    for (int i = 0; key && i < 4; ++i) {
        const auto first = review.firstExact.find(key->offset);
        if (first == review.firstExact.end() || first->second < at)
            return key;
        const uint32_t keyAt = review.Elapsed(key->timestamp);
        if (keyAt == 0)
            return std::nullopt;
        key = review.source->KeyAtOrBefore(keyAt - 1);
    }
    return key;
}

bool VideoDecoder::Core::BeginFill(const ReviewSource::Key &key, uint32_t until)
{
    EndFill();
    if (!review.source || !review.source->Begin(key))
        return false;
    // Another place in the stream: nothing the codec holds back belongs to it, and the
    // deinterlacer starts without history, as at the start of the recording.
    DiscardHeld();
    {
        std::lock_guard guard(pictureLock);
        presented.Keep();
        deinterlacer.Release();
    }
    ReviewFill &f = review.fill;
    f = {};
    f.active = true;
    f.key = key;
    f.keyAt = review.Elapsed(key.timestamp);
    f.until = until;
    if (review.firstExact.size() > 4096)
        review.firstExact.clear();
    return true;
}

void VideoDecoder::Core::EndFill()
{
    review.fill.active = false;
}

bool VideoDecoder::Core::FillStep(Pass &pass)
{
    ReviewFill &f = review.fill;
    if (!f.active)
        return false;
    const uint32_t began = platform::Milliseconds();
    Taken t;
    t.fill = true;
    t.serial = review.serial;
    t.node = review.source->Next();
    if (!t.node) {
        // The end of the recording: what the codec holds back comes out too, and the
        // codec can go no further.
        t.end = true;
        Drain(t, pass);
        f.active = f.usable = false;
    } else {
        FollowEmbeddedHeader(*t.node);
        if (videoCodec == format::kVideoDivx)
            DecodeMpeg4(t, pass);
        else
            DecodeH264(t, pass);
        ++f.frames;
        if (f.last && *f.last >= f.until) {
            f.active = false;
            f.usable = true; // it may go on from here
        } else if (f.frames >= kMaxFillFrames) {
            f.active = f.usable = false;
        }
    }
    if (!f.active && f.firstExact && f.last)
        review.fillSpan = *f.last - *f.firstExact;
    review.stepCost = platform::ElapsedMs(platform::Milliseconds(), began);
    return f.active;
}

bool VideoDecoder::Core::RunFill(Pass &pass)
{
    const uint32_t reviewSerial = review.serial;
    while (review.fill.active) {
        if (!StillReviewing(reviewSerial)) {
            EndFill();
            return false;
        }
        if (requested.load())
            ServiceRequests();
        FillStep(pass);
    }
    return StillReviewing(reviewSerial);
}

void VideoDecoder::Core::StoreFillPicture(const PictureView &picture, PictureSource source)
{
    ReviewFill &f = review.fill;
    const uint32_t at = review.Elapsed(picture.timestamp);
    if (at < f.keyAt)
        return; // a leading picture of an open group
    const bool exact = source != PictureSource::kDeinterlacer || f.key.first ||
                       f.pictures >= kDeinterlacerHistory;
    ++f.pictures;
    if (exact && !f.firstExact) {
        f.firstExact = at;
        review.firstExact[f.key.offset] = at;
    }
    review.cache.Store(at, picture, exact, f.last, Focus(review.movingBack));
    f.last = at;
}

bool VideoDecoder::Core::EnsureBefore(uint32_t at, Pass &pass)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (review.cache.Before(at))
            return true;
        const std::optional<ReviewSource::Key> key = KeyForBefore(at);
        if (!key)
            return false;
        ReviewFill &f = review.fill;
        // A decoding under way from that key frame brings it: it goes on.
        if (f.active && f.key.offset == key->offset)
            f.until = std::max(f.until, at);
        else if (!BeginFill(*key, at))
            return false;
        if (!RunFill(pass))
            return false;
    }
    return review.cache.Before(at).has_value();
}

bool VideoDecoder::Core::EnsureAfter(uint32_t at, Pass &pass)
{
    if (review.cache.After(at))
        return true;
    ReviewFill &f = review.fill;
    if (f.usable && f.last && *f.last == at) {
        // The decoding that ended on this picture goes on to the next.
        f.active = true;
        f.until = at + 1;
    } else {
        const std::optional<ReviewSource::Key> key = KeyForBefore(at + 1);
        if (!key || !BeginFill(*key, at + 1))
            return false;
    }
    return RunFill(pass) && review.cache.After(at).has_value();
}

} // namespace qelvano::engine
