// The engine thread: takes frames out of the queue oldest first, follows stream headers
// embedded in them, and hands each video frame to the decode worker and its sound frames
// to the audio player, keeping at most two waiting in each. Each of its waits is on the
// engine's one wake-up, with the reasons that can end it.
#include <mutex>
#include <utility>

#include "engine/engine_state.h"
#include "platform/clock.h"
#include "platform/unwind.h"

namespace qelvano::engine {

namespace {

constexpr uint32_t kFrameWaitMs = 1000; // without a video frame this long, sound output stops

} // namespace

void PlaybackEngine::State::EngineThread()
{
    try {
        EngineLoop();
    } catch (...) {
        if (platform::UnwindingThread())
            throw;
        // Nothing is thrown on purpose; if it is, the thread ends and the process goes on.
    }
    signals->feeder.Notify(kWakeWorkerIdle);
}

bool PlaybackEngine::State::WorkersBusy(const Parts &p) const
{
    return (p.audio && p.audio->Pending() > 1) || (p.decoder && p.decoder->Pending() > 1);
}

void PlaybackEngine::State::StopSoundOutput()
{
    if (const auto a = Audio())
        a->StopOutput();
}

void PlaybackEngine::State::FrameMoved(uint32_t countAfter)
{
    // The feeder waits for a batch of room (RefillRoom), not for each frame.
    const uint32_t limit = admission.queueReserve + admission.bufferFrames;
    if (countAfter + RefillBatch(limit) == limit || countAfter == 0)
        signals->feeder.Notify(kWakeQueueRoom);
    if (countAfter == 0)
        signals->feeder.Notify(kWakeWorkerIdle);
}

void PlaybackEngine::State::EngineLoop()
{
    platform::WakeUp &wake = signals->engine;
    bool first = true;
    uint32_t interest = platform::WakeUp::kAny;
    bool empty = false;       // the queue ran empty, at the clock reading emptySince
    uint32_t emptySince = 0;
    bool soundStopped = false;
    PartsView view;
    while (run) {
        const platform::WakeUp::Ticket ticket = wake.Prepare(interest);
        if (!run)
            return;
        const Parts &p = view.Of(*this);
        const std::shared_ptr<FrameQueue> queue = p.queue;
        if (!queue)
            return;
        uint32_t need = 0;
        uint32_t timeout = platform::kWaitForever;
        // A push that filled the pre-buffer while this thread was emptying the queue may
        // have found it still marked filled: the count decides.
        if (!bufferFilled && bufferFrames > 0 && queue->Count() >= bufferFrames)
            bufferFilled = true;
        if (!bufferFilled && !endOfStream && !handOverNext) {
            first = true;
            need = kWakeBuffer | kWakeFrameQueued;
        } else if (queue->Count() == 0 && endDue) {
            PostEnd(p, queue->Serial());
            continue;
        } else if (queue->Count() == 0) {
            // Without a video frame for a second the sound output stops.
            need = kWakeFrameQueued | kWakeBuffer;
            const uint32_t now = platform::Milliseconds();
            if (!empty) {
                empty = true;
                emptySince = now;
                soundStopped = false;
            }
            const uint32_t waited = platform::ElapsedMs(now, emptySince);
            if (waited >= kFrameWaitMs) {
                if (!soundStopped)
                    StopSoundOutput();
                soundStopped = true;
            } else {
                timeout = kFrameWaitMs - waited;
            }
        } else if (WorkersBusy(p)) {
            // At most two frames wait in each worker: woken when one has taken its last.
            need = kWakeWorkerRoom;
        }
        if (need != 0) {
            if ((need & ~interest) != 0) {
                interest = need; // look again with the right interest before waiting
                continue;
            }
            interest = need;
            wake.Wait(ticket, timeout);
            continue;
        }
        empty = false;

        holding = true;
        uint32_t popSerial = 0;
        format::FrameNodePtr node = queue->Pop(&popSerial);
        const uint32_t left = queue->Count();
        if (!node) {
            holding = false;
            continue;
        }
        const bool handedOver = handOverNext.exchange(false);
        if (const std::span<const uint8_t> header = node->EmbeddedHeader(); !header.empty())
            if (!Reconfigure(header)) {
                holding = false;
                FrameMoved(left);
                continue; // the node and its sound frames are discarded
            }
        // A codec change replaced a part: what follows goes to the new one.
        const Parts &now = view.Of(*this);
        if (hasAudio)
            DeliverAudio(*node, first, now.audio.get());
        if (first)
            node->flags = format::kFrameResync;
        if (now.decoder)
            now.decoder->Post(std::move(node), popSerial);
        node.reset();
        holding = false;
        FrameMoved(left);
        first = false;
        if (left == 0 && bufferFrames > 0 && !endOfStream) {
            bufferFilled = false;
            // Behind a frame handed over at once (after a seek) the pre-buffer refills
            // on the same clock; otherwise the queue ran dry and playback starts again.
            if (!handedOver) {
                first = true;
                StopSoundOutput();
            }
        }
    }
}

void PlaybackEngine::State::PostEnd(const Parts &p, uint32_t serial)
{
    // Posted before the flag goes, so that Drained never finds neither.
    if (p.decoder)
        p.decoder->PostEnd(serial);
    endDue = false;
    signals->feeder.Notify(kWakeWorkerIdle);
}

// The sound frames attached to a video node, oldest first. The chain is stored newest
// first: it is turned round in place, so that handing it over allocates nothing.
void PlaybackEngine::State::DeliverAudio(format::FrameNode &video, bool first, audio::AudioPlayer *player)
{
    format::FrameNodePtr oldest;
    for (format::FrameNodePtr sound = std::move(video.next); sound;) {
        format::FrameNodePtr older = std::move(sound->next);
        sound->next = std::move(oldest);
        oldest = std::move(sound);
        sound = std::move(older);
    }
    while (oldest) {
        format::FrameNodePtr newer = std::move(oldest->next);
        if (first)
            oldest->flags = format::kFrameResync;
        if (player)
            player->Post(std::move(oldest)); // a refused frame is freed
        oldest = std::move(newer);
    }
}

// Follows a StreamHeader embedded in a frame. False (everything torn down) when the new
// codecs cannot be made.
bool PlaybackEngine::State::Reconfigure(std::span<const uint8_t> bytes)
{
    const format::StreamHeader header = format::ParseStreamHeader(bytes);
    const bool ok = ReconfigureVideo(header) && ReconfigureSound(header);
    if (!ok)
        Teardown();
    return ok;
}

bool PlaybackEngine::State::ReconfigureVideo(const format::StreamHeader &header)
{
    std::shared_ptr<VideoDecoder> decoder = Decoder();
    if (decoder && videoCodec == header.videoCodec) {
        // A new size alone is followed by the decode worker itself.
        width = header.width;
        height = header.height;
        return true;
    }
    width = header.width;
    height = header.height;
    videoCodec = header.videoCodec;
    if (decoder) // installed by the worker after the frames posted before this one
        return decoder->ChangeCodec(window, surfaceMode, videoCodec, width, height) == 0;
    {
        std::lock_guard guard(control);
        decoder = NewDecoder();
        std::lock_guard partsGuard(partsLock);
        parts.decoder = decoder;
        ++partsGeneration;
    }
    // A code no decoder reads comes from a damaged header far more often than from a
    // recorder: its pictures are discarded until a header names a known codec again, and
    // the sound plays on.
    if (!format::DecodableVideo(videoCodec))
        return true;
    return decoder->Init(window, surfaceMode, videoCodec, width, height) == 0 && decoder->Start() == 0;
}

bool PlaybackEngine::State::ReconfigureSound(const format::StreamHeader &header)
{
    // A change of channels or sample rate alone is not acted on.
    const bool sound = header.hasAudio != 0;
    if (sound == hasAudio && int32_t(header.audioCodec) == audioCodec)
        return true;
    hasAudio = sound;
    std::shared_ptr<audio::AudioPlayer> player = Audio();
    if (!sound) {
        {
            std::lock_guard guard(partsLock);
            parts.audio.reset();
            ++partsGeneration;
        }
        if (player)
            player->Close(); // waits for its worker: no lock is held
        return true;
    }
    channels = header.channels;
    sampleRate = int32_t(header.sampleRate);
    audioCodec = header.audioCodec;
    if (!player) {
        player = NewAudio();
        std::lock_guard guard(partsLock);
        parts.audio = player;
        ++partsGeneration;
    } else {
        player->Close();
    }
    const audio::WaveFormat format = Format();
    if (player->Init(window, &format, audioCodec) != 0 || player->Start() != 0)
        return false;
    ApplySound(*player);
    return true;
}

} // namespace qelvano::engine
