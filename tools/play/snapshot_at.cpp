#include "tools/play/snapshot_at.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "tools/common/exit_status.h"
#include "tools/common/time_text.h"
#include "tools/play/picture_file.h"

namespace qelvano::play {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long to wait for pictures before giving up: far beyond a decode of any key frame
// interval, so only a recording that yields no picture ends here.
constexpr auto kPatience = 20s;
// After a seek, the first picture comes as soon as its key frame is decoded; none in this
// time means the seek found no key frame at or after its target (past the last one).
constexpr auto kSeekPatience = 2s;
// After the last frame was read, this long without a picture means the last one came.
constexpr auto kQuietAtEnd = 300ms;

// Takes the callback's pictures of one run from a start point.
class Picker {
public:
    Picker(const Channel &channel, uint32_t atMs) : channel_(channel), at_(atMs) {}

    void Reset()
    {
        std::lock_guard hold(lock_);
        first_.reset();
        atOrBefore_.reset();
        after_.reset();
    }

    void Take(const QELVANO_VideoFrameInfo &info)
    {
        const uint32_t ms = channel_.Since(info.timestamp);
        std::lock_guard hold(lock_);
        if (!first_)
            first_ = ms;
        if (after_)
            return;
        if (ms <= at_) {
            atOrBefore_.emplace().CopyFrom(info);
        } else {
            after_.emplace().CopyFrom(info);
        }
        changed_.notify_all();
    }

    // Waits until `done` holds (under the lock) or `until` passes; true when it held.
    template <class Pred> bool WaitFor(Pred done, Clock::time_point until)
    {
        std::unique_lock hold(lock_);
        return changed_.wait_until(hold, until, [&] { return done(); });
    }
    template <class Pred> bool Check(Pred done)
    {
        std::lock_guard hold(lock_);
        return done();
    }

    // Under the lock, from the predicates.
    const std::optional<uint32_t> &First() const { return first_; }
    const std::optional<Picture> &AtOrBefore() const { return atOrBefore_; }
    const std::optional<Picture> &After() const { return after_; }

private:
    const Channel &channel_;
    const uint32_t at_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<uint32_t> first_; // time of the run's first picture
    std::optional<Picture> atOrBefore_, after_;
};

// True once the whole file was read and no picture came for a while: nothing follows.
bool Ended(const Channel &c)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    return QELVANO_GetPlayedTime(c.Port()) >= c.Duration() &&
           now - std::chrono::milliseconds(c.LastPictureAt()) >= kQuietAtEnd;
}

} // namespace

SnapshotOutcome SnapshotAt(Channel &channel, uint32_t atMs, const std::string &path)
{
    const int32_t port = channel.Port();
    if (atMs > channel.Duration())
        return {tools::kExitUsage, "--snapshot-at " + tools::ClockText(atMs) +
                                       " lies beyond the end of the recording (" +
                                       tools::ClockText(channel.Duration()) + ")"};
    // No pre-buffer: the decoder then presents every picture as soon as it is decoded.
    QELVANO_SetParameter(port, 0, 0, 0);
    Picker picker(channel, atMs);
    channel.OnPicture([&](const QELVANO_VideoFrameInfo &info) { picker.Take(info); });

    uint32_t back = 0; // how far before the asked time this run aims
    for (;;) {
        picker.Reset();
        uint32_t aim = back >= atMs ? 0 : atMs - back;
        // Asked before Play, the seek is where the reading begins. Without a key frame
        // to seek from, reading begins at the start of the file.
        if (aim > 0 && QELVANO_SetPlayedTime(port, aim) != QELVANO_OK)
            aim = 0;
        if (channel.Play(0, 0) != QELVANO_OK)
            return {tools::kExitNotRecording, channel.Path() + ": cannot be played"};
        const auto until = Clock::now() + kPatience;
        const bool came = picker.WaitFor([&] { return picker.First().has_value(); },
                                         aim > 0 ? Clock::now() + kSeekPatience : until);
        if (!came && aim == 0) {
            channel.Stop();
            return {tools::kExitNotRecording, channel.Path() + ": no picture could be decoded"};
        }
        // Landed after the asked time, or nowhere: aim earlier, twice as far each time.
        if (!came || picker.Check([&] { return aim > 0 && *picker.First() > atMs; })) {
            channel.Stop();
            back = back ? back * 2 : 1000;
            continue;
        }
        // The picture after the asked time tells that the one before it is the last at
        // or before it; the end of the recording tells the same.
        while (!picker.WaitFor([&] { return picker.After().has_value(); }, Clock::now() + 50ms)) {
            if (Ended(channel) || Clock::now() > until)
                break;
        }
        channel.Stop();
        break;
    }
    channel.OnPicture(nullptr);

    const Picture *picture = nullptr;
    std::string note;
    if (picker.AtOrBefore()) {
        picture = &*picker.AtOrBefore();
    } else if (picker.After()) {
        picture = &*picker.After();
        note = " (no picture before it can be decoded)";
    } else {
        return {tools::kExitNotRecording, channel.Path() + ": no picture could be decoded"};
    }
    const std::string error = WritePicture(*picture, path);
    if (!error.empty())
        return {tools::kExitOutput, path + ": " + error};
    return {tools::kExitOk, "snapshot: " + path + ": the picture at " +
                                tools::ClockText(channel.Since(picture->timestamp)) + note};
}

} // namespace qelvano::play
