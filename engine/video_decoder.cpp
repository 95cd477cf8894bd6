// The decoder's operations and the life of its worker thread.
#include "engine/video_decoder.h"

#include <mutex>
#include <new>
#include <utility>

#include "engine/decoder_core.h"
#include "engine/picture_capture.h"
#include "format/stream_header.h"

namespace qelvano::engine {

namespace {

constexpr size_t kWorkerStackSize = 10240;

bool Decodable(uint32_t codec) { return codec == format::kVideoDivx || codec == format::kVideoH264; }

} // namespace

// --- the operations ---------------------------------------------------------------------

VideoDecoder::VideoDecoder() : core_(std::make_shared<Core>()) {}

// The teardown is skipped once the core is marked torn down. Init and Start clear that mark, so a
// decoder put to use again is torn down again here.
VideoDecoder::~VideoDecoder()
{
    if (!core_->tornDown)
        Teardown();
}

void VideoDecoder::SetSignals(std::shared_ptr<EngineSignals> signals)
{
    core_->signals = std::move(signals);
}

// Refused on the worker's own thread, since it may join the worker and a thread cannot join
// itself. The codec is made into locals first: if that fails, the codec, size and picture in place
// stay as they were. A display failure comes after the swap and tears the whole decoder down.
int VideoDecoder::Init(platform::WindowHandle window, int32_t surfaceMode, uint32_t videoCodec,
                       int32_t width, int32_t height)
{
    Core &c = *core_;
    if (c.OnWorker())
        return -1;
    std::lock_guard guard(c.control);
    if (c.thread && c.selfStopped)
        c.JoinLocked(); // told to stop from its own callback: it ends once that returns
    std::unique_ptr<XvidDecoder> xvid;
    std::unique_ptr<H264Instance> h264;
    if (!c.MakeCodec(videoCodec, width, height, xvid, h264))
        return -1;
    {
        // CapPic holds this same lock while it takes its picture, so no capture runs halfway
        // through the exchange of codec, picture and size.
        std::lock_guard picture(c.pictureLock);
        c.videoCodec = videoCodec;
        c.xvid = std::move(xvid);
        c.h264 = std::move(h264);
        c.deinterlacer.Release();
        c.presented.Drop();
        c.width = width;
        c.height = height;
    }
    c.ready = true;
    c.tornDown = false;
    c.synced = false;
    c.surfaceMode = surfaceMode;
    ++c.generation;
    if (c.display.Init(window, width, height, surfaceMode) != 0) {
        // The Locked form, because control is already held here.
        c.TeardownLocked();
        return -1;
    }
    c.window = window;
    return 0;
}

// The codec is made on the caller's thread, so a failure is answered with -1 before anything is
// queued or replaced.
int VideoDecoder::ChangeCodec(platform::WindowHandle window, int32_t surfaceMode,
                              uint32_t videoCodec, int32_t width, int32_t height)
{
    Core &c = *core_;
    if (c.OnWorker())
        return -1;
    auto change = std::make_unique<Core::CodecChange>();
    change->codec = videoCodec;
    change->width = width;
    change->height = height;
    change->window = window;
    change->surfaceMode = surfaceMode;
    // A codec that is not Decodable is no failure: the change goes through with both decoder
    // pointers null.
    if (Decodable(videoCodec) && !c.MakeCodec(videoCodec, width, height, change->xvid, change->h264))
        return -1;
    {
        std::unique_lock guard(c.inboxLock);
        // Unlike Enqueue, this raises neither pending nor inFlight, so Pending and Idle do not
        // count the change. Its place in the queue is what keeps frames of the old codec ahead of
        // it.
        if (c.run) {
            // The worker installs it after the frames posted before it.
            c.frames.push_back({nullptr, 0, std::move(change), false});
            guard.unlock();
            c.Notify();
            return 0;
        }
    }
    // No worker: installed here at once.
    Core::Pass unused;
    // The pass carries the worker's pacing between pictures. With no worker there is none to keep
    // up, so a scratch one is passed.
    c.InstallCodec(*change, unused);
    return 0;
}

// Starts a worker, or wakes a halted one. On a worker that runs and is not halted it changes
// nothing and returns 0.
int VideoDecoder::Start()
{
    Core &c = *core_;
    if (c.OnWorker())
        return c.selfStopped ? -1 : 0;
    std::lock_guard guard(c.control);
    // A worker that has ended or was told to stop must be joined before the test below, which
    // would otherwise take it for a running one.
    if (c.thread && (c.selfStopped || c.thread->Ended()))
        c.JoinLocked();
    if (c.thread) {
        // Running: decoding goes on (after the end of a file) from the next key frame.
        if (c.halted.exchange(false)) {
            // Zero lacks the kPresentedSet bit, so PresentedTime answers false until another
            // picture is presented.
            c.presentedTime.store(0, std::memory_order_release);
            c.synced = false;
            ++c.generation;
            c.Notify();
        }
        return 0;
    }
    if (!c.ready)
        return -1;
    c.synced = false;
    c.halted = false;
    c.presentedTime.store(0, std::memory_order_release);
    // Set before the thread exists, because Enqueue refuses frames while it is false. If the
    // thread cannot be created it is taken back.
    c.run = true;
    c.tornDown = false;
    ++c.generation;
    platform::ThreadOptions options;
    options.stackSize = kWorkerStackSize;
    // Suspended until Resume below, so that workerId is stored before the worker runs its first
    // instruction.
    options.suspended = true;
    // The worker holds the core, so that a decoder destroyed from inside its own
    // callback stays whole until the worker has left.
    c.thread = platform::Thread::Create([core = core_] { core->Worker(); }, options);
    if (!c.thread) {
        c.run = false;
        c.TeardownLocked();
        return -1;
    }
    c.workerId = c.thread->Id();
    c.thread->Resume();
    return 0;
}

// Leaves the thread alive: run stays true, but Enqueue refuses frames until Start or Resume clears
// halted. Flag and discard share one hold of the inbox lock, so no frame can slip in between them.
void VideoDecoder::Halt()
{
    Core &c = *core_;
    {
        std::lock_guard guard(c.inboxLock);
        c.halted = true;
        c.synced = false;
        c.DiscardUnwantedLocked();
    }
    c.Notify();
}

void VideoDecoder::Stop()
{
    Core &c = *core_;
    // The worker cannot join itself. It is only told to stop, and selfStopped makes the next Start
    // or Init do the join.
    if (c.OnWorker()) {
        c.selfStopped = true;
        c.synced = false;
        c.TellStop();
        return;
    }
    std::lock_guard guard(c.control);
    c.JoinLocked();
}

void VideoDecoder::Teardown()
{
    Core &c = *core_;
    if (c.OnWorker()) {
        c.window = 0;
        // Cleared at once, so that a Start without a new Init returns -1. The release itself is
        // left to the worker through releaseOnExit.
        c.ready = false;
        c.releaseOnExit = true;
        c.selfStopped = true;
        c.synced = false;
        c.TellStop();
        return;
    }
    std::lock_guard guard(c.control);
    c.TeardownLocked();
}

// Must come before the frames of the new serial are posted, as Enqueue refuses any serial but the
// current one. It also ends a running review, whose loop checks the serial.
void VideoDecoder::SetSerial(uint32_t serial, bool preview, SeekTarget target)
{
    Core &c = *core_;
    {
        std::lock_guard guard(c.inboxLock);
        c.serial.store(serial, std::memory_order_release);
        c.presentedTime.store(0, std::memory_order_release);
        c.previewPending = preview;
        // Kept beside the target so that TakeTarget can match them under this lock: a target set
        // for serial 7 is not applied to a frame of serial 6.
        c.targetSerial = serial;
        c.target = target;
        c.DiscardUnwantedLocked();
    }
    c.Notify();
}

bool VideoDecoder::Post(format::FrameNodePtr node, uint32_t serial)
{
    // A queue entry without a node stands for a codec change or an end, so a null frame must not
    // get in.
    if (!node)
        return false;
    return core_->Enqueue({std::move(node), serial, nullptr, false});
}

// The end travels in the same queue as the frames, and so comes after those posted before it.
bool VideoDecoder::PostEnd(uint32_t serial)
{
    return core_->Enqueue({nullptr, serial, nullptr, true});
}

bool VideoDecoder::Core::Enqueue(Posted posted)
{
    bool wake;
    {
        std::lock_guard guard(inboxLock);
        // The relaxed load is enough, since SetSerial stores the serial under this same lock.
        if (!run || halted || posted.serial != serial.load(std::memory_order_relaxed))
            return false;
        try {
            frames.push_back(std::move(posted));
        } catch (const std::bad_alloc &) {
            return false;
        }
        // Counted only after the push has succeeded, so a frame refused for lack of memory leaves
        // no trace in Pending or Idle.
        pending.fetch_add(1, std::memory_order_acq_rel);
        inFlight.fetch_add(1, std::memory_order_acq_rel);
        wake = wantsFrame;
    }
    // Notified outside the lock, so the woken worker does not run straight into it, and only if it
    // was waiting for a frame.
    if (wake)
        Notify();
    return true;
}

namespace {

// Hands display work to the worker while it runs; false when it does not run (the
// caller then does the work itself).
template <class Change>
bool Request(VideoDecoder::Core &c, Change &&change)
{
    {
        std::lock_guard guard(c.inboxLock);
        // Also false on the worker itself, which then does the display work directly instead of
        // queueing it for itself.
        if (!c.run || c.OnWorker())
            return false;
        change(c.requests);
        c.requested = true;
    }
    c.Notify();
    return true;
}

} // namespace

int VideoDecoder::SetWindow(platform::WindowHandle window)
{
    Core &c = *core_;
    c.window = window;
    if (!Request(c, [&](DisplayRequests &r) {
            r.window = true;
            r.windowValue = window;
        }))
        c.display.SetWindow(window);
    return 1;
}

// When the work is handed over, 0 means it was asked for, not that it has been done.
int VideoDecoder::Refresh()
{
    Core &c = *core_;
    if (Request(c, [](DisplayRequests &r) { r.refresh = true; }))
        return 0;
    return c.display.Refresh();
}

int VideoDecoder::SetDisplayRect(int32_t region, const QELVANO_RECT *source,
                                 platform::WindowHandle window, int32_t enabled)
{
    Core &c = *core_;
    // This range also guards the shift and the array index below.
    if (region < 0 || region >= display::DisplaySurface::kRegions)
        return 0;
    platform::Rect rect;
    if (source)
        rect = {source->left, source->top, source->right, source->bottom};
    if (Request(c, [&](DisplayRequests &r) {
            // One bit per region (region 0 sets 1), so requests for different regions add up until
            // the worker serves them, while a second one for the same region replaces the first.
            // The rectangle is copied, so the caller's need not outlive the call.
            r.regions |= 1u << region;
            r.region[region] = {source != nullptr, rect, window, enabled};
        }))
        return 1;
    return c.display.SetDisplayRect(region, source ? &rect : nullptr, window, enabled);
}

int VideoDecoder::GetVideoSize(int32_t *width, int32_t *height) const
{
    if (width)
        *width = core_->width;
    if (height)
        *height = core_->height;
    return 0;
}

int VideoDecoder::CapPic(const char *path)
{
    Core &c = *core_;
    if (!path || !*path || !CapturePathUsable(path))
        return 0;
    std::vector<uint8_t> file;
    {
        // The worker holds the lock only for codec calls: this waits at most one of them.
        std::lock_guard guard(c.pictureLock);
        CapturedPlanes planes;
        if (!c.CaptureSource(planes))
            return 0;
        file = EncodeBmp(planes);
    }
    if (file.empty())
        return 0;
    // Written after the picture lock is let go, so a slow disk does not hold up the worker's
    // decoding.
    return WriteFileReplacing(path, file) ? 1 : 0;
}

void VideoDecoder::SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t port, int32_t user)
{
    std::lock_guard guard(core_->inboxLock);
    // Replaced as a whole under the lock the worker copies it under, so a new function is not
    // paired with an old port or user value.
    core_->callback = {callback, port, user};
}

