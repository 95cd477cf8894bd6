// SoundOutput: plays a player's decoded sound through the looping buffer of the sound
// device, continuously and on the video's schedule.
//
// The buffer's play cursor is never moved while it plays: the sound is written behind
// what was written last, so the device plays the decoded PCM without a sample skipped or
// repeated. Where each frame will be heard is known from the cursor, and compared with
// when it is due (SoundSchedule); the difference, which a sound card whose clock is off
// makes grow, is absorbed by resampling the sound by at most a few thousand ppm
// (DriftControl, Resampler). Only a difference too large for that moves the sound: a gap
// in the stream's timestamps (sound lost) is played as silence, sound that comes too late
// to be heard on time is dropped.
//
// Positions are kept as sample frames counted since the buffer was attached, so that
// laps round the buffer never confuse them; behind the sound written, the buffer is kept
// silent up to the cursor, so a feed that runs dry (an underrun, counted) plays silence,
// never old sound.
//
// Threads: one owner (the audio worker, or the thread that ended it) calls everything
// but Stats, which any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/drift_control.h"
#include "audio/kept_sound.h"
#include "audio/resampler.h"
#include "audio/sound_schedule.h"
#include "platform/dsound.h"

namespace qelvano::audio {

struct SoundOutputStats {
    uint64_t framesWritten = 0; // sample frames written, after resampling
    uint64_t underruns = 0;     // times the device ran dry before the next frame came
    uint64_t silenceFrames = 0; // silence heard in the middle of the sound: underruns, gaps
    uint64_t droppedFrames = 0; // decoded sample frames too late to be heard, not played
    uint64_t moves = 0;         // times the sound was placed anew beside its schedule
    double ppm = 0;             // the resampling now (positive: stretched)
    bool lost = false;          // the device failed while in use
};

class SoundOutput final {
public:
    // PCM of `channels` at `sampleRate`.
    SoundOutput(int channels, uint32_t sampleRate);

    // The looping buffer to play through from now on, `bufferBytes` long (none: nothing
    // is played). Everything of the one before is forgotten but the schedule.
    void Attach(std::shared_ptr<platform::dsound::SoundBuffer> buffer, uint32_t bufferBytes);

    // A frame of `timestamp` was taken at clock `arrivalMs`, heard or not: the schedule
    // follows it. `resync`: the stream starts anew here (a start, a seek), the sound
    // written ahead is dropped and the schedule anchored to this frame, or, while the
    // video's clock is followed, to the video's next anchor (the frames wait for it, a
    // little while at most).
    void Arrived(uint32_t timestamp, bool resync, uint32_t arrivalMs);
    // The video's presentation clock was anchored: the picture of `timestamp` is
    // presented at clock `clockMs`. From now on the schedule is the video's: it moves
    // with each anchor, and the sound is placed anew where it strays from it.
    void FollowPresentation(uint32_t clockMs, uint32_t timestamp, uint32_t nowMs);
    // The frame's decoded PCM (`frames` interleaved sample frames), to be heard: written
    // where the schedule wants it, at clock `nowMs`.
    void Write(const int16_t *pcm, size_t frames, uint32_t timestamp, uint32_t nowMs);
    // A frame decoded while the sound is silenced: kept (as Write keeps what it writes)
    // for half a second, so that when the sound comes back (after a pause, a speed
    // change, sound turned back on) what is still due of it is heard at once.
    void Keep(const int16_t *pcm, size_t frames, uint32_t timestamp);
    // Without a frame, at least every few hundred milliseconds while the device plays:
    // follows the cursor and keeps the buffer silent ahead of it.
    void Tick(uint32_t nowMs);
    // The sound written and not yet heard is dropped; the next frame starts anew (the
    // device was stopped, or the sound gathers anew).
    void Discard();
    // Nothing is heard from here on until the next Write (the host muted it; the buffer
    // was cleared): the sound starts anew then, where the schedule says.
    void Silenced();
    // The sound is heard again (the host unmuted it; the buffer was cleared): what is
    // kept of it and still due plays at once.
    void Resumed(uint32_t nowMs);
    // Plays what was written to its end (what the resampler holds included), looking at
    // the cursor every few ms for as long as `go` stays set and the device moves.
    void PlayOut(const std::atomic<bool> &go);

