// The file reading thread: reads the recording frame by frame, feeds both recordings and
// pushes every frame into the engine, carries out seek requests, and at the end of the
// file lets the engine play out what it holds before telling the host.
#include <exception>
#include <span>
#include <vector>

#include "engine/playback_engine.h"
#include "format/frame_header.h"
#include "platform/clock.h"
#include "player/file_player.h"
#include "player/frame_reader.h"
#include "player/read_frame.h"

namespace qelvano::player {

namespace {

constexpr uint32_t kPushRetryMs = 2;
// After a refusal the thread waits for the engine to make room (a frame taken out, the
// queue cleared) or for Stop to wake it, instead of retrying every 2 ms; the bound is
// only a safety net.
constexpr uint32_t kRoomWaitMs = 100;
// The play-out wait wakes when the decoder finishes a frame and when Stop wakes it; the
// bound is only a safety net (and the step of a pause, which holds the play-out).
constexpr uint32_t kPlayOutWaitMs = 100;

} // namespace

void FilePlayer::StartReadingThread(engine::PlaybackEngine *engine)
{
    StopReadingThread();
    reading_.store(true, std::memory_order_relaxed);
    readerIdle_.store(false, std::memory_order_release);
    file_.Seek(dataOffset_);
    readingThread_ = platform::Thread::Create([this, engine] {
        try {
            ReadingLoop(*engine);
        } catch (const std::exception &) {
            // Whatever failed (memory for the frame buffer), the thread ends like at the
            // end of the file, without the end message; the next Play starts it again.
        }
        file_.Seek(dataOffset_);
        readerIdle_.store(true, std::memory_order_release);
    });
    if (!readingThread_) {
        reading_.store(false, std::memory_order_relaxed);
        readerIdle_.store(true, std::memory_order_release);
    }
}

void FilePlayer::StopReadingThread()
{
    reading_.store(false, std::memory_order_relaxed);
    if (engine_)
        engine_->WakeRoomWaiter();
    readingThread_.reset(); // waits for the thread
}

bool FilePlayer::Push(engine::PlaybackEngine &engine, bool video, const uint8_t *record,
                      uint32_t length, bool discontinuity)
{
    // The sleep follows every attempt, accepted or not: the engine's admission sets the
    // pace, and at most one frame is handed over per 2 ms. While the queue is full
    // nothing is attempted: the frame is tried once the engine has room for it. A seek
    // asked for meanwhile makes the frame one from before it: it is dropped, so that the
    // seek is carried out at once, also while a pause keeps the queue full.
    for (;;) {
        int accepted = 0;
        bool attempted = false;
        {
            std::lock_guard guard(pushLock_);
            if (!reading_.load(std::memory_order_relaxed) ||
                seekRequest_.load(std::memory_order_relaxed) != 0 || !engine.HasDecoder())
                return false;
            if (engine.HasRoom()) {
                attempted = true;
                accepted = video ? engine.PushVideo(record, length, discontinuity, true)
                                 : engine.PushAudio(record, length, discontinuity, true);
            }
        }
        if (attempted)
            platform::Sleep(kPushRetryMs);
        if (accepted)
            return true;
        engine.WaitForRoom(kRoomWaitMs);
    }
}

void FilePlayer::PlayOut(engine::PlaybackEngine &engine)
{
    // What is queued is shown to its last picture (and heard to its last sound) before
    // the decoders stop; a pause holds it here, Stop and close end it at once.
    engine.EndOfStream();
    while (reading_.load(std::memory_order_relaxed) && !engine.WaitDrained(kPlayOutWaitMs)) {
    }
    if (!reading_.load(std::memory_order_relaxed))
        return;
    engine.StopDecoding(&reading_);
    NotifyFileEnd(1);
}

void FilePlayer::ReadingLoop(engine::PlaybackEngine &engine)
{
    std::vector<uint8_t> buffer(kFrameBufferSize);
    const std::span<uint8_t> frameSpace = std::span(buffer).subspan(format::kDescriptorSize);
    bool discontinuity = false;
    int64_t previousFrame = -1; // where the last frame read began
    while (reading_.load(std::memory_order_relaxed)) {
        // An engine that tore itself down (a decoder or sound player it could not make)
        // takes nothing more: the recording ends here.
        if (!engine.HasDecoder())
            break;
        if (const int64_t seek = seekRequest_.exchange(0, std::memory_order_relaxed)) {
            // The search that resynchronises after damage: from a seek request at a key
            // frame it finds that frame, and damage behind the request is passed over.
            previousFrame = -1;
            if (ResyncKeyFrame(file_, seek, frameSpace, &reading_) == 0) {
                // Nothing from the target on: none of what is queued may follow the seek.
                engine.ClearQueue();
                break;
            }
            engine.ClearQueue();
            discontinuity = true;
        }

        const ReadFrameResult frame = ReadFrame(file_, buffer, reading_, previousFrame);
        if (frame.bodySize <= 0)
            break;
        previousFrame = frame.offset;
        discontinuity = discontinuity || frame.resynchronised;

        const uint8_t *record = buffer.data();
        AsfFrameFeed(record, frame.recordLength);
        NativeFrameWrite(record, frame.recordLength);

        const format::FrameDescriptor d = format::ReadDescriptor(record);
        const uint32_t prefix = uint32_t(d.PayloadOffset());
        if (d.audioLength > 0 && header_.hasAudio)
            Push(engine, false, record, prefix + d.audioLength, discontinuity);
        if (int32_t(d.videoLength) > 0) {
            currentTimestamp_.store(d.timestamp, std::memory_order_relaxed);
            Push(engine, true, record, prefix + d.videoLength, discontinuity);
            discontinuity = false;
        }
    }
    if (reading_.load(std::memory_order_relaxed))
        PlayOut(engine);
}

} // namespace qelvano::player