int32_t VideoDecoder::PlayState() const { return core_->playState; }

void VideoDecoder::SetPlayState(int32_t state)
{
    core_->playState = state;
    core_->Notify();
}

int32_t VideoDecoder::StepRequest() const { return core_->stepRequest; }

void VideoDecoder::SetStepRequest(int32_t request)
{
    // The worker takes a request by exchanging it for 0, so one request gives one step.
    core_->stepRequest = request;
    core_->Notify();
}

bool VideoDecoder::ClockResync() const { return core_->clockResync; }

void VideoDecoder::ResyncClock()
{
    core_->clockResync = true;
    core_->Notify();
}

void VideoDecoder::SetAnchorListener(AnchorListener listener) { core_->anchorListener = std::move(listener); }

void VideoDecoder::SetBufferFrames(int32_t frames)
{
    core_->bufferFrames = frames;
    core_->Notify();
}

void VideoDecoder::SetReviewSource(std::shared_ptr<ReviewSource> source)
{
    // The worker takes its own copy when a review or an exact seek begins; a new source counts
    // from the next of these.
    std::lock_guard guard(core_->inboxLock);
    core_->reviewSource = std::move(source);
}

void VideoDecoder::StepBack()
{
    Core &c = *core_;
    {
        std::lock_guard guard(c.inboxLock);
        // Steps add up: three calls before the worker looks are taken together as three. If one
        // finds no earlier picture, those left of the three are dropped.
        ++c.reviewRequests.stepsBack;
        c.reviewAsked = true;
    }
    c.Notify();
}