    // Whether the device plays sound written by this output now.
    bool Playing() const { return devicePlaying_; }
    // Whether frames wait for the video's anchor (Tick lets them go at the latest
    // kHoldMs after they came).
    bool Holding() const { return holding_; }
    static constexpr uint32_t kHoldMs = 200;
    SoundOutputStats Stats() const;

private:
    using Buffer = platform::dsound::SoundBuffer;

    // Reads the cursor: played_ and safe_. False without a usable buffer.
    bool Track(uint32_t nowMs);
    void Place(const int16_t *pcm, size_t frames, uint32_t timestamp, uint32_t nowMs);
    // Plays what is kept of the sound just before stream time `streamMs` and still due;
    // true when anything was.
    bool PlayKept(std::optional<double> beforeMs, uint32_t nowMs);
    void Release(uint32_t nowMs, bool anchorless);
    void Start(const int16_t *pcm, size_t frames, double streamMs, uint32_t nowMs);
    void Continue(const int16_t *pcm, size_t frames, double streamMs, uint32_t nowMs);
    // Resamples `frames` input frames and writes the output at `at`.
    void Feed(const int16_t *pcm, size_t frames, uint64_t at);
    // Writes the output gathered in out_ at absolute frame `at`.
    void WriteOut(uint64_t at);
    // Zeroes [from, to) (absolute frames) in the buffer.
    void Clear(uint64_t from, uint64_t to);
    // Keeps the buffer silent from the end of the sound up to the cursor.
    void ClearAhead();
    // The schedule moves so that stream time `streamMs` is heard a little after the
    // earliest the device can take it (behind_: the usual lead after now).
    void GoOnLater(double streamMs, uint32_t nowMs);
    // Milliseconds from now until stream time `streamMs` is due by the video's anchor.
    double VideoDueInMs(double streamMs, uint32_t nowMs) const;
    // Milliseconds from now until absolute frame `at` is heard.
    double HeardInMs(uint64_t at) const;
    void Lose();
    void Count(const std::function<void(SoundOutputStats &)> &change);

    const int channels_;
    const uint32_t rate_;
    const uint32_t frameBytes_;
    std::shared_ptr<Buffer> buffer_;
    uint64_t size_ = 0;   // buffer frames
    uint32_t origin_ = 0; // buffer frame of absolute frame 0

    // Absolute sample frames since Attach.
    uint64_t played_ = 0;  // the cursor
    uint64_t safe_ = 0;    // the device's write cursor: the first frame still writable
    uint64_t written_ = 0; // the end of the sound written
    uint64_t cleared_ = 0; // [written_, cleared_) is silent
    uint32_t lastCursor_ = 0;
    uint32_t lastReadMs_ = 0;
    bool devicePlaying_ = false;
    bool lost_ = false;

    bool streaming_ = false; // frames follow each other in the buffer
    bool silenced_ = false;  // the host silenced the sound since the last frame written
    bool audible_ = false;   // what is written is heard (not muted)
    bool freshAnchor_ = false; // the schedule was anchored by the frame being written
    bool lastResync_ = false;  // the frame before carried the resync flag
    bool dry_ = false;         // the device ran out of sound, counted as an underrun
    // The schedule is the video's (FollowPresentation); the last anchor came at
    // videoAnchorMs_.
    bool followingVideo_ = false;
    uint32_t videoAnchorMs_ = 0;
    uint32_t videoClock_ = 0;
    uint32_t videoTimestamp_ = 0;
    // The pictures fell behind their clock: the sound follows its frames as they come
    // until they are on it again. `dropping_`: late sound is being dropped, since
    // droppingSince_.
    bool behind_ = false;
    bool dropping_ = false;
    uint32_t droppingSince_ = 0;
    // Frames of a stream that starts anew, waiting for the video's anchor.
    struct HeldFrame {
        uint32_t timestamp;
        size_t offset; // in heldPcm_, samples
        size_t frames;
    };
    bool holding_ = false;
    uint32_t holdUntil_ = 0;
    std::vector<HeldFrame> held_;
    std::vector<int16_t> heldPcm_;
    uint64_t input_ = 0; // input frames of the stream since it started

    SoundSchedule schedule_;
    StreamTimeline timeline_;
    DriftControl control_;
    Resampler resampler_;
    KeptSound kept_;
    std::vector<int16_t> out_;
    std::vector<uint8_t> zeros_;

    mutable std::mutex statsLock_;
    SoundOutputStats stats_;
};

} // namespace qelvano::audio
