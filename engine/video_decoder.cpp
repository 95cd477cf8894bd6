#include "engine/video_decoder.h"

#include <mutex>
#include <utility>

#include "engine/callback_scope.h"
#include "engine/field_deinterlacer.h"
#include "engine/h264_instance.h"
#include "engine/picture_capture.h"
#include "engine/presentation_clock.h"
#include "engine/xvid_decoder.h"
#include "format/bytes.h"
#include "format/stream_header.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/thread.h"

namespace qelvano::engine {

namespace {

constexpr uint32_t kPollMs = 10;      // paused and step waits
constexpr uint32_t kStopPollMs = 50;  // Stop's wait when the quit message cannot be posted
// Pictures one frame may yield; a library that kept returning pictures without new data
// would otherwise hold the worker for ever.
constexpr int kMaxPicturesPerFrame = 64;
constexpr size_t kWorkerStackSize = 10240;

struct Callback {
    QELVANO_DecodeCallBack function = nullptr;
    int32_t port = 0;
    int32_t user = 0;
};

// The last H.264 picture the library returned.
struct H264Picture {
    const uint8_t *y = nullptr;
    const uint8_t *u = nullptr;
    const uint8_t *v = nullptr;
    int32_t yStride = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t kind = 0;
};

} // namespace

struct VideoDecoder::Core : std::enable_shared_from_this<Core> {
    // Worker-local state, reset when a worker starts.
    struct Pass {
        bool waitKey = true;
        uint32_t prevSeq = 0;
        bool stepping = false;
        PresentationClock clock;
    };

    // Lifecycle: Init, Start, Stop and Teardown from threads other than the worker.
    platform::Mutex control;
    std::unique_ptr<platform::Thread> thread; // under control
    std::atomic<platform::ThreadId> workerId{0};
    std::atomic<bool> run{false};
    // The worker was told to stop on its own thread and has not been waited for yet.
    std::atomic<bool> selfStopped{false};
    // The worker releases codec and display on its way out (Teardown on its own thread).
    std::atomic<bool> releaseOnExit{false};
    // Wakes the worker's pacing, pause and step waits when it is told to stop.
    platform::Semaphore stopWake{0, 1};

