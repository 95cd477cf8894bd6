#include "tools/play/channel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "tools/play/picture_file.h"

namespace qelvano::play {

namespace {

// Ports hand the callback their channel; the port is the callback's first argument.
std::array<std::atomic<Channel *>, QELVANO_MAX_PORTS> channels{};

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The port a stream's length is measured on, apart from the channels' own.
constexpr int32_t kMeasurePort = QELVANO_MAX_PORTS - 1;
// One volume step, a tenth of the range.
constexpr int64_t kVolumeStep = 6553;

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

std::string Channel::Name() const { return path_.substr(path_.find_last_of('/') + 1); }

int32_t Channel::Open()
{
    if (auto probe = ProbeRecording(path_))
        probe_ = *probe;
    if (!stream_) {
        const int32_t r = QELVANO_OpenFile(port_, path_.c_str());
        if (r == QELVANO_OK) {
            duration_ = QELVANO_GetFileTime(port_);
            if (probe_.firstTimestamp) {
                firstTimestamp_ = *probe_.firstTimestamp;
                seenPicture_ = true; // the origin is known before any picture
            }
        }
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
    soundOn_ = QELVANO_PlaySound(port_) == QELVANO_OK;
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

void Channel::Stop()
{
    pushing_ = false;
    if (pusher_.joinable())
        pusher_.join();
    QELVANO_Stop(port_);
}

void Channel::Close()
{
    Stop();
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
    Channel *c = channels[size_t(port)].load();
    if (!c)
        return;
    const auto &picture = *static_cast<const QELVANO_VideoFrameInfo *>(info);
    c->store_.Store(picture);
    // A stream's origin is its first picture; a file's is known from its probe.
    if (!c->seenPicture_.exchange(true))
        c->firstTimestamp_ = picture.timestamp;
    c->lastTimestamp_ = picture.timestamp;
    c->pictures_.fetch_add(1);
    c->lastPictureAt_ = NowMs();
    if (c->observer_)
        c->observer_(picture);
}

uint32_t Channel::Since(uint32_t timestamp) const { return timestamp - firstTimestamp_.load(); }

uint32_t Channel::Position() const
{
    if (!seenPicture_ || pictures_ == 0)
        return 0;
    const uint32_t at = Since(lastTimestamp_.load());
    return stream_ ? at : std::min(at, duration_);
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
    SeekTo(uint32_t(std::clamp<int64_t>(int64_t(Position()) + ms, 0, int64_t(duration_))));
}

void Channel::StepBack()
{
    if (QELVANO_OneByOneBack(port_) == QELVANO_OK)
        paused_ = true;
}

void Channel::SeekExactBy(int32_t ms)
{
    SeekExactTo(uint32_t(std::clamp<int64_t>(int64_t(Position()) + ms, 0, int64_t(duration_))));
}

void Channel::SeekExactTo(uint32_t ms)
{
    if (stream_ || duration_ == 0)
        return;
    QELVANO_SetPlayedTimeExact(port_, std::min(ms, duration_));
}

void Channel::ToggleBackward()
{
    if (Direction() < 0) {
        QELVANO_Pause(port_, 0); // forward from the picture shown
        return;
    }
    if (QELVANO_PlayBackward(port_) == QELVANO_OK) {
        paused_ = false;
        if (level_ == 2)
            level_ = kNormalLevel;
    }
}

void Channel::ScanFaster()
{
    const uint32_t now = ScanMultiple();
    if (QELVANO_KeyFrameScan(port_, now == 0 ? 16 : std::min<uint32_t>(now * 2, 256)) == QELVANO_OK) {
        paused_ = false;
        level_ = kNormalLevel;
    }
}

void Channel::ScanSlower()
{
    const uint32_t now = ScanMultiple();
    if (now != 0)
        QELVANO_KeyFrameScan(port_, now <= 16 ? 0 : now / 2);
}

int Channel::Direction() const
{
    QELVANO_ReviewState state{};
    return QELVANO_GetReviewState(port_, &state) == QELVANO_OK ? state.direction : 1;
}

uint32_t Channel::ScanMultiple() const
{
    QELVANO_ReviewState state{};
    return QELVANO_GetReviewState(port_, &state) == QELVANO_OK ? state.scanMultiple : 0;
}

void Channel::SeekTo(uint32_t ms)
{
    if (stream_ || duration_ == 0)
        return;
    QELVANO_SetPlayedTime(port_, std::min(ms, duration_));
}

std::optional<std::string> Channel::Snapshot(const std::string &extension, std::string &error) const
{
    const std::optional<Picture> picture = store_.Latest();
    if (!picture) {
        error = "no picture yet";
        return std::nullopt;
    }
    std::string base = Name();
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.resize(dot);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%08u.", Since(picture->timestamp));
    const std::string path = base + suffix + extension;
    error = WritePicture(*picture, path);
    if (!error.empty())
        return std::nullopt;
    return path;
}

void Channel::ToggleMute()
{
    soundOn_ = !soundOn_;
    if (soundOn_)
        QELVANO_PlaySound(port_);
    else
        QELVANO_StopSound(port_);
}

int Channel::ChangeVolume(int steps)
{
    volume_ = uint32_t(std::clamp<int64_t>(int64_t(volume_) + steps * kVolumeStep, 0, 0xFFFF));
    if (QELVANO_SetVolume(port_, volume_) == QELVANO_OK && volume_ != 0)
        soundOn_ = true;
    return VolumePercent();
}

int Channel::VolumePercent() const { return int((volume_ * 100 + 0x7FFF) / 0xFFFF); }

} // namespace qelvano::play
