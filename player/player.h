// Player: what a port's file player and stream player share: the port number, the
// settings the exports store (buffer depth, queue reserve, decode callback, end-of-file
// window), the stream's header, the engine and the operations that need one, and the
// ASF recording fed by the reading side.
//
// Threads: host threads call every operation, in any order; the reading side (the file
// reading thread, or the host's InputData) feeds the recordings. The engine is made,
// started and taken away under engineLock_, and destroyed outside it. Those steps may
// wait for the engine's workers, so the controls (which a decode callback calls on its
// own port) never take engineLock_: they hold a copy of the engine, taken under the
// leaf lock engineRefLock_, and are serialised among themselves by controlLock_, which
// is never held while anything waits for a worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "asf/asf_writer.h"
#include "format/stream_header.h"
#include "platform/mutex.h"
#include "platform/window.h"
#include "player/engine_link.h"
#include "player/native_recording.h"
#include "player/play_controls.h"
#include "qelvano/qelvano.h"

namespace qelvano::player {

inline constexpr int32_t kDefaultBufferDepth = 10;

class Player {
public:
    virtual ~Player();
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // Starts playing into window (0: none): 0, or 5 when nothing was opened or no engine
    // could be made.
    virtual int32_t Play(platform::WindowHandle window) = 0;
    // Ends playback: 0. What stays for the next Play is the kind's own (see FilePlayer
    // and StreamPlayer).
    virtual int32_t Stop() = 0;

    int32_t Port() const { return port_; }
    // A file was opened, or a stream header taken.
    bool Opened() const { return opened_; }
    const format::StreamHeader &Header() const { return header_; }
    bool SoundOn() const { return soundOn_.load(std::memory_order_relaxed); }
    bool HasEngine();

    // Stored settings; with an engine they are passed on at once. The exports hold the
    // values within range (0..500 and 10..500).
    void SetBufferDepth(int32_t frames);
    int32_t BufferDepth() const { return bufferDepth_.load(std::memory_order_relaxed); }
    void SetQueueReserve(int32_t frames);
    int32_t QueueReserve() const { return queueReserve_.load(std::memory_order_relaxed); }
    void SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t user);
    void SetFileEndMsgWnd(platform::WindowHandle window, uint32_t message);
    platform::WindowHandle EndWindow() const { return endWindow_.load(std::memory_order_relaxed); }
    uint32_t EndMessage() const { return endMessage_.load(std::memory_order_relaxed); }

    // Engine operations, as result codes. Without an engine (or its decoder): 6
    // (QueuedFrames: -1; the display operations: 1).
    int32_t Pause(bool pause);
    int32_t Fast();
    int32_t Slow();
    int32_t OneByOne();
    int32_t PlaySound();
    int32_t StopSound();
    int32_t SetVolume(uint32_t volume);
    // Writes QELVANO_SOUND_OUTPUT_*: 0, or 6 without an engine or sound.
    int32_t GetSoundOutput(int32_t *state) const;
    int32_t Refresh();
    // 0 written, 9 not written.
    int32_t CapPic(const char *path);
    int32_t SetDisplayRect(int32_t region, const QELVANO_RECT *source,
                           platform::WindowHandle window, bool enabled);
    int32_t GetVideoSize(int32_t *width, int32_t *height);
    int32_t QueuedFrames();
    // The engine's play state, or 0 without an engine or decoder (for tests and tools).
    int32_t PlayState();

    // ASF recording. Start: true when started. It configures the player's writer from
    // the stream header when it has none yet; flag nonzero makes a broadcast file (no
    // index). Refused without a path, before a file or header was opened, while
    // recording, or when the file cannot be created or written. Stop: 0 stopped; 1
    // nothing was recording; 9 a write had failed, which ended the recording there (the
    // file keeps its whole packets up to the failure, with a complete header).
    bool StartAsfCapture(const char *path, int32_t flag);
    int32_t StopAsfCapture();
    bool AsfCapturing();
    // Hands one frame record of length bytes (FrameDescriptor, then the frame) to the
    // ASF writer while recording; frames before the first key frame are skipped.
    void AsfFrameFeed(const uint8_t *record, size_t length);
    // Native-format recording: 0 started or ended, 1 refused or nothing recording. A
    // start is refused without a path, before a file or header was opened, while
    // recording, or when the file cannot be created (a path that exists and is not a
    // regular file included).
    int32_t StartNativeCapture(const char *path);
    int32_t StopNativeCapture();
    bool NativeCapturing() const { return native_.On(); }
    // The file player's frame write: one frame record of length bytes (FrameDescriptor,
    // then the frame) for every frame read; written from the first key frame on.
    void NativeFrameWrite(const uint8_t *record, size_t length);

protected:
    Player(int32_t port, int32_t queueReserve);

    // The settings a new engine is made with. Under engineLock_.
    EngineSetup SetupFor(platform::WindowHandle window) const;
    // Takes the engine out under engineLock_; the caller destroys it outside the lock.
    EnginePtr TakeEngine();
    // With engineLock_ held: the engine set or taken out (also under engineRefLock_).
    void SetEngineLocked(EnginePtr engine);
    EnginePtr TakeEngineLocked();
    // A hold on the engine, for calls that must not take engineLock_. The engine's
    // threads are stopped by the Stop or close that takes it out (ShutDown), so the last
    // hold, wherever it is released, only frees memory.
    EnginePtr CurrentEngine() const;
    // Stops the engine's threads and waits for them, then lets go of it. With no lock of
    // this player held: its workers may be in a callback that calls this port.
    static void ShutDown(EnginePtr engine);
    // The close procedure's part for ASF: recording off, the writer closed and destroyed.
    void EndAsfCapture();
    // Called by Pause when a pause ends (flag 0 in the paused state), under controlLock_
    // with an engine, before the state changes: the stream player drops what the engine
    // holds and waits for a key frame.
    virtual void BeforeResume() {}
    // Applies a control step to an engine that has a decoder. Under controlLock_.
    void Apply(engine::PlaybackEngine &engine, const ControlStep &step);
    // SetMute with the inverse of sound on.
    void SoundAsChosen(engine::PlaybackEngine &engine);

    const int32_t port_;
    bool opened_ = false;
    format::StreamHeader header_;
    std::atomic<bool> soundOn_{false};

    // Changes of engine_; window_, callback_, user_.
    platform::OrderedMutex engineLock_{platform::LockRank::kPlayerEngine, "player engine"};
    // engine_ (a leaf: nothing is called under it).
    mutable platform::OrderedMutex engineRefLock_{platform::LockRank::kLeaf, "player engine reference"};
    // resumeState_; one control at a time.
    platform::OrderedMutex controlLock_{platform::LockRank::kPlayerControl, "player control"};
    EnginePtr engine_;
    platform::WindowHandle window_ = 0;
    int32_t resumeState_;
    QELVANO_DecodeCallBack callback_ = nullptr;
    int32_t user_ = 0;

    std::atomic<platform::WindowHandle> endWindow_{0};
    std::atomic<uint32_t> endMessage_{0};
    std::atomic<int32_t> bufferDepth_{kDefaultBufferDepth};
    std::atomic<int32_t> queueReserve_;

    // asfOn_, asfWaitingForKey_, asfWriter_.
    platform::OrderedMutex asfLock_{platform::LockRank::kRecording, "player ASF recording"};
    std::atomic<bool> asfOn_{false}; // changed under asfLock_; read without it to skip it
    bool asfWaitingForKey_ = true;
    std::unique_ptr<asf::AsfWriter> asfWriter_;
    NativeRecording native_;
};

} // namespace qelvano::player
