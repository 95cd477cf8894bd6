#include "player/player.h"

#include <algorithm>

#include "format/frame_header.h"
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

bool Player::StartAsfCapture(const char *path, int32_t flag)
{
    if (!path || !*path || !opened_ || asfOn_)
        return false;
    if (!asfWriter_) {
        asfWriter_ = asf::CreateAsfWriter();
        if (!asfWriter_)
            return false;
        asfWriter_->SetAudioCodec(header_.audioCodec);
        asfWriter_->SetFourCCValue(header_.videoCodec);
        asfWriter_->SetStreams(header_.hasAudio ? 2 : 1);
        asfWriter_->SetAudioFormat(header_.channels, header_.sampleRate,
                                   uint32_t(header_.audioBitRate) * 1000 / 8);
        asfWriter_->SetVideoFormat(header_.width, header_.height);
    }
    asfWriter_->SetBroadcast(flag);
    // A file that cannot be created still counts as started: the writer then discards
    // what it writes until the recording stops. A path that is not a regular file is
    // refused.
    if (asfWriter_->OpenToFile(path) == -3)
        return false;
    asfWaitingForKey_ = true;
    asfOn_ = true;
    return true;
}

bool Player::StopAsfCapture()
{
    if (!asfOn_)
        return false;
    asfOn_ = false;
    if (!asfWriter_)
        return false;
    asfWriter_->Close(); // the writer stays for the next start
    return true;
}

void Player::EndAsfCapture()
{
    asfOn_ = false;
    if (asfWriter_) {
        asfWriter_->Close();
        asfWriter_.reset();
    }
}

void Player::AsfFrameFeed(const uint8_t *record, size_t length)
{
    if (!asfOn_ || !asfWriter_ || length < format::kDescriptorSize)
        return;
    const format::FrameDescriptor d = format::ReadDescriptor(record);
    // The video length is signed in the file; a frame whose lengths do not fit its
    // record is not recorded.
    const int64_t video = std::max<int64_t>(int32_t(d.videoLength), 0);
    if (int64_t(d.PayloadOffset()) + video + d.audioLength > int64_t(length))
        return;
    if (asfWaitingForKey_) {
        if (video == 0 || d.keyFlag == 0)
            return;
        asfWaitingForKey_ = false;
    }
    // Sound starts right after the video payload.
    const uint8_t *payload = record + d.PayloadOffset();
    asfWriter_->WriteFrame(payload, uint32_t(video), payload + video, d.audioLength,
                           d.timestamp, d.keyFlag != 0);
}

int32_t Player::StartNativeCapture(const char *path)
{
    if (!path || !*path || !opened_)
        return QELVANO_ERR_OPEN;
    return native_.Start(path, header_) ? QELVANO_OK : QELVANO_ERR_OPEN;
}

int32_t Player::StopNativeCapture() { return native_.Stop() ? QELVANO_OK : QELVANO_ERR_OPEN; }

void Player::NativeFrameWrite(const uint8_t *record, size_t length)
{
    native_.FileFrameWrite(record, length);
}

} // namespace qelvano::player