void VideoDecoder::SetBackward(bool on)
{
    Core &c = *core_;
    {
        std::lock_guard guard(c.inboxLock);
        if (c.reviewRequests.backward == on)
            return;
        c.reviewRequests.backward = on;
        // Steps still waiting keep the review asked for: with two left, switching backward play
        // off leaves reviewAsked true.
        c.reviewAsked = c.reviewRequests.Any();
    }
    c.Notify();
}

bool VideoDecoder::Backward() const
{
    std::lock_guard guard(core_->inboxLock);
    return core_->reviewRequests.backward;
}

void VideoDecoder::SetReviewBudget(uint64_t bytes)
{
    Core &c = *core_;
    c.review.cache.SetBudget(bytes);
    // The worker lets go of what no longer fits (without one the next store does).
    if (!Request(c, [](DisplayRequests &r) { r.trimCache = true; }) && c.OnWorker())
        c.review.cache.Trim({c.review.shownAt, c.review.movingBack});
}

uint64_t VideoDecoder::ReviewBudget() const { return core_->review.cache.Budget(); }
uint64_t VideoDecoder::ReviewCacheUsed() const { return core_->review.cache.Used(); }

void VideoDecoder::SetScanRate(uint32_t multiple)
{
    // PaceTime notices the change at the next picture and counts from it. At a multiple of 4, a
    // picture 2000 after that one is paced as 500; at 0 or 1 timestamps are used as they are.
    core_->scanRate = multiple;
    core_->Notify();
}

