// PlaybackEngine: the hub between a player's reading side and its presentation. It owns
// the frame queue, the video decode worker (which owns the display surface and holds the
// play state) and, when the stream carries sound, the audio player; its own thread takes
// frames out of the queue oldest first, follows stream headers embedded in frames, and
// hands each video frame to the decode worker and its sound frames to the audio player.
//
// Threads: host threads (through the players), the player's reading side (pushes,
// ClearQueue, StopDecoding, the end of a stream), the engine thread and the two workers.
// Every operation may be called from any of the players' threads at any time. Host calls
// that reach the decoder or the audio player hold a shared reference to it, so that a
// part the engine thread replaces or releases meanwhile stays whole until the call
// returns. No operation but Shutdown (and a Start that replaces a worker which ended on
// its own) waits for another thread: the owner stops the engine with Shutdown, outside
// every lock a callback may need, and the last reference then only frees memory.
//
// On a worker thread (inside this engine's decode callback) nothing waits for that
// thread: Shutdown returns at once, every thread is told to stop, and a short-lived
// thread releases decoder, display, audio player and queue once they have ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/output_state.h"
#include "engine/play_state.h"
#include "engine/seek_target.h"
#include "platform/window.h"
#include "qelvano/qelvano.h"

namespace qelvano::engine {

class ReviewSource;

// What a player's StreamHeader says of the stream.
struct StreamInfo {
    int32_t width = 352;
    int32_t height = 288;
    bool hasAudio = false;
    int32_t channels = 1;
    int32_t sampleRate = 0;
    uint32_t videoCodec = 0; // the four bytes "DIVX" or "H264", first byte lowest
    int32_t audioCodec = 0;
};

class PlaybackEngine {
public:
    PlaybackEngine();
    // Shutdown, when the owner has not.
    virtual ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine &) = delete;
    PlaybackEngine &operator=(const PlaybackEngine &) = delete;

