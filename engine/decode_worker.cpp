// The decode worker: takes the frames the play state lets through, decodes them, waits
// for each picture's time and presents it. Every wait is on the worker's one wake-up, so
// that a stop, a seek, a change of play state and a display request end it at once.
#include <mutex>
#include <utility>

#include "engine/decoder_core.h"
#include "format/stream_header.h"
#include "platform/callback_scope.h"
#include "platform/clock.h"
#include "platform/unwind.h"

namespace qelvano::engine {

void VideoDecoder::Core::Worker()
{
    try {
        Loop();
    } catch (...) {
        if (platform::UnwindingThread()) {
            // The host ended this thread inside its callback: the worker leaves as if
            // stopped, and the unwind goes on.
            std::lock_guard guard(inboxLock);
            run = false;
            DiscardUnwantedLocked();
            throw;
        }
        // A failure no codec step caught (a host callback that threw): the worker ends
        // as if stopped; the process goes on.
    }
    {
        std::lock_guard guard(inboxLock);
        run = false;
        DiscardUnwantedLocked();
        requests = {};
        requested = false;
    }
    if (releaseOnExit.exchange(false)) {
        ReleaseCodec();
        display.Release();
    }
}

void VideoDecoder::Core::Loop()
{
    Pass pass;
    while (run) {
        Taken taken = TakeFrame(pass);
        if (taken.review) {
            ReviewLoop(pass);
            continue;
        }
        if (!taken.node && !taken.end)
            break;
        const uint64_t presentedBefore = pass.presented;
        HandleFrame(taken, pass);
        // A step that showed nothing yet (the codec holds the picture back) goes on with
        // the next frame.
        if (taken.stepping)
            pass.stepOwed = pass.presented == presentedBefore;
        taken.node.reset();
        FramesFinished(1);
    }
}

VideoDecoder::Core::Taken VideoDecoder::Core::TakeFrame(Pass &pass)
{
    for (;;) {
        const platform::WakeUp::Ticket ticket = wake.Prepare();
        bool service = false;
        std::unique_ptr<CodecChange> change;
        {
            std::lock_guard guard(inboxLock);
            wantsFrame = false;
            if (!run)
                return {};
            DiscardUnwantedLocked();
            service = requests.Any();
            if (!service && !frames.empty() && frames.front().change) {
                // A codec change comes in its turn, whatever the play state.
                change = std::move(frames.front().change);
                frames.pop_front();
            } else if (!service) {
                if (pass.generation != generation.load()) {
                    // Started again, or a new codec: decoding resumes at a key frame.
                    const uint64_t g = generation.load();
                    pass = Pass{};
                    pass.generation = g;
                }
                // Steps back and backward play begin once a seek's picture is there.
                if (reviewAsked && !previewPending && !halted) {
                    Taken t;
                    t.review = true;
                    return t;
                }
                const int32_t state = playState;
                const bool preview = previewPending;
                bool stepping = false;
                bool open = preview || (state != kPaused && state != kSingleStep);
                if (!open && state == kSingleStep) {
                    // A step that showed nothing yet takes the next frame as it comes.
                    int32_t request = kStepRequest;
                    stepping = pass.stepOwed ||
                               (!frames.empty() && stepRequest.compare_exchange_strong(request, 0));
                    open = stepping;
                }
                if (open && !frames.empty() && !halted) {
                    Taken t;
                    t.node = std::move(frames.front().node);
                    t.serial = frames.front().serial;
                    t.end = frames.front().end;
                    frames.pop_front();
                    t.callback = callback;
                    t.stepping = stepping;
                    t.preview = preview;
                    FramesTaken(1);
                    return t;
                }
                // Only a post can help when the state lets frames through.
                wantsFrame = open;
            }
        }
        if (change) {
            InstallCodec(*change, pass);
            continue;
        }
        if (service) {
            ServiceRequests();
            continue;
        }
        wake.Wait(ticket);
    }
}

void VideoDecoder::Core::InstallCodec(CodecChange &change, Pass &pass)
{
    {
        std::lock_guard guard(pictureLock);
        videoCodec = change.codec;
        xvid = std::move(change.xvid);
        h264 = std::move(change.h264);
        deinterlacer.Release();
        presented.Drop();
        width = change.width;
        height = change.height;
    }
    const bool known = change.codec == format::kVideoDivx || change.codec == format::kVideoH264;
    synced = false;
    ready = known;
    tornDown = false;
    surfaceMode = change.surfaceMode;
    // Decoding goes on from a key frame with the new instance.
    pass = Pass{};
    pass.generation = generation.load();
    if (known && display.Init(change.window, change.width, change.height, change.surfaceMode) == 0)
        window = change.window;
}

void VideoDecoder::Core::ServiceRequests()
{
    DisplayRequests r;
    {
        std::lock_guard guard(inboxLock);
        r = std::exchange(requests, DisplayRequests{});
        requested = false;
    }
    if (r.window)
        display.SetWindow(r.windowValue);
    for (int i = 0; i < display::DisplaySurface::kRegions; ++i)
        if (r.regions & (1u << i)) {
            const DisplayRequests::Region &g = r.region[i];
            display.SetDisplayRect(i, g.hasSource ? &g.source : nullptr, g.window, g.enabled);
        }
    if (r.refresh)
        display.Refresh();
    if (r.trimCache)
        review.cache.Trim({review.shownAt, review.movingBack});
}

void VideoDecoder::Core::HandleFrame(Taken &taken, Pass &pass)
{
    if (!pass.codecSerialSet || taken.serial != pass.codecSerial) {
        // A seek, or decoding from a new start: what the codec held back belongs to
        // another place in the stream.
        DiscardHeld();
        pass.codecSerialSet = true;
        pass.codecSerial = taken.serial;
        pass.stepOwed = false;
        TakeTarget(taken);
    }
    if (taken.end) {
        if (window || taken.callback.function) {
            Drain(taken, pass);
            ExactSeekEnd(taken, pass);
        }
        // A seek that found nothing to show: what waited for its picture goes on.
        if (taken.preview && Wanted(taken.serial)) {
            std::lock_guard guard(inboxLock);
            if (serial.load(std::memory_order_relaxed) == taken.serial)
                previewPending = false;
        }
        return;
    }
    const format::FrameNode &node = *taken.node;
    if (!window && !taken.callback.function) {
        pass.waitKey = true;
        return;
    }
    const format::FrameDescriptor d = node.Descriptor();
    // Resume only from a key frame.
    if (!((!pass.waitKey && synced) || d.keyFlag))
        return;
    // A break in the picture numbering: re-anchor the clock, wait for a key frame.
    if (d.sequence != pass.prevSeq + 1 && d.sequence != 0) {
        clockResync = true;
        pass.waitKey = true;
        return;
    }
    FollowEmbeddedHeader(node);
    pass.frameResync = pass.frameResync || (node.flags & format::kFrameResync) != 0;
    if (videoCodec == format::kVideoDivx)
        DecodeMpeg4(taken, pass);
    else
        DecodeH264(taken, pass);
    pass.prevSeq = d.sequence;
}

void VideoDecoder::Core::FollowEmbeddedHeader(const format::FrameNode &node)
{
    const std::span<const uint8_t> header = node.EmbeddedHeader();
    if (header.empty())
        return;
    const format::StreamHeader h = format::ParseStreamHeader(header);
    const int32_t w = int16_t(h.width);
    const int32_t hh = int16_t(h.height);
    if (w == width && hh == height)
        return;
    // A new size needs a new codec instance; without one the old size stays, and so does
    // the display.
    bool made;
    {
        std::lock_guard guard(pictureLock);
        const int32_t oldWidth = width, oldHeight = height;
        width = w;
        height = hh;
        made = Recreate() == 0;
        if (!made) {
            width = oldWidth;
            height = oldHeight;
        }
    }
    if (made)
        display.Resize(w, hh);
}

uint32_t VideoDecoder::Core::StepClock(Pass &pass, uint32_t timestamp, uint32_t now, int32_t state,
                                       bool frameResync, bool &resync)
{
    const uint32_t anchorings = pass.clock.Anchorings();
    const uint32_t wait = pass.clock.Step(timestamp, now, state, frameResync, resync);
    if (pass.clock.Anchorings() != anchorings && anchorListener)
        anchorListener(pass.clock.ClockBase(), pass.clock.TimestampBase());
    return wait;
}

bool VideoDecoder::Core::Pace(uint32_t timestamp, Taken &taken, Pass &pass)
{
    if (!Wanted(taken.serial))
        return false;
    taken.divert = Taken::Divert::kShow;
    // A review decoding stores its pictures at once; an exact seek stores or drops the
    // ones before its target.
    if (taken.fill || ExactSeekStep(timestamp, taken, pass))
        return true;
    // Without a pre-buffer nothing is paced; a picture still waits for the play state
    // when a step or a seek's picture came before it in the same frame.
    const bool paced = bufferFrames > 0;
    bool afterShown = false;
    if (taken.stepping || taken.preview) {
        // A step, or a seek's first picture, shows the next picture: the pictures of
        // its time (an H.264 frame may hold several). A later one of the same frame (a
        // packed reference and B-frame, a held-back picture at the end) has its own.
        if (!taken.shown || timestamp == taken.shownTime)
            return true;
        taken.stepping = taken.preview = false;
        afterShown = true;
    }
    // A step back or backward play takes the worker from forward play: this picture
    // is not shown.
    if (reviewAsked)
        return false;
    if (!paced && !afterShown)
        return true;
    const uint32_t start = platform::Milliseconds();
    int32_t state = playState;
    uint32_t deadline = start;
    uint32_t paceTime = timestamp;
    if (paced) {
        bool resync = clockResync.exchange(false) || std::exchange(pass.resyncNext, false);
        paceTime = PaceTime(timestamp, pass, resync);
        // The picture after a frame marked for resync re-anchors the clock, also when
        // that frame's own picture comes out later.
        const bool frameResync = std::exchange(pass.frameResync, false);
        deadline += StepClock(pass, paceTime, start, state, frameResync, resync);
        pass.resyncNext = resync; // the stream jumped: the next picture re-anchors
    }
    for (;;) {
        const platform::WakeUp::Ticket ticket = wake.Prepare();
        if (!Wanted(taken.serial))
            return false;
        if (requested.load()) {
            ServiceRequests();
            continue;
        }
        if (reviewAsked)
            return false;
        const int32_t now = int32_t(platform::Milliseconds());
        const int32_t current = playState;
        if (current == kPaused) {
            // Held until the pause ends (its end re-anchors the clock).
            wake.Wait(ticket);
            continue;
        }
        if (current == kSingleStep) {
            // The next step presents this picture.
            int32_t request = kStepRequest;
            if (stepRequest.compare_exchange_strong(request, 0)) {
                taken.stepping = true; // the rest of the frame's pictures go with this step
                taken.shown = false;
                return true;
            }
            wake.Wait(ticket);
            continue;
        }
        if (!paced)
            return true;
        if (clockResync.exchange(false)) {
            // Asked to re-anchor (a resumed pause, a return to normal speed): now.
            bool again = true;
            StepClock(pass, paceTime, uint32_t(now), current, false, again);
            return true;
        }
        if (current != state) {
            // Another speed: its wait, counted from when this one began.
            state = current;
            if (state != kNormal) {
                deadline = start + FixedWaitMs(state);
            } else {
                bool none = false;
                deadline = uint32_t(now) + StepClock(pass, paceTime, uint32_t(now), state, false, none);
            }
        }
        if (platform::Reached(uint32_t(now), deadline))
            return true;
        wake.Wait(ticket, uint32_t(platform::DifferenceMs(deadline, uint32_t(now))));
    }
}

void VideoDecoder::Core::Present(const PictureView &picture, PictureSource source, Taken &taken,
                                 Pass &pass, std::shared_ptr<const void> keep)
{
    if (!Wanted(taken.serial))
        return;
    if (taken.fill) {
        StoreFillPicture(picture, source);
        return;
    }
    if (taken.divert != Taken::Divert::kShow) {
        if (taken.divert == Taken::Divert::kStore)
            StoreSeekPicture(picture, source);
        return;
    }
    // Forward play lets the decoded pictures of a review go.
    if (source != PictureSource::kCache && review.cache.Count() > 0) {
        const int32_t state = playState;
        if (state >= kSlowest && state <= kFastest)
            review.cache.Clear();
    }
    {
        std::lock_guard guard(pictureLock);
        presented.Set(picture, source, std::move(keep));
    }
    review.shown = true;
    review.shownAt = review.Elapsed(picture.timestamp);
    presentedTime.store(kPresentedSet | uint64_t(taken.serial & 0x7FFFFFFF) << 32 |
                            picture.timestamp,
                        std::memory_order_release);
    ++pass.presented;
    pass.stepOwed = false;
    if (taken.stepping || taken.preview) {
        taken.shown = true;
        taken.shownTime = picture.timestamp;
    }
    if (taken.preview) {
        std::lock_guard guard(inboxLock);
        if (serial.load(std::memory_order_relaxed) == taken.serial)
            previewPending = false;
    }
    if (const DecodeCallback &cb = taken.callback; cb.function) {
        QELVANO_VideoFrameInfo info{picture.timestamp, picture.y, picture.u, picture.v,
                                    picture.yStride, picture.uvStride, picture.width, picture.height};
        CallbackScope scope(cb.port);
        cb.function(cb.port, QELVANO_FRAME_VIDEO, &info, cb.user);
    }
    // A callback that stopped its port, or a seek meanwhile: nothing more is drawn. Without
    // a window there is nothing to draw into.
    if (window && Wanted(taken.serial))
        display.Show(picture.y, picture.u, picture.v, picture.yStride, picture.uvStride);
}

void VideoDecoder::Core::SetSize(int32_t w, int32_t h)
{
    if (w == width && h == height)
        return;
    width = w;
    height = h;
    display.Resize(w, h);
}

} // namespace qelvano::engine
