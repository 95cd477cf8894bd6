// AudioPlayer: the sound of one player. A worker thread takes the frame nodes the engine
// posts, decodes them with the stream's codec (MPEG audio, G.722 or voice-codec frames),
// hands the PCM to the host's decode callback and plays it through a looping three-second
// buffer of the sound device (platform/dsound.h): continuously, from the first frame, in
// step with the pictures (audio/sound_output.h).
//
// Threads: the engine thread posts frames and stops the output; host threads set volume
// and mute and, through the engine, init, start, stop and close it; the worker decodes
// and writes. The worker takes the frames from an input of its own and waits on one
// wake-up, woken only while it waits: frames posted while it works cost it none.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/output_state.h"
#include "audio/sound_output.h"
#include "format/frame_node.h"
#include "platform/dsound.h"
#include "platform/window.h"
#include "qelvano/qelvano.h"

namespace qelvano::audio {

// The PCM format record handed to Init and SetWindow (a WAVEFORMATEX of 18 bytes): the
// sound device's own.
using WaveFormat = platform::dsound::WaveFormat;

// 16-bit PCM of `channels` at `sampleRate`, as the engine describes its stream's sound.
constexpr WaveFormat PcmFormat(int32_t channels, int32_t sampleRate)
{
    WaveFormat f;
    f.channels = uint16_t(channels);
    f.samplesPerSecond = uint32_t(sampleRate);
    f.averageBytesPerSecond = uint32_t(sampleRate) * uint32_t(channels * 2);
    f.blockAlign = uint16_t(channels * 2);
    return f;
}

// Audio codec codes of the StreamHeader.
inline constexpr int32_t kCodecMpegAudio = 85;
inline constexpr int32_t kCodecG722 = 254;
inline constexpr int32_t kCodecVoice = 20;

class AudioPlayer {
public:
    AudioPlayer();
    virtual ~AudioPlayer();
    AudioPlayer(const AudioPlayer &) = delete;
    AudioPlayer &operator=(const AudioPlayer &) = delete;

    // Closes what there is, makes the codec and the decode buffer and tries to create the
    // sound output for the window. 0 (also without a sound device); -1 no format; -3 codec
    // code unknown or codec not created; -4 no memory.
    int Init(platform::WindowHandle window, const WaveFormat *format, int32_t audioCodec);
    // Starts the worker; 0 also when it runs; -1 when the thread cannot be made.
    int Start();
    // Ends the worker; codec and output stay. With `playOut`, the sound already written
    // is played to its last byte first (a few frames ahead of the pictures), polled, for
    // as long as *playOut stays true (the end of a file; Stop and close clear it).
    void StopThread(const std::atomic<bool> *playOut = nullptr);
    // At the end of a stream whose frames have all been handled: plays the sound already
    // written to its last byte (as StopThread does), for as long as *playOut stays true,
    // then stops the device buffer. The worker keeps running, so that nothing here waits
    // for it (it may be in a host callback).
    void PlayOutAndStop(const std::atomic<bool> &playOut);
    // Ends the worker and releases output, codec and buffer. Mute, volume and the
    // callback values stay.
    void Close();
    // Stores the window; creates the sound output when there is none. 1 created now, 0.
    int SetWindow(platform::WindowHandle window, const WaveFormat *format);
    // Hands a frame to the worker: true accepted (the node is the player's now); false
    // refused (the worker does not run or cannot take it) and the node is freed.
    bool Post(format::FrameNodePtr node);
    // Stops the device buffer; the sound written ahead is dropped and the next PCM starts
    // anew.
    void StopOutput();
    // 1 done, 0 without sound output. SetVolume takes the low 16 bits (0 silent to 65535
    // full) and unmutes.
    int SetVolume(uint32_t volume);
    int SetMute(int mute);
    // Frames posted and not yet taken by the worker.
    int Pending() const;
    // True when the worker has finished every frame posted to it.
    bool Idle() const;
    void SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t port, int32_t user);
    // Told on the worker thread, with no lock held, when a frame leaves the worker's
    // input and none is left after it held two or more (`inputEmpty`: the engine thread
    // posts while at most one waits, so it waits for room only then), and when it has
    // finished every frame posted to it (`idle`); also when it ends. Must not block.
    // Before Start.
    using FrameEvents = std::function<void(bool inputEmpty, bool idle)>;
    void SetFrameEvents(FrameEvents events);

    // The video's presentation clock was anchored (a start, a seek, a resume, a speed
    // back to normal, a resynchronisation after damage): the picture of `timestamp` is
    // presented at platform::Milliseconds() reading `clockMs`, later ones by their
    // distance. The sound follows from its next frame on: without these calls it keeps a
    // schedule of its own, anchored as its stream starts. Any thread (the decode worker,
    // as it paces); never waits.
    void FollowPresentation(uint32_t clockMs, uint32_t timestamp);

    // Whether the sound can be heard. Any thread.
    OutputState Output() const;
    // What the output did so far (underruns, silence put in, sound dropped, resampling).
    SoundOutputStats Stats() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qelvano::audio