    // Set-up, in the order the players call it: SetWindow, SetQueueReserve,
    // SetStreamInfo, Create, SetDecodeCallBack, ClearQueue, SetBufferFrames.
    // Stores the window for the decoder and the audio player (and passes it on to those
    // there are). Always 1.
    int SetWindow(platform::WindowHandle window, int32_t surfaceMode);
    void SetQueueReserve(uint32_t count);
    void SetStreamInfo(const StreamInfo &info);
    // Builds the decoder, the queue and (with sound) the audio player. 0, or -1 after a
    // Teardown.
    int Create(int32_t width, int32_t height);
    void SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t port, int32_t user);
    // Empties the queue; nothing taken out before is shown after it. With `seek` (the
    // queue is cleared for a new position), the first frame from there is handed on at
    // once, whatever the pre-buffer depth, and its picture is presented at once, also
    // while paused or stepping; `target` says which picture that is. 0.
    int ClearQueue(bool seek = false, SeekTarget target = {});
    // Pre-buffer depth, at most 200; 0: no pre-buffering and no pacing. Always 1.
    int SetBufferFrames(uint32_t count);

    // Starts the workers and the engine thread (what runs is left running). 0, or -1
    // after a Teardown.
    int Start();
    // Stops the engine thread and both workers, waits for them and releases the parts;
    // every operation then answers as without parts. Once only; the player's Stop and
    // close call it with no lock held.
    void Shutdown();
    // Stops decoding: the decode worker discards what it holds and takes nothing more,
    // and the sound output stops; codecs, display, the workers and the engine thread
    // stay. With `playOut`, the sound already written to the device is played out first
    // while *playOut stays true. Waits for no worker.
    int StopDecoding(const std::atomic<bool> *playOut = nullptr);
    // Plays the sound already written to the device to its end, for as long as playOut
    // stays true, then stops the device buffer; decoding goes on. Waits for no worker.
    void PlayOutSound(const std::atomic<bool> &playOut);
    // The reading side has pushed its last frame: until the next push or ClearQueue, the
    // engine thread hands on what is queued without waiting for the pre-buffer, then
    // hands the decoder the end (it presents the pictures its codec holds back).
    void EndOfStream();
    // Nothing is left to play: the queue is empty, the engine thread holds no frame, and
    // each worker has finished every frame posted to it.
    bool Drained() const;
    // Drained, after waiting at most timeoutMs for the last frame to be finished when it
    // is not: woken when a worker has finished its frames and by WakeRoomWaiter.
    bool WaitDrained(uint32_t timeoutMs);

    // The feeder's push: the room test and the push in one, without a lock for the
    // engine's parts. One feeder at a time (the file reading thread, or a stream's
    // InputData under its player's lock). A refusal with blocking false makes the next
    // accepted frame of that kind carry the resync flag.
    enum class FeedResult {
        kAccepted,
        kNoRoom,   // the queue is full
        kNoMemory, // no memory for the frame's copy
        kGone,     // the engine holds no decoder (torn down): it takes nothing more
    };
    FeedResult Feed(const uint8_t *record, uint32_t length, bool discontinuity, bool blocking,
                    bool video);
    // 1 accepted, 0 refused. A refusal with blocking false makes the next accepted frame
    // of that kind carry the resync flag.
    int PushVideo(const uint8_t *record, uint32_t length, bool discontinuity, bool blocking);
    int PushAudio(const uint8_t *record, uint32_t length, bool discontinuity, bool blocking);
    // Whether a push would find room in the queue now.
    bool HasRoom() const;
    // For a pusher whose queue is full: waits up to timeoutMs until a batch of frames
    // has left the queue, the queue was cleared, its limit changed, or WakeRoomWaiter
    // was called. True when woken before the time-out.
    bool WaitForRoom(uint32_t timeoutMs);
    // Ends a WaitForRoom and a WaitDrained at once.
    void WakeRoomWaiter();
    // bufferFrames 0: the queued video frames; otherwise those beyond the pre-buffer.
    int32_t QueuedFrames() const;
    // The timestamp of the picture presented last since the last seek or Start; false
    // when none has been (or there is no decoder).
    bool PresentedTime(uint32_t &timestamp) const;

    // The play state (PlayState values) and the step request of the decode worker.
    bool HasDecoder() const;
    int32_t PlayState() const;
    void SetPlayState(int32_t state);
    void SetStepRequest(int32_t request);
    void ResyncClock();

    // Review of a recording (see VideoDecoder): kept for a decoder made later. Without
    // a decoder the steps and direction do nothing.
    void SetReviewSource(std::shared_ptr<ReviewSource> source);
    void SetReviewBudget(uint64_t bytes);
    void StepBack();
    void SetBackward(bool on);
    bool Backward() const;
    uint64_t ReviewCacheUsed() const;
    void SetScanRate(uint32_t multiple);
    // A decoder halted at the end of the stream decodes again, for a review.
    void ResumeDecoding();

    // Forwarded to the audio player: its result, 0 without one.
    int SetMute(int mute);
    int SetVolume(uint32_t volume);
    // Whether the sound can be heard; nothing without an audio player (no sound).
    std::optional<audio::OutputState> SoundOutput() const;

    // Forwarded to the display: its result, 0 without a decoder.
    int Refresh();
    int SetDisplayRect(int32_t region, const QELVANO_RECT *source, platform::WindowHandle window,
                       int32_t enabled);
    // 0, or 1 without a decoder; either pointer may be null.
    int GetVideoSize(int32_t *width, int32_t *height);
    // Saves the decoder's current picture as a BMP file: 1 written, 0 not.
    int CapPic(const char *path);

private:
    struct State;
    // Shared with a teardown that finishes after the engine is destroyed (one asked for
    // on a worker thread).
    std::shared_ptr<State> state_;
};

} // namespace qelvano::engine
