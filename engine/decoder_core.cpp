// Inside the decoder: its codec instance, the worker's stop and join, and the frames that
// leave its inbox.
#include <mutex>
#include <utility>

#include "engine/decoder_core.h"
#include "format/stream_header.h"

namespace qelvano::engine {

VideoDecoder::Core::Core() = default;

bool VideoDecoder::Core::MakeCodec(uint32_t codec, int32_t w, int32_t h,
                                   std::unique_ptr<XvidDecoder> &xvidOut,
                                   std::unique_ptr<H264Instance> &h264Out)
{
    if (codec == format::kVideoDivx)
        return (xvidOut = XvidDecoder::Create()) != nullptr;
    if (codec == format::kVideoH264)
        return (h264Out = H264Instance::Create(w, h)) != nullptr;
    return false;
}

void VideoDecoder::Core::TellStop()
{
    {
        std::lock_guard guard(inboxLock);
        run = false;
    }
    Notify();
}

// Waits for the worker to end. Under control, not on the worker: the worker never takes
// control, and nothing an export does while the engine plays waits for control.
void VideoDecoder::Core::JoinLocked()
{
    TellStop();
    thread.reset(); // waits for it
    workerId = 0;
    selfStopped = false;
    synced = false;
}

void VideoDecoder::Core::ReleaseCodec()
{
    std::lock_guard guard(pictureLock);
    xvid.reset();
    h264.reset();
    deinterlacer.Release();
    presented.Drop();
}

void VideoDecoder::Core::TeardownLocked()
{
    window = 0;
    JoinLocked();
    ready = false;
    synced = false;
    ReleaseCodec();
    display.Release();
    tornDown = true;
}

int VideoDecoder::Core::Recreate()
{
    synced = false;
    presented.Drop();
    if (videoCodec == format::kVideoDivx) {
        std::unique_ptr<XvidDecoder> fresh = XvidDecoder::Create();
        if (!fresh)
            return -1;
        xvid = std::move(fresh);
        return 0;
    }
    std::unique_ptr<H264Instance> fresh = H264Instance::Create(width, height);
    if (!fresh)
        return -1;
    h264 = std::move(fresh);
    deinterlacer.Release();
    return 0;
}

bool VideoDecoder::Core::CaptureSource(CapturedPlanes &planes)
{
    if (!ready || !synced)
        return false;
    PictureView p;
    if (!presented.Get(p))
        return false;
    planes = {p.y, p.u, p.v, p.yStride, p.width, p.height};
    return true;
}

void VideoDecoder::Core::DiscardUnwantedLocked()
{
    const uint32_t wanted = serial.load(std::memory_order_relaxed);
    const bool all = halted || !run;
    int32_t dropped = 0;
    for (auto it = frames.begin(); it != frames.end();) {
        // A codec change stays: it belongs to the frames after it, whatever their serial.
        if (!it->change && (all || it->serial != wanted)) {
            it = frames.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    if (dropped) {
        FramesTaken(dropped);
        FramesFinished(dropped);
    }
}

void VideoDecoder::Core::FramesTaken(int32_t count)
{
    if (pending.fetch_sub(count, std::memory_order_acq_rel) == count && signals)
        signals->engine.Notify(kWakeWorkerRoom);
}

void VideoDecoder::Core::FramesFinished(int32_t count)
{
    if (inFlight.fetch_sub(count, std::memory_order_acq_rel) == count && signals) {
        signals->engine.Notify(kWakeWorkerIdle);
        signals->feeder.Notify(kWakeWorkerIdle);
    }
}

} // namespace qelvano::engine
