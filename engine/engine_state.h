// Inside the playback engine: the state its operations (playback_engine.cpp) and its
// thread (engine_thread.cpp) share. See docs/threading.md for the threads and locks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "audio/audio_player.h"
#include "engine/admission.h"
#include "engine/engine_signals.h"
#include "engine/frame_queue.h"
#include "engine/playback_engine.h"
#include "engine/video_decoder.h"
#include "format/stream_header.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace qelvano::engine {

// Frames the feeder's room wait lets drain before it ends: a quarter of the queue's
// limit, so that the reading thread reads a batch per wake-up, at most 8 so that a short
// queue still refills well ahead of the decoder.
inline uint32_t RefillBatch(uint32_t limit) { return std::clamp(limit / 4, 1u, 8u); }

struct CallbackValues {
    QELVANO_DecodeCallBack function = nullptr;
    int32_t port = 0;
    int32_t user = 0;
};

// The three parts the engine owns. Host threads borrow them through shared references,
// so that a part the engine thread replaces or releases meanwhile stays whole until the
// borrower is done with it.
struct Parts {
    std::shared_ptr<VideoDecoder> decoder;
    std::shared_ptr<audio::AudioPlayer> audio;
    std::shared_ptr<FrameQueue> queue;

    // The audio player's Close, the decoder's Teardown, then the queue with its frames.
    // Waits for the workers: never under a lock an export may take.
    void Release();
};

struct PlaybackEngine::State : std::enable_shared_from_this<State> {
    State();

    std::atomic<int32_t> surfaceMode{0};
    std::atomic<int32_t> width{352};
    std::atomic<int32_t> height{288};
    std::atomic<int32_t> channels{1};
    std::atomic<int32_t> sampleRate{0};
    std::atomic<platform::WindowHandle> window{0};
    std::atomic<uint32_t> videoCodec{0};
    std::atomic<int32_t> audioCodec{0};
    AdmissionState admission;
    std::atomic<bool> &bufferFilled = admission.bufferFilled;
    std::atomic<uint32_t> &bufferFrames = admission.bufferFrames;
    std::atomic<bool> hasAudio{false};
    std::atomic<bool> run{false};
    const std::shared_ptr<EngineSignals> signals;
    // The reading side has pushed its last frame: play out without the pre-buffer.
    std::atomic<bool> endOfStream{false};
    // The end is still to be handed to the decoder, after the last frame: it presents
    // the pictures its codec holds back, and the engine is drained once it has.
    std::atomic<bool> endDue{false};
    // The queue was cleared (a seek): its next frame is handed over at once, and the
    // pre-buffer refills behind it.
    std::atomic<bool> handOverNext{false};
    // The engine thread holds a frame between the queue and the workers.
    std::atomic<bool> holding{false};
    // WakeRoomWaiter was called: the feeder's current or next wait ends.
    std::atomic<bool> feederPoked{false};

    // Serialises ClearQueue, which moves the queue and the decoder to a new serial.
    platform::OrderedMutex clearLock{platform::LockRank::kEngineClear, "engine clear"};
    // Serialises Create, Start and the engine thread's codec changes. Never held while a
    // thread is waited for.
    platform::OrderedMutex control{platform::LockRank::kEngineControl, "engine control"};
    // Guards the part references (held only to copy or swap them).
    mutable platform::OrderedMutex partsLock{platform::LockRank::kLeaf, "engine parts"};
    Parts parts;
    // Moves on, under partsLock, whenever a part is replaced or released.
    std::atomic<uint64_t> partsGeneration{0};

    // A thread's own copy of the parts, taken again only when they changed: the hot paths
    // (the engine thread, the feeder) pay one atomic load for them, not a lock.
    struct PartsView {
        uint64_t generation = ~uint64_t(0);
        Parts parts;
        const Parts &Of(const State &state);
    };
    // The feeder's view: used by one pushing thread at a time (the file reading thread, or
    // a stream's InputData under its player's input lock).
    PartsView feederView;

    // The engine thread; moved out under the lock and waited for outside it.
    platform::OrderedMutex threadLock{platform::LockRank::kLeaf, "engine thread"};
    std::unique_ptr<platform::Thread> thread;
    std::atomic<platform::ThreadId> threadId{0};
    std::unique_ptr<platform::Thread> reaper;
    std::atomic<bool> shutDown{false};

    platform::OrderedMutex settingsLock{platform::LockRank::kLeaf, "engine settings"};
    CallbackValues callback;
    std::optional<int> mute;
    std::optional<uint32_t> volume;

    // --- parts (playback_engine.cpp) -------------------------------------------------
    std::shared_ptr<VideoDecoder> Decoder() const;
    std::shared_ptr<audio::AudioPlayer> Audio() const;
    std::shared_ptr<FrameQueue> Queue() const;
    Parts TakeParts();
    audio::WaveFormat Format() const { return audio::PcmFormat(channels, sampleRate); }
    CallbackValues Callback();
    std::shared_ptr<VideoDecoder> NewDecoder();
    std::shared_ptr<audio::AudioPlayer> NewAudio();
    // The host's last mute and volume, for an audio player made after they were set.
    void ApplySound(audio::AudioPlayer &player);
    bool OnEngineThread() const;
    bool OnWorkerThread() const;
    // Tells every thread to stop, waits for them and releases the parts. On a worker
    // thread it waits for nothing: see TeardownLater.
    void Teardown();
    void TeardownLater();
    void TellThreadStop();
    void StopThread();
    bool RunThread();
    // Whether a push would find room; whether the feeder's wait for room may end (the
    // queue has drained below the refill mark, so that the reading thread reads on in
    // batches rather than a frame per wake-up).
    bool HasRoom() const;
    bool RefillRoom() const;

    // --- the engine thread (engine_thread.cpp) ---------------------------------------
    void EngineThread();
    void EngineLoop();
    bool WorkersBusy(const Parts &p) const;
    void StopSoundOutput();
    void DeliverAudio(format::FrameNode &video, bool first, audio::AudioPlayer *player);
    // Hands the end of the stream to the decoder behind the last frame.
    void PostEnd(const Parts &p, uint32_t serial);
    bool Reconfigure(std::span<const uint8_t> bytes);
    bool ReconfigureVideo(const format::StreamHeader &header);
    bool ReconfigureSound(const format::StreamHeader &header);
    // After the engine thread moved a frame on: the feeder may have room, or be drained.
    void FrameMoved(uint32_t countAfter);

    int Push(const uint8_t *record, uint32_t length, bool discontinuity, bool blocking, bool video);
    // A frame pushed after the end of the stream: the stream goes on (a Play or a seek
    // sent the reading side back), and the end is made again when it is reached.
    void StreamGoesOn();
};

} // namespace qelvano::engine