void VideoDecoder::Resume()
{
    // Under the inbox lock, as Halt: a host may call this under the player's control
    // lock, which must never wait for the decoder control a Stop holds while it joins.
    Core &c = *core_;
    {
        std::lock_guard guard(c.inboxLock);
        // Without a worker halted is left untouched. Unlike Start, this keeps presentedTime, so
        // the last picture's time can still be read.
        if (!c.run || !c.halted.exchange(false))
            return;
        c.synced = false;
        ++c.generation;
    }
    c.Notify();
}

bool VideoDecoder::PresentedTime(uint32_t &timestamp) const
{
    const Core &c = *core_;
    const uint64_t v = c.presentedTime.load(std::memory_order_acquire);
    const uint32_t serial = c.serial.load(std::memory_order_acquire);
    // One atomic value holds the timestamp in its low 32 bits and 31 bits of the serial above
    // them, so the two always belong together. The current serial is cut to 31 bits to match:
    // 0x80000005 compares as 5. After a seek this is false until a picture of the new serial is
    // presented.
    if (!(v & Core::kPresentedSet) || uint32_t(v >> 32 & 0x7FFFFFFF) != (serial & 0x7FFFFFFF))
        return false;
    timestamp = uint32_t(v);
    return true;
}

int VideoDecoder::Pending() const { return core_->pending.load(std::memory_order_acquire); }
bool VideoDecoder::Idle() const { return core_->inFlight.load(std::memory_order_acquire) == 0; }
// False while halted, although the thread is still there.
bool VideoDecoder::Running() const { return core_->run && !core_->halted; }
bool VideoDecoder::Ready() const { return core_->ready; }
bool VideoDecoder::Synced() const { return core_->synced; }
bool VideoDecoder::OnWorkerThread() const { return core_->OnWorker(); }
display::DisplaySurface &VideoDecoder::Display() { return core_->display; }

} // namespace qelvano::engine
