#include "player/player.h"

#include "player/play_controls.h"

namespace qelvano::player {

Player::Player(int32_t port, int32_t queueReserve)
    : port_(port), resumeState_(kStateNormal), queueReserve_(queueReserve)
{
}

Player::~Player() = default;

void Player::SetBufferDepth(int32_t frames) { bufferDepth_ = frames; }

void Player::SetQueueReserve(int32_t frames) { queueReserve_ = frames; }

void Player::SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t user)
{
    callback_ = callback;
    user_ = user;
}

void Player::SetFileEndMsgWnd(platform::WindowHandle window, uint32_t message)
{
    endWindow_ = window;
    endMessage_ = message;
}

EngineSetup Player::SetupFor(platform::WindowHandle window) const
{
    EngineSetup s;
    s.window = window;
    s.queueReserve = queueReserve_;
    s.header = &header_;
    s.bufferDepth = bufferDepth_;
    s.callback = callback_;
    s.user = user_;
    s.port = port_;
    return s;
}

// Every operation below needs an engine; MakeEngine (engine_link.h) makes none in this
// build, so each gives the answer for a player that is not playing.

int32_t Player::Pause(bool) { return QELVANO_ERR_NOT_PLAYING; }
int32_t Player::Fast() { return QELVANO_ERR_NOT_PLAYING; }
int32_t Player::Slow() { return QELVANO_ERR_NOT_PLAYING; }
int32_t Player::OneByOne() { return QELVANO_ERR_NOT_PLAYING; }
int32_t Player::PlaySound() { return QELVANO_ERR_NOT_PLAYING; }
int32_t Player::StopSound() { return QELVANO_ERR_NOT_PLAYING; }
int32_t Player::SetVolume(uint32_t) { return QELVANO_ERR_NOT_PLAYING; }
int32_t Player::Refresh() { return QELVANO_ERR_NOT_PLAYING; }
int32_t Player::CapPic(const char *) { return QELVANO_ERR_NOT_PLAYING; }

int32_t Player::SetDisplayRect(int32_t, const QELVANO_RECT *, platform::WindowHandle, bool)
{
    return QELVANO_ERR_OPEN;
}

int32_t Player::GetVideoSize(int32_t *, int32_t *) { return QELVANO_ERR_OPEN; }

int32_t Player::QueuedFrames() const { return -1; }

// The ASF writer and native-format recording are components of their own, not part of
// this build: nothing can be started, so nothing is ever recording.
bool Player::StartAsfCapture(const char *, int32_t) { return false; }
bool Player::StopAsfCapture() { return false; }
int32_t Player::StartNativeCapture(const char *) { return QELVANO_ERR_OPEN; }
int32_t Player::StopNativeCapture() { return QELVANO_ERR_OPEN; }

} // namespace qelvano::player
