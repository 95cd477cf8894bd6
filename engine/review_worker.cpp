// The decode worker's review: exact seeks of forward play, and the loop that steps and
// plays backward (and forward again) among decoded pictures kept in the review cache.
//
// An exact seek is a seek of the forward pipeline from the last key frame at or before
// its target: the pictures before the target are not shown but copied into the cache,
// and when the picture after the target comes out, the last of them is presented as the
// seek's picture; the picture after it then waits for its time, or the pause.
//
// The review loop runs while a host asks for steps back or backward play. It takes no
// frames from forward play (the engine thread and the reading side wait for room as in a
// pause): the frames it decodes come from the recording through the review source, and
// what it presents comes from the cache. A seek (new serial), a stop or the end of
// decoding ends it; forward play (Play, a resume, Fast or Slow from the pause) ends it
// with a seek of the forward pipeline that presents the picture after the one shown.
#include <mutex>
#include <utility>

#include "engine/decoder_core.h"
#include "platform/clock.h"

namespace qelvano::engine {

namespace {

// Backward play decodes the group before the pictures it holds once fewer than a
// decoding's worth (and this much more) are left to show.
constexpr uint32_t kPrefetchMarginMs = 1000;

} // namespace

uint32_t VideoDecoder::Core::PaceTime(uint32_t timestamp, Pass &pass, bool &resync)
{
    const uint32_t rate = scanRate.load(std::memory_order_relaxed);
    if (rate != pass.scanRate) {
        // Another multiple: the clock counts from this picture.
        pass.scanRate = rate;
        pass.scanOrigin = timestamp;
        resync = true;
    }
    if (rate <= 1)
        return timestamp;
    return uint32_t(timestamp - pass.scanOrigin) / rate;
}

// --- exact seeks --------------------------------------------------------------------------

void VideoDecoder::Core::TakeTarget(const Taken &taken)
{
    ExactSeek &e = review.exact;
    e = {};
    SeekTarget t;
    {
        std::lock_guard guard(inboxLock);
        if (targetSerial != taken.serial || !target.Exact())
            return;
        t = target;
        review.source = reviewSource;
    }
    review.origin = review.source ? review.source->Origin() : 0;
    e.active = true;
    e.serial = taken.serial;
    e.target = t;
    // As a review decoding, from a deinterlacer without history (see review_fill.cpp).
    {
        std::lock_guard guard(pictureLock);
        presented.Keep();
        deinterlacer.Release();
    }
    // Decoding begins at a key frame: pictures before its time have no reference.
    if (taken.node) {
        const format::FrameDescriptor d = taken.node->Descriptor();
        if (d.keyFlag != 0) {
            e.keySeen = true;
            e.key = review.Elapsed(d.timestamp);
        }
    }
}

bool VideoDecoder::Core::ExactSeekStep(uint32_t timestamp, Taken &taken, Pass &pass)
{
    ExactSeek &e = review.exact;
    if (!e.active || taken.serial != e.serial)
        return false;
    const uint32_t at = review.Elapsed(timestamp);
    if (at <= review.Elapsed(e.target.timestamp)) {
        taken.divert = e.target.mode == SeekTarget::Mode::kAt ? Taken::Divert::kStore : Taken::Divert::kDrop;
        return true;
    }
    // The first picture after the target: the one stored last was the last at or before.
    e.active = false;
    if (e.target.mode != SeekTarget::Mode::kAt)
        return false; // shown at once as the seek's picture
    // None at or before the target came out of this key frame (the B-picture a packed key
    // frame carries needs the group before), or not the one forward play shows (among the
    // first deinterlaced frames): once more from the key frame before.
    if (!e.heldExact && SeekAgain()) {
        taken.divert = Taken::Divert::kDrop;
        return true;
    }
    if (e.held) {
        PresentHeld(taken, pass);
        return false; // paced from the one shown
    }
    return false; // the earliest picture there is
}

bool VideoDecoder::Core::SeekAgain()
{
    const ExactSeek &e = review.exact;
    if (e.target.again || !e.keySeen || e.key == 0 || !review.source)
        return false;
    SeekTarget again = e.target;
    again.again = true;
    return review.source->Seek(again, e.key - 1);
}

void VideoDecoder::Core::StoreSeekPicture(const PictureView &picture, PictureSource source)
{
    ExactSeek &e = review.exact;
    const uint32_t at = review.Elapsed(picture.timestamp);
    if (!e.keySeen || at < e.key)
        return; // a leading picture of an open group: no reference to decode it from
    const bool exact = source != PictureSource::kDeinterlacer || e.target.fromFirstKey ||
                       e.pictures >= kDeinterlacerHistory;
    ++e.pictures;
    if (review.cache.Store(at, picture, exact, e.held, {at, false})) {
        e.held = at;
        e.heldExact = exact;
    }
}

void VideoDecoder::Core::ExactSeekEnd(Taken &taken, Pass &pass)
{
    ExactSeek &e = review.exact;
    if (!e.active || taken.serial != e.serial || !Wanted(taken.serial))
        return;
    e.active = false;
    if (e.target.mode != SeekTarget::Mode::kAt || (!e.heldExact && SeekAgain()))
        return;
    if (!e.held)
        return;
    PresentHeld(taken, pass);
    HoldAtEnd(taken, pass);
}

void VideoDecoder::Core::HoldAtEnd(const Taken &taken, Pass &pass)
{
    // Forward play reaches the end only once its last picture's turn is over: a pause
    // holds it there, a single step takes it with the next step. So a paused exact seek
    // to the last picture does not end the file, and a review may start from it.
    while (Wanted(taken.serial)) {
        const platform::WakeUp::Ticket ticket = wake.Prepare();
        if (!Wanted(taken.serial))
            return;
        if (requested.load()) {
            ServiceRequests();
            continue;
        }
        if (reviewAsked) {
            // The review ends with a seek of forward play (a new serial), or leaves the
            // codec where it was: the end is then reached as the play state says.
            ReviewLoop(pass);
            continue;
        }
        const int32_t state = playState;
        if (state == kSingleStep) {
            int32_t request = kStepRequest;
            if (stepRequest.compare_exchange_strong(request, 0))
                return;
        } else if (state != kPaused) {
            return;
        }
        wake.Wait(ticket);
    }
}

void VideoDecoder::Core::PresentHeld(Taken &taken, Pass &pass)
{
    const CachedPicture *p = review.cache.Find(*review.exact.held);
    if (!p)
        return;
    Taken shown;
    shown.serial = taken.serial;
    shown.callback = taken.callback;
    shown.preview = true; // the seek's picture
    SetSize(p->width, p->height);
    Present(p->View(), PictureSource::kCache, shown, pass, p->planes);
    // The pictures after it are paced from it, as after any picture shown.
    taken.preview = taken.stepping = false;
    taken.shown = true;
    taken.shownTime = p->timestamp;
    bool anchor = true;
    const uint32_t paceTime = PaceTime(p->timestamp, pass, anchor);
    anchor = true;
    StepClock(pass, paceTime, platform::Milliseconds(), playState, false, anchor);
    pass.frameResync = pass.resyncNext = false;
    clockResync = false;
}

// --- the review loop -----------------------------------------------------------------------

bool VideoDecoder::Core::StillReviewing(uint32_t reviewSerial) const
{
    return run.load(std::memory_order_relaxed) && !halted.load(std::memory_order_relaxed) &&
           serial.load(std::memory_order_acquire) == reviewSerial;
}

ReviewCache::Focus VideoDecoder::Core::Focus(bool backward) const { return {review.shownAt, backward}; }

bool VideoDecoder::Core::EnterReview(uint32_t reviewSerial)
{
    {
        std::lock_guard guard(inboxLock);
        review.source = reviewSource;
        if (!review.source || !review.shown) {
            // Nothing to step from, or no recording to decode: the requests go.
            reviewRequests = {};
            reviewAsked = false;
            return false;
        }
    }
    review.origin = review.source->Origin();
    review.serial = reviewSerial;
    {
        // The picture shown stays whole while others are decoded.
        std::lock_guard guard(pictureLock);
        presented.Keep();
    }
    // The codec stands where forward play left it.
    review.fill.active = review.fill.usable = false;
    reviewing = true;
    return true;
}

void VideoDecoder::Core::ReviewLoop(Pass &pass)
{
    const uint32_t reviewSerial = serial.load(std::memory_order_acquire);
    if (!EnterReview(reviewSerial))
        return;
    while (StillReviewing(reviewSerial)) {
        const platform::WakeUp::Ticket ticket = wake.Prepare();
        if (!StillReviewing(reviewSerial))
            break;
        if (requested.load()) {
            ServiceRequests();
            continue;
        }
        int32_t steps;
        bool backward;
        {
            std::lock_guard guard(inboxLock);
            steps = std::exchange(reviewRequests.stepsBack, 0);
            backward = reviewRequests.backward;
            reviewAsked = backward;
        }
        if (steps > 0) {
            while (steps-- > 0 && StepBack(pass)) {
            }
            continue;
        }
        const int32_t state = playState;
        if (state == kSingleStep) {
            int32_t request = kStepRequest;
            if (stepRequest.compare_exchange_strong(request, 0)) {
                StepForward(pass);
                continue;
            }
        } else if (state >= kSlowest && state <= kFastest) {
            if (!backward) {
                LeaveReview(pass);
                break;
            }
            PlayBackward(ticket, state, pass);
            continue;
        }
        wake.Wait(ticket);
    }
    EndFill();
    reviewing = false;
}

void VideoDecoder::Core::LeaveReview(Pass &pass)
{
    EndFill();
    const SeekTarget after{SeekTarget::Mode::kAfter, review.origin + review.shownAt};
    if (review.source && review.source->Seek(after))
        return; // forward play from a new serial
    // Forward play goes on where it was, with the codec as the review left it: from the
    // next key frame.
    pass.waitKey = true;
    synced = false;
}

bool VideoDecoder::Core::PresentCached(uint32_t at, Pass &pass)
{
    const CachedPicture *p = review.cache.Find(at);
    if (!p)
        return false;
    Taken t;
    t.serial = review.serial;
    {
        std::lock_guard guard(inboxLock);
        t.callback = callback;
    }
    SetSize(p->width, p->height);
    const std::shared_ptr<uint8_t[]> planes = p->planes;
    Present(p->View(), PictureSource::kCache, t, pass, planes);
    return review.shown && review.shownAt == at;
}

bool VideoDecoder::Core::StepBack(Pass &pass)
{
    review.movingBack = true;
    const uint32_t from = review.shownAt;
    if (!EnsureBefore(from, pass))
        return false;
    const std::optional<uint32_t> before = review.cache.Before(from);
    return before && PresentCached(*before, pass);
}

bool VideoDecoder::Core::StepForward(Pass &pass)
{
    review.movingBack = false;
    const uint32_t from = review.shownAt;
    if (!EnsureAfter(from, pass))
        return false;
    const std::optional<uint32_t> after = review.cache.After(from);
    return after && PresentCached(*after, pass);
}

void VideoDecoder::Core::PlayBackward(platform::WakeUp::Ticket ticket, int32_t state, Pass &pass)
{
    review.movingBack = true;
    const uint32_t at = review.shownAt;
    const std::optional<uint32_t> next = review.cache.Before(at);
    if (!next) {
        // Behind: the picture before is decoded now, and shown as soon as it is there.
        if (!EnsureBefore(at, pass) && StillReviewing(review.serial)) {
            // The recording's first picture: backward play ends on it, paused.
            playState = kPaused;
            std::lock_guard guard(inboxLock);
            reviewRequests.backward = false;
            reviewAsked = reviewRequests.Any();
        }
        review.clockState = 0;
        return;
    }
    const uint32_t now = platform::Milliseconds();
    const CachedPicture *shown = review.cache.Find(at);
    const CachedPicture *p = review.cache.Find(*next);
    uint32_t deadline;
    if (state == kNormal) {
        // The pictures' own intervals, on reversed times, from the picture shown when
        // backward play began, came back to normal speed or caught up.
        if (review.clockState != kNormal || review.clockResync || !shown) {
            bool anchor = true;
            review.clock.Step(0u - (shown ? shown->timestamp : p->timestamp), now, kNormal, false, anchor);
            review.clockResync = false;
        }
        bool jump = false;
        deadline = now + review.clock.Step(0u - p->timestamp, now, kNormal, false, jump);
        if (jump) {
            // Far behind, or a gap in the recording: shown now, the clock anchored anew.
            review.clockResync = true;
            deadline = now;
        }
    } else {
        deadline = (review.clockState == state ? review.lastPresent : now) + FixedWaitMs(state);
    }
    review.clockState = state;
    if (!platform::Reached(now, deadline)) {
        // Time to spare: the group before the pictures held is decoded meanwhile, a
        // frame at a time while a frame's decoding fits before this picture's time, once
        // less than a decoding's worth of pictures is left.
        const uint32_t spare = uint32_t(platform::DifferenceMs(deadline, now));
        const uint32_t runStart = review.cache.RunStart(at);
        ReviewFill &f = review.fill;
        const bool going = f.active && f.until == runStart;
        const bool wanted = going || (!review.cache.Before(runStart) &&
                                      at - runStart <= review.fillSpan + kPrefetchMarginMs);
        if (wanted && spare > review.stepCost + 1) {
            if (going) {
                FillStep(pass);
                return;
            }
            if (const std::optional<ReviewSource::Key> key = KeyForBefore(runStart);
                key && BeginFill(*key, runStart)) {
                FillStep(pass);
                return;
            }
        }
        wake.Wait(ticket, spare);
        return;
    }
    if (PresentCached(*next, pass))
        review.lastPresent = now;
}

} // namespace qelvano::engine
