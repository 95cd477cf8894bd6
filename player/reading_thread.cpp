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
    {
        std::lock_guard end(endLock_);
        ended_ = false;
        replay_ = false;
    }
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

FilePlayer::Pushed FilePlayer::Push(engine::PlaybackEngine &engine, bool video, const uint8_t *record,
                                    uint32_t length, bool discontinuity)
{
    // The engine's admission sets the pace: while the queue is full the thread waits
    // until a batch of frames has left it, and then reads on without a pause. A seek
    // asked for meanwhile makes the frame one from before it: it is dropped, so that the
    // seek is carried out at once, also while a pause keeps the queue full.
    using Feed = engine::PlaybackEngine::FeedResult;
    for (;;) {
        Feed result;
        {
            std::lock_guard guard(pushLock_);
            if (!reading_.load(std::memory_order_relaxed) ||
                seekRequest_.load(std::memory_order_relaxed) != 0)
                return Pushed::kDropped;
            result = engine.Feed(record, length, discontinuity, true, video);
        }
        switch (result) {
        case Feed::kAccepted: return Pushed::kAccepted;
        case Feed::kGone: return Pushed::kGone;
        case Feed::kNoMemory: platform::Sleep(kPushRetryMs); break;
        case Feed::kNoRoom: engine.WaitForRoom(platform::kWaitForever); break;
        }
    }
}

bool FilePlayer::PlayOut(engine::PlaybackEngine &engine)
{
    // What is queued is shown to its last picture (and heard to its last sound) before
    // the decoders stop; a pause holds it here, Stop and close end it at once, and a seek
    // or a Play meanwhile sends the thread back to reading.
    engine.EndOfStream();
    auto goesOn = [this] {
        return replay_.load() || seekRequest_.load(std::memory_order_relaxed) != 0;
    };
    while (reading_.load(std::memory_order_relaxed) && !goesOn() &&
           !engine.WaitDrained(platform::kWaitForever)) {
    }
    if (!reading_.load(std::memory_order_relaxed))
        return true;
    if (!goesOn())
        engine.PlayOutSound(reading_);
    {
        // Under the end lock a Play either sees the end made (and starts reading anew) or
        // is seen here.
        std::lock_guard end(endLock_);
        if (!reading_.load(std::memory_order_relaxed))
            return true;
        if (goesOn()) {
            replay_ = false;
            return false;
        }
        engine.StopDecoding();
        ended_ = true;
    }
    NotifyFileEnd(1);
    return true;
}

void FilePlayer::ReadingLoop(engine::PlaybackEngine &engine)
{
    std::vector<uint8_t> buffer(kFrameBufferSize);
    const std::span<uint8_t> frameSpace = std::span(buffer).subspan(format::kDescriptorSize);
    bool discontinuity = false;
    int64_t previousFrame = -1; // where the last frame read began
    for (;;) {
        ReadToTheEnd(engine, buffer, frameSpace, discontinuity, previousFrame);
        if (!reading_.load(std::memory_order_relaxed) || PlayOut(engine))
            return;
    }
}

void FilePlayer::ReadToTheEnd(engine::PlaybackEngine &engine, std::vector<uint8_t> &buffer,
                              std::span<uint8_t> frameSpace, bool &discontinuity,
                              int64_t &previousFrame)
{
    while (reading_.load(std::memory_order_relaxed)) {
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
        // An engine that tore itself down (a decoder or sound player it could not make)
        // takes nothing more: the recording ends here.
        bool gone = false;
        if (d.audioLength > 0 && header_.hasAudio)
            gone = Push(engine, false, record, prefix + d.audioLength, discontinuity) == Pushed::kGone;
        if (int32_t(d.videoLength) > 0 && !gone) {
            currentTimestamp_.store(d.timestamp, std::memory_order_relaxed);
            gone = Push(engine, true, record, prefix + d.videoLength, discontinuity) == Pushed::kGone;
            discontinuity = false;
        }
        if (gone) {
            reading_.store(false, std::memory_order_relaxed);
            return;
        }
    }
}

} // namespace qelvano::player
