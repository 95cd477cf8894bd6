// One channel of qelvano-play: a recording on one port, played as a file or pushed as a
// live stream, with the controls the keys map to, the latest picture the decode
// callback handed over, and the recordings made of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qelvano/qelvano.h"
#include "tools/play/picture.h"
#include "tools/play/recording_probe.h"

namespace qelvano::play {

// The play-state levels the controls step through: 3 to 6 slow, 7 normal, 8 to 11 fast.
inline constexpr int kNormalLevel = 7;

class Channel {
public:
    Channel(int32_t port, std::string path, bool stream);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Opens the port: 0, or the library's result code.
    int32_t Open();
    // The recording as probed by Open (header, first timestamp).
    const RecordingProbe &Probe() const { return probe_; }
    // Called for every picture on the callback's thread, after it is stored; set before
    // Play, never while playing.
    void OnPicture(std::function<void(const QELVANO_VideoFrameInfo &)> observer) { observer_ = std::move(observer); }
    // Plays into the window (0: none, the callback only), with the end message set.
    int32_t Play(QELVANO_HWND window, uint32_t endMessage);
    void Restart();
    void Stop();
    void Close();

    void TogglePause();
    void Step();
    void Faster();
    void Slower();
    void NormalSpeed();
    void SeekBy(int32_t ms);
    void SeekTo(uint32_t ms);
    void ToggleMute();
    // Volume in percent after the change.
    int ChangeVolume(int steps);
    int VolumePercent() const;

    // The latest picture, written as "NAME-MMMMMMMM.EXT" (its time from the start, in
    // ms) in the current folder: the name, or nothing with the reason in error.
    std::optional<std::string> Snapshot(const std::string &extension, std::string &error) const;

    int32_t Port() const { return port_; }
    const std::string &Path() const { return path_; }
    // The file's name without its folders.
    std::string Name() const;
    bool IsStream() const { return stream_; }
    // Milliseconds from the recording's first picture to the picture shown last (what
    // the viewer sees; the library's played time runs ahead of it by what is buffered).
    uint32_t Position() const;
    // The time of a picture's timestamp from the recording's start.
    uint32_t Since(uint32_t timestamp) const;
    uint32_t Duration() const { return duration_; }
    uint64_t Pictures() const { return pictures_.load(); }
    std::optional<Picture> LatestPicture() const { return store_.Latest(); }
    // Milliseconds on the steady clock when the last picture came; 0 before any.
    int64_t LastPictureAt() const { return lastPictureAt_.load(); }
    int Level() const { return level_; }
    bool Paused() const { return paused_; }
    bool Muted() const { return HasSound() && !soundOn_; }
    bool HasSound() const { return probe_.header.hasAudio != 0; }
    // The pushing of a live stream has reached the end of the recording.
    bool PushDone() const { return pushDone_.load(); }

private:
    static void Callback(int32_t port, int32_t kind, void *info, int32_t user);
    void Push();

    const int32_t port_;
    const std::string path_;
    const bool stream_;
    RecordingProbe probe_;
    QELVANO_HWND window_ = 0;
    uint32_t duration_ = 0;
    int level_ = kNormalLevel;
    bool paused_ = false;
    bool soundOn_ = false;
    uint32_t volume_ = 0xFFFF;
    std::function<void(const QELVANO_VideoFrameInfo &)> observer_;
    PictureStore store_;
    std::atomic<uint64_t> pictures_{0};
    std::atomic<int64_t> lastPictureAt_{0};
    std::atomic<bool> seenPicture_{false};
    std::atomic<uint32_t> firstTimestamp_{0}; // the recording's origin
    std::atomic<uint32_t> lastTimestamp_{0};
    std::vector<uint8_t> bytes_; // a stream's recording
    size_t headerLength_ = 0;
    std::atomic<bool> pushing_{false};
    std::atomic<bool> pushDone_{false};
    std::thread pusher_;
};

} // namespace qelvano::play
