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

// A push the engine refused although it had room (no memory for the frame's copy) is
// tried again after this long.
constexpr uint32_t kPushRetryMs = 2;

} // namespace

bool FilePlayer::StartReadingThread(engine::PlaybackEngine *engine)
{
    StopReadingThread();
    reading_.store(true, std::memory_order_relaxed);
    readerIdle_.store(false, std::memory_order_release);
    file_.Seek(dataOffset_);
    readingThread_ = platform::Thread::Create([this, engine] {
        try {
            ReadingLoop(*engine);
        } catch (const std::exception &) {
            // Whatever failed (memory for the frame buffer), playback ends here: the
            // host is told as at the end of the file, and the next Play starts again.
            if (reading_.load(std::memory_order_relaxed))
                NotifyFileEnd(1);
        }
        file_.Seek(dataOffset_);
        readerIdle_.store(true, std::memory_order_release);
    });
    if (!readingThread_) {
        reading_.store(false, std::memory_order_relaxed);
        readerIdle_.store(true, std::memory_order_release);
        return false;
    }
    return true;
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
    // The engine's admission sets the pace: while the queue is full the thread waits
    // until a batch of frames has left it, and then reads on without a pause. A seek
    // asked for meanwhile makes the frame one from before it: it is dropped, so that the
    // seek is carried out at once, also while a pause keeps the queue full.
    for (;;) {
        bool attempted = false;
        {
            std::lock_guard guard(pushLock_);
            if (!reading_.load(std::memory_order_relaxed) ||
                seekRequest_.load(std::memory_order_relaxed) != 0 || !engine.HasDecoder())
                return false;
            if (engine.HasRoom()) {
                attempted = true;
                const int accepted = video ? engine.PushVideo(record, length, discontinuity, true)
                                           : engine.PushAudio(record, length, discontinuity, true);
                if (accepted)
                    return true;
            }
        }
        if (attempted)
            platform::Sleep(kPushRetryMs);
        else
            engine.WaitForRoom(platform::kWaitForever);
    }
}

void FilePlayer::PlayOut(engine::PlaybackEngine &engine)
{
    // What is queued is shown to its last picture (and heard to its last sound) before
    // the decoders stop; a pause holds it here, Stop and close end it at once.
    engine.EndOfStream();
    while (reading_.load(std::memory_order_relaxed) && !engine.WaitDrained(platform::kWaitForever)) {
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
                engine.ClearQueue(true);
                break;
            }
            engine.ClearQueue(true);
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
