#include "tools/play/channel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace qelvano::play {

namespace {

// Ports hand the callback their channel; the port is the callback's first argument.
std::array<std::atomic<Channel *>, 500> channels{};

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The port a stream's length is measured on, apart from the channels' own.
constexpr int32_t kMeasurePort = 499;

} // namespace

Channel::Channel(int32_t port, std::string path, bool stream)
    : port_(port), path_(std::move(path)), stream_(stream)
{
    channels[size_t(port_)] = this;
}

Channel::~Channel()
{
    Close();
    channels[size_t(port_)] = nullptr;
}

int32_t Channel::Open()
{
    if (!stream_) {
        const int32_t r = QELVANO_OpenFile(port_, path_.c_str());
        if (r == QELVANO_OK)
            duration_ = QELVANO_GetFileTime(port_);
        return r;
    }
    // A live stream: its header first, then the recording's bytes at its own pace. The
    // file port measures how long the recording plays, which sets the pace.
    const int32_t measured = QELVANO_OpenFile(kMeasurePort, path_.c_str());
    if (measured != QELVANO_OK)
        return measured;
    duration_ = QELVANO_GetFileTime(kMeasurePort);
    QELVANO_CloseFile(kMeasurePort);
    std::ifstream in(path_, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    // The header is 60 bytes, 72 in version 2 (the 32-bit version at byte 16); the
    // stream input takes the first 60 and skips the rest as it skips any stray bytes.
    headerLength_ = 60;
    if (bytes_.size() >= 72 && bytes_[16] == 2 && bytes_[17] == 0 && bytes_[18] == 0 && bytes_[19] == 0)
        headerLength_ = 72;
    if (bytes_.size() < headerLength_)
        return QELVANO_ERR_SIZE;
    return QELVANO_OpenStream(port_, bytes_.data(), 60);
}

int32_t Channel::Play(QELVANO_HWND window, uint32_t endMessage)
{
    window_ = window;
    QELVANO_SetDecodeCallBack(port_, &Channel::Callback, 0);
    if (window && endMessage)
        QELVANO_SetFileEndMsgWnd(port_, window, endMessage);
    const int32_t r = QELVANO_Play(port_, window);
    if (r != QELVANO_OK)
        return r;
    QELVANO_PlaySound(port_);
    soundOn_ = true;
    // Sound that cannot be heard is said so, once for all channels.
    static std::atomic<bool> said{false};
    if (int32_t out = 0; QELVANO_GetSoundOutput(port_, &out) == QELVANO_OK && out != QELVANO_SOUND_OUTPUT_OPEN &&
                         !said.exchange(true))
        std::fprintf(stderr, "no sound device: playing without sound\n");
    if (stream_ && !pushing_) {
        pushing_ = true;
        pushDone_ = false;
        pusher_ = std::thread([this] { Push(); });
    }
    return r;
}

void Channel::Restart()
{
    if (stream_)
        return; // a live stream goes on; the pusher starts the recording again
    QELVANO_Stop(port_);
    level_ = kNormalLevel;
    paused_ = false;
    Play(window_, 0);
}

void Channel::Close()
{
    pushing_ = false;
    if (pusher_.joinable())
        pusher_.join();
    QELVANO_CloseFile(port_); // closes either kind of port
}

void Channel::Push()
{
    // Random pieces of 1 to 2000 bytes at the recording's own byte rate; a piece the
    // player refuses is lost, as it would be on a live link.
    std::mt19937 rng{uint32_t(port_)};
    const size_t body = bytes_.size() - headerLength_;
    const double bytesPerMs = duration_ ? double(body) / duration_ : double(body);
    const int64_t start = NowMs();
    size_t at = headerLength_;
    while (pushing_) {
        if (at >= bytes_.size()) {
            pushDone_ = true;
            break;
        }
        const size_t piece = std::min<size_t>(1 + rng() % 2000, bytes_.size() - at);
        const double due = double(at - headerLength_ + piece) / bytesPerMs;
        while (pushing_ && double(NowMs() - start) < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QELVANO_InputData(port_, bytes_.data() + at, uint32_t(piece));
        at += piece;
    }
}

void Channel::Callback(int32_t port, int32_t kind, void *info, int32_t)
{
    if (port < 0 || port >= int32_t(channels.size()) || kind != QELVANO_FRAME_VIDEO)
        return;
    if (Channel *c = channels[size_t(port)].load()) {
        const uint32_t ts = static_cast<const QELVANO_VideoFrameInfo *>(info)->timestamp;
        if (!c->seenPicture_.exchange(true))
            c->firstTimestamp_ = ts;
        c->lastTimestamp_ = ts;
        c->pictures_.fetch_add(1);
        c->lastPictureAt_ = NowMs();
    }
}

uint32_t Channel::Position() const
{
    if (!seenPicture_)
        return 0;
    return std::min(lastTimestamp_.load() - firstTimestamp_.load(), duration_);
}

void Channel::TogglePause()
{
    paused_ = !paused_;
    QELVANO_Pause(port_, paused_ ? 1 : 0);
    if (!paused_ && level_ == 2) {
        level_ = kNormalLevel;
        QELVANO_Play(port_, window_);
    }
}

void Channel::Step()
{
    paused_ = true;
    level_ = 2;
    QELVANO_OneByOne(port_);
}

void Channel::Faster()
{
    if (QELVANO_Fast(port_) != QELVANO_OK)
        return;
    paused_ = false;
    level_ = level_ < 3 ? 8 : std::min(level_ + 1, 11);
}

void Channel::Slower()
{
    if (QELVANO_Slow(port_) != QELVANO_OK)
        return;
    paused_ = false;
    level_ = level_ < 3 ? 6 : std::max(level_ - 1, 3);
}

void Channel::NormalSpeed()
{
    paused_ = false;
    level_ = kNormalLevel;
    QELVANO_Play(port_, window_);
}

void Channel::SeekBy(int32_t ms)
{
    if (stream_ || duration_ == 0)
        return;
    const int64_t target = std::clamp<int64_t>(int64_t(Position()) + ms, 0, int64_t(duration_));
    QELVANO_SetPlayedTime(port_, uint32_t(target));
}

std::string Channel::Snapshot()
{
    std::string base = path_.substr(path_.find_last_of('/') + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos)
        base.resize(dot);
    char name[64];
    std::snprintf(name, sizeof name, "-%08u.bmp", Position());
    const std::string path = base + name;
    return Snapshot(path) ? path : std::string();
}

bool Channel::Snapshot(const std::string &path) { return QELVANO_CapPic(port_, path.c_str()) == QELVANO_OK; }

void Channel::ToggleMute()
{
    soundOn_ = !soundOn_;
    if (soundOn_)
        QELVANO_PlaySound(port_);
    else
        QELVANO_StopSound(port_);
}

void Channel::ChangeVolume(int steps)
{
    const int64_t v = std::clamp<int64_t>(int64_t(volume_) + int64_t(steps) * 6553, 0, 0xFFFF);
    volume_ = uint32_t(v);
    if (QELVANO_SetVolume(port_, volume_) == QELVANO_OK && volume_ != 0)
        soundOn_ = true;
}

bool Channel::StartRecording(const std::string &path)
{
    return QELVANO_StartMp4Capture(port_, path.c_str()) == QELVANO_OK;
}

bool Channel::StartAsf(const std::string &path)
{
    return QELVANO_StartASFFileCap(port_, path.c_str(), 0) == QELVANO_OK;
}

} // namespace qelvano::play