    std::atomic<uint32_t> serial{0}; // of the frames that are still wanted
    std::atomic<int32_t> bufferFrames{10};
    AnchorListener anchorListener; // set before the worker starts
    std::atomic<int32_t> stepRequest{0};
    std::atomic<int32_t> playState{kNormal};
    std::atomic<bool> clockResync{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> synced{false};
    std::atomic<int32_t> width{0};
    std::atomic<int32_t> height{0};
    std::atomic<platform::WindowHandle> window{0};

    display::DisplaySurface display;

    // Held while a frame is decoded, paced and presented, and while capture reads the
    // picture; the codec, its planes and the deinterlace buffer change only under it.
    platform::Mutex pictureLock;
    uint32_t videoCodec = 0;
    std::unique_ptr<XvidDecoder> xvid;
    XvidDecodeResult xvidLast;
    bool xvidPicture = false;
    std::unique_ptr<H264Instance> h264;
    H264Picture h264Last;
    bool h264Picture = false;
    FieldDeinterlacer deinterlacer;
    bool deinterlacedFrame = false; // the buffer holds a whole frame

    mutable platform::Mutex pendingLock;
    int pending = 0;  // posted, not yet taken
    int inFlight = 0; // posted, not yet finished
    // Signalled when the worker takes a frame, so that a poster waiting for room wakes.
    platform::Semaphore taken{0, 1};
    // Signalled when the worker has finished a frame or ends, for a wait until drained.
    platform::Semaphore finished{0, 1};

    platform::Mutex callbackLock;
    Callback callback;

    bool OnWorker() const { return workerId.load() != 0 && workerId.load() == platform::CurrentThreadId(); }

    // --- lifecycle ---------------------------------------------------------------

    // Waits for a worker that was stopped on its own thread. Under control.
    void ReapLocked()
    {
        if (thread && (selfStopped.load() || thread->Ended())) {
            thread->Wait();
            thread.reset();
            workerId = 0;
            selfStopped = false;
        }
    }

    void TellStop()
    {
        run = false;
        stopWake.Signal();
    }

    // Under control, not on the worker. Waits for the worker to end, unless the worker
    // has meanwhile been told to stop on its own thread (a callback that stops its port
    // while this thread waits for it): then it ends on its own once its callback returns,
    // and is waited for by the next Init or Start.
    void StopLocked()
    {
        TellStop();
        if (thread) {
            bool posted = false;
            bool ended = false;
            while (!ended) {
                posted = posted || platform::PostThreadMessage(thread->Id(), platform::kQuitMessage, 0, 0);
                ended = thread->Wait(kStopPollMs);
                if (!ended && selfStopped)
                    break;
            }
            if (ended) {
                thread.reset();
                workerId = 0;
                selfStopped = false;
            }
        }
        synced = false;
    }

    // On the worker: no waiting for itself.
    void StopSelf()
    {
        TellStop();
        selfStopped = true;
        synced = false;
        platform::PostThreadMessage(platform::CurrentThreadId(), platform::kQuitMessage, 0, 0);
    }

    void ReleaseCodec()
    {
        std::lock_guard guard(pictureLock);
        xvid.reset();
        h264.reset();
        deinterlacer.Release();
        xvidPicture = h264Picture = deinterlacedFrame = false;
    }

    void TeardownLocked()
    {
        window = 0;
        StopLocked();
        ready = false;
        synced = false;
        ReleaseCodec();
        display.Release();
    }

    // Under the picture lock (or before any worker runs).
    int Recreate()
    {
        synced = false;
        if (videoCodec == format::kVideoDivx) {
            std::unique_ptr<XvidDecoder> fresh = XvidDecoder::Create();
            if (!fresh)
                return -1;
            xvid = std::move(fresh);
            xvidPicture = false;
            return 0;
        }
        std::unique_ptr<H264Instance> fresh = H264Instance::Create(width, height);
        if (!fresh)
            return -1;
        h264 = std::move(fresh);
        deinterlacer.Release();
        h264Picture = deinterlacedFrame = false;
        return 0;
    }

    // --- the worker --------------------------------------------------------------

    void WaitUnlessStopped(uint32_t ms)
    {
        if (run && ms)
            stopWake.Wait(ms);
    }

    void Worker()
    {
        try {
            Loop();
        } catch (...) {
            // A failure no codec step caught (a host callback that threw): the worker
            // ends as if stopped; the process goes on.
        }
        run = false;
        // Frames still posted are freed, not leaked; posts from now on fail.
        platform::LeftMessages left = platform::CloseMessageQueue();
        for (platform::ThreadMessage m; left.Take(m);)
            if (m.message == format::kFrameMessage) {
                format::NodeFromMessage(m.first).reset();
                std::lock_guard guard(pendingLock);
                --pending;
                --inFlight;
            }
        taken.Signal(); // a poster waiting for room sees the worker gone
        finished.Signal();
        if (releaseOnExit.exchange(false)) {
            ReleaseCodec();
            display.Release();
        }
    }

    void Loop()
    {
        Pass pass;
        while (run) {
            pass.stepping = false;
            const int32_t state = playState;
            if (state == kPaused) {
                WaitUnlessStopped(kPollMs);
                continue;
            }
            if (state == kSingleStep) {
                int32_t request = kStepRequest;
                if (!stepRequest.compare_exchange_strong(request, 0)) {
                    WaitUnlessStopped(kPollMs);
                    continue;
                }
                pass.stepping = true;
            }
            platform::ThreadMessage message;
            if (platform::GetMessage(message) != platform::GetMessageResult::message)
                break;
            if (message.message != format::kFrameMessage)
                continue;
            format::FrameNodePtr node = format::NodeFromMessage(message.first);
            {
                std::lock_guard guard(pendingLock);
                --pending;
            }
            taken.Signal();
            if (uint32_t(message.second) == serial)
                HandleFrame(*node, pass);
            node.reset();
            {
                std::lock_guard guard(pendingLock);
                --inFlight;
            }
            finished.Signal();
        }
    }

    Callback CurrentCallback()
    {
        std::lock_guard guard(callbackLock);
        return callback;
    }

    void HandleFrame(const format::FrameNode &node, Pass &pass)
    {
        const Callback cb = CurrentCallback();
        if (!window && !cb.function) {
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
        {
            std::lock_guard guard(pictureLock);
            const std::span<const uint8_t> header = node.EmbeddedHeader();
            if (!header.empty()) {
                const format::StreamHeader h = format::ParseStreamHeader(header);
                const int32_t w = int16_t(h.width);
                const int32_t hh = int16_t(h.height);
                if (w != width || hh != height) {
                    width = w;
                    height = hh;
                    Recreate();
                    display.Resize(w, hh);
                }
            }
            const std::span<const uint8_t> payload = node.VideoPayload();
            if (videoCodec == format::kVideoDivx)
                DecodeMpeg4(payload, d.timestamp, node.flags, cb, pass);
            else
                DecodeH264(payload, d.timestamp, node.flags, cb, pass);
        }
        pass.prevSeq = d.sequence;
    }

    void Pace(uint32_t timestamp, uint32_t flags, Pass &pass)
    {
        if (bufferFrames <= 0 || pass.stepping)
            return;
        bool resync = clockResync.exchange(false);
        const uint32_t anchorings = pass.clock.Anchorings();
        const uint32_t wait = pass.clock.Step(timestamp, platform::Milliseconds(), playState,
                                              (flags & format::kFrameResync) != 0, resync);
        if (pass.clock.Anchorings() != anchorings && anchorListener)
            anchorListener(pass.clock.ClockBase(), pass.clock.TimestampBase());
        if (resync)
            clockResync = true;
        WaitUnlessStopped(wait);
    }

    void Present(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t yStride,
                 int32_t uvStride, uint32_t timestamp, const Callback &cb)
    {
        // A worker told to stop (its pacing wait cut short) presents nothing more.
        if (!run)
            return;
        if (cb.function) {
            QELVANO_VideoFrameInfo info{timestamp, y, u, v, yStride, uvStride, width, height};
            CallbackScope scope(cb.port);
            cb.function(cb.port, QELVANO_FRAME_VIDEO, &info, cb.user);
        }
        if (run) // a callback that stopped its own port sees nothing more drawn
            display.Show(y, u, v, yStride, uvStride);
    }

    // One XviD call; the bytes used, or -1.
    int32_t Decode(std::span<const uint8_t> data, XvidDecodeResult &result)
    {
        try {
            result = xvid->Decode(data);
        } catch (...) {
            Recreate();
            return -1;
        }
        xvidPicture = result.consumed >= 0 && result.type > 0;
        if (result.consumed < 0)
            return -1;
        if (result.type == -1)
            synced = true;
        return result.consumed;
    }

    void DecodeMpeg4(std::span<const uint8_t> payload, uint32_t timestamp, uint32_t flags,
                     const Callback &cb, Pass &pass)
    {
        if (!xvid || payload.empty())
            return;
        XvidDecodeResult result;
        const int32_t used = Decode(payload, result);
        if (used < 0)
            return;
        pass.waitKey = false;
        Pace(timestamp, flags, pass);
        if (result.type == -1) {
            // The data began with a video object layer header: its size, then the rest.
            if (result.layerWidth != width || result.layerHeight != height) {
                width = result.layerWidth;
                height = result.layerHeight;
                display.Resize(width, height);
            }
            if (size_t(used) >= payload.size() || Decode(payload.subspan(size_t(used)), result) < 0)
                return;
        }
        if (result.type > 0) {
            // The planes hold the picture's own layer size; never read them as larger.
            if (result.layerWidth != width || result.layerHeight != height) {
                width = result.layerWidth;
                height = result.layerHeight;
                display.Resize(width, height);
            }
            synced = true;
            xvidLast = result;
            Present(result.y, result.u, result.v, result.yStride, result.yStride / 2, timestamp, cb);
        }
    }

    void DecodeH264(std::span<const uint8_t> payload, uint32_t timestamp, uint32_t flags,
                    const Callback &cb, Pass &pass)
    {
        if (!h264)
            return;
        pass.waitKey = false;
        synced = true;
        const uint8_t *data = payload.data();
        uint32_t length = uint32_t(payload.size());
        for (int picture = 0; picture < kMaxPicturesPerFrame && run; ++picture) {
            platform::H264DecOutput out;
            int32_t r;
            try {
                r = h264->Frame(data, length, out);
            } catch (...) {
                Recreate();
                return;
            }
            data = nullptr;
            length = 0;
            if (r != platform::kH264Picture)
                return;
            if (out.errorFlag) {
                // The decoder holds only the picture it returned last: the one shown
                // before may be freed now, so there is nothing left to capture.
                h264Picture = false;
                return;
            }
            Pace(timestamp, flags, pass);
            const bool field = out.pictureKind != platform::kH264Frame;
            const int32_t w = int32_t(out.width);
            const int32_t h = int32_t(out.height) * (field ? 2 : 1);
            if (w != width || h != height) {
                width = w;
                height = h;
                display.Resize(w, h);
            }
            h264Last = {out.y, out.u, out.v, int32_t(out.yStride), int32_t(out.width),
                        int32_t(out.height), out.pictureKind};
            h264Picture = true;
            if (!field) {
                Present(out.y, out.u, out.v, int32_t(out.yStride), int32_t(out.uvStride), timestamp, cb);
                continue;
            }
            // A field: into the frame buffer; the frame is whole after the bottom field.
            if (!deinterlacer.Prepare(width, height, int32_t(out.yStride), int32_t(out.uvStride))) {
                // A frame the deinterlacer does not take (narrower than it works on) is
                // shown woven, its two fields as coded, once the bottom one is there:
                // the decoder's bottom field starts one frame line into the frame.
                deinterlacedFrame = false;
                if (out.pictureKind == platform::kH264BottomField) {
                    const int32_t yStride = int32_t(out.yStride / 2), uvStride = int32_t(out.uvStride / 2);
                    h264Last = {out.y - yStride, out.u - uvStride, out.v - uvStride, yStride, w, h,
                                platform::kH264Frame};
                    Present(h264Last.y, h264Last.u, h264Last.v, yStride, uvStride, timestamp, cb);
                }
                continue;
            }
            if (!deinterlacer.Field(out.y, out.u, out.v, out.pictureKind))
                continue;
            if (out.pictureKind == platform::kH264BottomField) {
                deinterlacedFrame = true;
                Present(deinterlacer.Y(), deinterlacer.U(), deinterlacer.V(), width, width / 2,
                        timestamp, cb);
            }
        }
    }

    // The picture capture reads. Under the picture lock.
    bool CaptureSource(CapturedPlanes &p)
    {
        if (!ready || !synced)
            return false;
        if (videoCodec == format::kVideoDivx) {
            if (!xvid || !xvidPicture)
                return false;
            p = {xvidLast.y, xvidLast.u, xvidLast.v, xvidLast.yStride, width, height};
            return true;
        }
        if (!h264)
            return false;
        if (deinterlacer.Exists() && deinterlacedFrame) {
            p = {deinterlacer.Y(), deinterlacer.U(), deinterlacer.V(), deinterlacer.Width(),
                 deinterlacer.Width(), deinterlacer.Height()};
            return true;
        }
        // A lone field is no picture of the frame's size.
        if (!h264Picture || h264Last.kind != platform::kH264Frame)
            return false;
        p = {h264Last.y, h264Last.u, h264Last.v, h264Last.yStride, h264Last.width, h264Last.height};
        return true;
    }
};

VideoDecoder::VideoDecoder() : core_(std::make_shared<Core>()) {}

VideoDecoder::~VideoDecoder()
{
    Teardown();
}

int VideoDecoder::Init(platform::WindowHandle window, int32_t surfaceMode, uint32_t videoCodec,
                       int32_t width, int32_t height)
{
    Core &c = *core_;
    if (c.OnWorker())
        return -1;
    std::lock_guard guard(c.control);
    c.ReapLocked();
    std::unique_ptr<XvidDecoder> xvid;
    std::unique_ptr<H264Instance> h264;
    if (videoCodec == format::kVideoDivx) {
        if (!(xvid = XvidDecoder::Create()))
            return -1;
    } else if (videoCodec == format::kVideoH264) {
        if (!(h264 = H264Instance::Create(width, height)))
            return -1;
    } else {
        return -1;
    }
    {
        std::lock_guard picture(c.pictureLock);
        c.videoCodec = videoCodec;
        c.xvid = std::move(xvid);
        c.h264 = std::move(h264);
        c.deinterlacer.Release();
        c.xvidPicture = c.h264Picture = c.deinterlacedFrame = false;
        c.width = width;
        c.height = height;
    }
    c.ready = true;
    c.synced = false;
    if (c.display.Init(window, width, height, surfaceMode) != 0) {
        c.TeardownLocked();
        return -1;
    }
    c.window = window;
    return 0;
}

int VideoDecoder::Start()
{
    Core &c = *core_;
    if (c.OnWorker())
        return c.selfStopped ? -1 : 0;
    std::lock_guard guard(c.control);
    c.ReapLocked();
    if (c.thread)
        return 0;
    if (!c.ready)
        return -1;
    c.synced = false;
    while (c.stopWake.Wait(0)) {
    }
    c.run = true;
    platform::ThreadOptions options;
    options.stackSize = kWorkerStackSize;
    options.suspended = true;
    options.messageQueue = true;
    // The worker holds the core, so that a decoder destroyed from inside its own
    // callback stays whole until the worker has left.
    c.thread = platform::Thread::Create([core = core_] { core->Worker(); }, options);
    if (!c.thread) {
        c.TeardownLocked();
        return -1;
    }
    c.workerId = c.thread->Id();
    c.thread->Resume();
    return 0;
}

void VideoDecoder::Stop()
{
    Core &c = *core_;
    if (c.OnWorker()) {
        c.StopSelf();
        return;
    }
    std::lock_guard guard(c.control);
    c.StopLocked();
}

void VideoDecoder::Teardown()
{
    Core &c = *core_;
    if (c.OnWorker()) {
        c.window = 0;
        c.ready = false;
        c.releaseOnExit = true;
        c.StopSelf();
        return;
    }
    std::lock_guard guard(c.control);
    c.TeardownLocked();
}

void VideoDecoder::SetSerial(uint32_t serial)
{
    core_->serial = serial;
}

bool VideoDecoder::Post(format::FrameNodePtr node, uint32_t serial)
{
    Core &c = *core_;
    if (!node || !c.run)
        return false;
    {
        std::lock_guard guard(c.pendingLock);
        ++c.pending;
        ++c.inFlight;
    }
    const uintptr_t carried = format::NodeToMessage(std::move(node));
    if (platform::PostThreadMessage(c.workerId, format::kFrameMessage, carried, intptr_t(serial)))
        return true;
    format::NodeFromMessage(carried).reset();
    std::lock_guard guard(c.pendingLock);
    --c.pending;
    --c.inFlight;
    return false;
}

int VideoDecoder::SetWindow(platform::WindowHandle window)
{
    core_->window = window;
    core_->display.SetWindow(window);
    return 1;
}

int VideoDecoder::Refresh()
{
    return core_->display.Refresh();
}

int VideoDecoder::SetDisplayRect(int32_t region, const QELVANO_RECT *source,
                                 platform::WindowHandle window, int32_t enabled)
{
    platform::Rect rect;
    if (source)
        rect = {source->left, source->top, source->right, source->bottom};
    return core_->display.SetDisplayRect(region, source ? &rect : nullptr, window, enabled);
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
        // From inside the decode callback the worker already holds the picture lock.
        std::unique_lock guard(c.pictureLock, std::defer_lock);
        if (!c.OnWorker())
            guard.lock();
        CapturedPlanes planes;
        if (!c.CaptureSource(planes))
            return 0;
        file = EncodeBmp(planes);
    }
    if (file.empty())
        return 0;
    return WriteFileReplacing(path, file) ? 1 : 0;
}

void VideoDecoder::SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t port, int32_t user)
{
    std::lock_guard guard(core_->callbackLock);
    core_->callback = {callback, port, user};
}

int32_t VideoDecoder::PlayState() const { return core_->playState; }
void VideoDecoder::SetPlayState(int32_t state) { core_->playState = state; }
int32_t VideoDecoder::StepRequest() const { return core_->stepRequest; }
void VideoDecoder::SetStepRequest(int32_t request) { core_->stepRequest = request; }
bool VideoDecoder::ClockResync() const { return core_->clockResync; }
void VideoDecoder::ResyncClock() { core_->clockResync = true; }
void VideoDecoder::SetBufferFrames(int32_t frames) { core_->bufferFrames = frames; }
void VideoDecoder::SetAnchorListener(AnchorListener listener) { core_->anchorListener = std::move(listener); }

int VideoDecoder::Pending() const
{
    std::lock_guard guard(core_->pendingLock);
    return core_->pending;
}

bool VideoDecoder::WaitTaken(uint32_t timeoutMs)
{
    return core_->taken.Wait(timeoutMs);
}

void VideoDecoder::WakeTakenWaiter()
{
    core_->taken.Signal();
}

bool VideoDecoder::WaitFinished(uint32_t timeoutMs)
{
    return core_->finished.Wait(timeoutMs);
}

void VideoDecoder::WakeFinishedWaiter()
{
    core_->finished.Signal();
}

bool VideoDecoder::Idle() const
{
    std::lock_guard guard(core_->pendingLock);
    return core_->inFlight == 0;
}

bool VideoDecoder::Running() const { return core_->run; }
bool VideoDecoder::Ready() const { return core_->ready; }
bool VideoDecoder::Synced() const { return core_->synced; }
bool VideoDecoder::OnWorkerThread() const { return core_->OnWorker(); }
display::DisplaySurface &VideoDecoder::Display() { return core_->display; }

} // namespace qelvano::engine
