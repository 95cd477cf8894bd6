// Player: what a port's file player and stream player share: the port number, the
// settings the exports store (buffer depth, queue reserve, decode callback, end-of-file
// window), the stream's header, the engine slot and the operations that need an engine.
#pragma once

#include <cstdint>
#include <memory>

#include "asf/asf_writer.h"
#include "format/stream_header.h"
#include "platform/window.h"
#include "player/engine_link.h"
#include "player/native_recording.h"
#include "qelvano/qelvano.h"

namespace qelvano::player {

inline constexpr int32_t kDefaultBufferDepth = 10;

class Player {
public:
    virtual ~Player();
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    int32_t Port() const { return port_; }
    // A file was opened, or a stream header taken.
    bool Opened() const { return opened_; }
    const format::StreamHeader &Header() const { return header_; }
    bool SoundOn() const { return soundOn_; }
    bool HasEngine() const { return engine_ != nullptr; }

    // Stored settings; with an engine they are passed on at once. The exports hold the
    // values within range (0..500 and 10..500).
    void SetBufferDepth(int32_t frames);
    int32_t BufferDepth() const { return bufferDepth_; }
    void SetQueueReserve(int32_t frames);
    int32_t QueueReserve() const { return queueReserve_; }
    void SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t user);
    QELVANO_DecodeCallBack DecodeCallBack() const { return callback_; }
    int32_t CallBackUser() const { return user_; }
    void SetFileEndMsgWnd(platform::WindowHandle window, uint32_t message);
    platform::WindowHandle EndWindow() const { return endWindow_; }
    uint32_t EndMessage() const { return endMessage_; }

    // Engine operations, as result codes. Without an engine: 6 (QueuedFrames: -1;
    // the display operations: 1).
    int32_t Pause(bool pause);
    int32_t Fast();
    int32_t Slow();
    int32_t OneByOne();
    int32_t PlaySound();
    int32_t StopSound();
    int32_t SetVolume(uint32_t volume);
    int32_t Refresh();
    int32_t CapPic(const char *path);
    int32_t SetDisplayRect(int32_t region, const QELVANO_RECT *source,
                           platform::WindowHandle window, bool enabled);
    int32_t GetVideoSize(int32_t *width, int32_t *height);
    int32_t QueuedFrames() const;

    // ASF recording: true when started / stopped. A start configures the player's writer
    // from the stream header when it has none yet; flag nonzero makes a broadcast file
    // (no index). Refused without a path, before a file or header was opened, or while
    // recording.
    bool StartAsfCapture(const char *path, int32_t flag);
    bool StopAsfCapture();
    bool AsfCapturing() const { return asfOn_; }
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

    // The engine slot and the settings a new engine is made with.
    EngineSetup SetupFor(platform::WindowHandle window) const;
    // The close procedure's part for ASF: recording off, the writer closed and destroyed.
    void EndAsfCapture();
    // Called by Pause when a pause ends (flag 0 in the paused state), before the state
    // changes: the stream player drops what the engine holds and waits for a key frame.
    virtual void BeforeResume() {}

    int32_t port_;
    bool soundOn_ = false;
    bool opened_ = false;
    format::StreamHeader header_;
    EnginePtr engine_;
    platform::WindowHandle window_ = 0;
    platform::WindowHandle endWindow_ = 0;
    uint32_t endMessage_ = 0;
    int32_t resumeState_;
    QELVANO_DecodeCallBack callback_ = nullptr;
    int32_t user_ = 0;
    int32_t bufferDepth_ = kDefaultBufferDepth;
    int32_t queueReserve_;
    bool asfOn_ = false;
    bool asfWaitingForKey_ = true;
    std::unique_ptr<asf::AsfWriter> asfWriter_;
    NativeRecording native_;
};

} // namespace qelvano::player
