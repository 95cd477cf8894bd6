// PLACEHOLDER AudioPlayer, on the engine branch only, so that the engine links before the
// real audio player lands: Init and Start succeed, Post frees the node and accepts it,
// nothing is played, counts stay 0. Replaced by audio/audio_player.cpp at merge; no test
// of sound behaviour runs against it.
#include "audio/audio_player.h"

namespace qelvano::audio {

struct AudioPlayer::State {};

AudioPlayer::AudioPlayer() : state_(std::make_unique<State>()) {}
AudioPlayer::~AudioPlayer() = default;
int AudioPlayer::Init(platform::WindowHandle, const WaveFormat *, int32_t) { return 0; }
int AudioPlayer::Start() { return 0; }
void AudioPlayer::StopThread(const std::atomic<bool> *) {}
void AudioPlayer::Close() {}
int AudioPlayer::SetWindow(platform::WindowHandle, const WaveFormat *) { return 0; }
bool AudioPlayer::Post(format::FrameNodePtr node)
{
    node.reset();
    return true;
}
void AudioPlayer::StopOutput() {}
int AudioPlayer::SetVolume(uint32_t) { return 0; }
int AudioPlayer::SetMute(int) { return 0; }
int AudioPlayer::Pending() const { return 0; }
bool AudioPlayer::Idle() const { return true; }
void AudioPlayer::SetDecodeCallBack(QELVANO_DecodeCallBack, int32_t, int32_t) {}

} // namespace qelvano::audio
