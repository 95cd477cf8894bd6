#include "audio/sound_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/clock.h"

namespace qelvano::audio {

namespace ds = platform::dsound;

namespace {

// Beyond these the sound is not stretched towards its schedule but placed anew: sound
// later than kLateMs is dropped up to where it is due, sound earlier than kEarlyMs
// (a gap in the stream) waits in silence; off by kMovedMs either way, it is the
// schedule that moves (the stream jumped, as the video's clock re-anchors then).
constexpr double kLateMs = 40;
constexpr double kEarlyMs = 40;
constexpr double kMovedMs = 4000;
// Sound that ran dry while it follows no video clock goes on this much later.
constexpr double kJitterMs = 60;
// Sound dropped as too late for this long means the pictures fell behind their clock.
constexpr uint32_t kGiveUpMs = 500;
// The video's anchor that came this shortly before a stream's first frame is that
// stream's.
constexpr uint32_t kAnchorFreshMs = 100;
// The most sound frames wait for the video's anchor.
constexpr size_t kMaxHeldFrames = 64;
// Silence is kept ahead in steps of at least this (a twentieth of a second).
constexpr uint32_t kClearStepDivisor = 20;
// While the end plays out: its step, and how long past the sound's end it waits.
constexpr uint32_t kPlayOutStepMs = 10;
constexpr uint32_t kPlayOutSlackMs = 500;

uint32_t RoundMs(double ms) { return uint32_t(int32_t(std::lround(ms))); }

} // namespace

SoundOutput::SoundOutput(int channels, uint32_t sampleRate)
    : channels_(std::clamp(channels, 1, 2)), rate_(std::max<uint32_t>(sampleRate, 1)),
      frameBytes_(uint32_t(channels_) * 2), timeline_(rate_), resampler_(channels_), kept_(channels_, rate_)
{
}

void SoundOutput::Keep(const int16_t *pcm, size_t frames, uint32_t timestamp)
{
    kept_.Keep(pcm, frames, schedule_.Unwrap(timestamp));
}

bool SoundOutput::PlayKept(std::optional<double> beforeMs, uint32_t nowMs)
{
    if (!Track(nowMs))
        return false;
    kept_.PlayDue(
        beforeMs, StreamTimeline::kJumpMs, [&](double endMs) { return schedule_.DueInMs(endMs, nowMs) > 0; },
        [&](const int16_t *pcm, size_t frames, double streamMs) {
            if (!streaming_)
                Start(pcm, frames, streamMs, nowMs);
            else
                Continue(pcm, frames, streamMs, nowMs);
        });
    return streaming_;
}

void SoundOutput::Attach(std::shared_ptr<Buffer> buffer, uint32_t bufferBytes)
{
    buffer_ = std::move(buffer);
    size_ = bufferBytes / frameBytes_;
    if (size_ == 0)
        buffer_.reset();
    played_ = safe_ = written_ = cleared_ = 0;
    origin_ = 0;
    lastCursor_ = 0;
    lastReadMs_ = platform::Milliseconds();
    devicePlaying_ = false;
    lost_ = false;
    streaming_ = false;
    silenced_ = false;
    resampler_.Reset();
    control_.Reset();
    if (!buffer_)
        return;
    uint32_t play = 0;
    if (buffer_->GetCurrentPosition(&play, nullptr) != ds::kOk) {
        Lose();
        return;
    }
    origin_ = uint32_t((play / frameBytes_) % size_);
    lastCursor_ = origin_;
    Track(lastReadMs_);
}

void SoundOutput::Lose()
{
    lost_ = true;
    devicePlaying_ = false;
    streaming_ = false;
    Count([](SoundOutputStats &s) { s.lost = true; });
}

void SoundOutput::Count(const std::function<void(SoundOutputStats &)> &change)
{
    std::lock_guard guard(statsLock_);
    change(stats_);
}

SoundOutputStats SoundOutput::Stats() const
{
    std::lock_guard guard(statsLock_);
    return stats_;
}

bool SoundOutput::Track(uint32_t nowMs)
{
    if (!buffer_ || lost_)
        return false;
    uint32_t play = 0, write = 0, status = 0;
    if (buffer_->GetCurrentPosition(&play, &write) != ds::kOk || buffer_->GetStatus(&status) != ds::kOk ||
        (status & ds::kStatusBufferLost)) {
        Lose();
        return false;
    }
    const bool wasPlaying = devicePlaying_;
    devicePlaying_ = (status & ds::kStatusPlaying) != 0;
    const uint64_t cursor = (play / frameBytes_) % size_;
    const uint64_t writeCursor = (write / frameBytes_) % size_;
    uint64_t moved = (cursor + size_ - lastCursor_) % size_;
    // A look after a long time (a slow host callback) may hide whole laps: the clock
    // tells how many.
    const uint32_t elapsed = platform::ElapsedMs(nowMs, lastReadMs_);
    if (wasPlaying && devicePlaying_ && elapsed > 1000) {
        const double expected = double(elapsed) * rate_ / 1000;
        if (expected > double(moved) + double(size_) / 2)
            moved += size_ * uint64_t(std::llround((expected - double(moved)) / double(size_)));
    }
    played_ += moved;
    lastCursor_ = uint32_t(cursor);
    lastReadMs_ = nowMs;
    safe_ = played_ + (writeCursor + size_ - cursor) % size_;
    return true;
}

double SoundOutput::HeardInMs(uint64_t at) const
{
    return (double(at) - double(played_)) * 1000 / rate_;
}

void SoundOutput::Arrived(uint32_t timestamp, bool resync, uint32_t arrivalMs)
{
    freshAnchor_ = false;
    // The engine marks every sound frame posted with the first picture: the first of them
    // starts the stream, the others follow it.
    const bool starts = resync && !lastResync_;
    lastResync_ = resync;
    if (starts || !schedule_.Anchored()) {
        Discard();
        held_.clear();
        heldPcm_.clear();
        holding_ = false;
        kept_.Clear();
        if (followingVideo_ && schedule_.Anchored()) {
            // The picture's anchor comes as it is decoded: just after this, or before.
            if (platform::ElapsedMs(arrivalMs, videoAnchorMs_) > kAnchorFreshMs) {
                holding_ = true;
                holdUntil_ = arrivalMs + kHoldMs;
            }
            schedule_.Follow(timestamp, arrivalMs, false);
            return;
        }
        schedule_.Anchor(arrivalMs, timestamp);
        freshAnchor_ = true;
        return;
    }
    const uint64_t moves = schedule_.moves;
    schedule_.Follow(timestamp, arrivalMs, !followingVideo_ && (!streaming_ || silenced_));
    if (schedule_.moves != moves)
        Count([](SoundOutputStats &s) { ++s.moves; });
}

void SoundOutput::GoOnLater(double streamMs, uint32_t nowMs)
{
    // Behind their clock, the pictures are presented the usual lead after their sound
    // comes: so is the sound. Else (or when that is too soon) a little after the earliest.
    const double earliest = HeardInMs(safe_) + kJitterMs;
    double lead = 0;
    const double in = behind_ && schedule_.TypicalLead(lead) ? std::max(lead, HeardInMs(safe_)) : earliest;
    schedule_.Move(nowMs + RoundMs(in), streamMs);
    Count([](SoundOutputStats &s) { ++s.moves; });
}

double SoundOutput::VideoDueInMs(double streamMs, uint32_t nowMs) const
{
    return (streamMs - schedule_.Unwrap(videoTimestamp_)) - platform::DifferenceMs(nowMs, videoClock_);
}

void SoundOutput::FollowPresentation(uint32_t clockMs, uint32_t timestamp, uint32_t nowMs)
{
    videoClock_ = clockMs;
    videoTimestamp_ = timestamp;
    behind_ = false;
    dropping_ = false;
    if (!schedule_.Anchored())
        schedule_.Anchor(clockMs, timestamp);
    else
        schedule_.Move(clockMs, schedule_.Unwrap(timestamp));
    followingVideo_ = true;
    videoAnchorMs_ = nowMs;
    if (holding_) {
        Release(nowMs, false);
    } else if (audible_) {
        // What was written by the schedule before goes where this one says, from what is
        // kept of it (on a resume: the sound due from now on).
        Discard();
        PlayKept(std::nullopt, nowMs);
    }
}

void SoundOutput::Write(const int16_t *pcm, size_t frames, uint32_t timestamp, uint32_t nowMs)
{
    if (frames == 0)
        return;
    audible_ = true;
    if (!holding_) {
        Place(pcm, frames, timestamp, nowMs);
        return;
    }
    if (held_.size() == kMaxHeldFrames) {
        Count([frames](SoundOutputStats &s) { s.droppedFrames += frames; });
        return;
    }
    held_.push_back({timestamp, heldPcm_.size(), frames});
    heldPcm_.insert(heldPcm_.end(), pcm, pcm + frames * size_t(channels_));
}

void SoundOutput::Place(const int16_t *pcm, size_t frames, uint32_t timestamp, uint32_t nowMs)
{
    if (!Track(nowMs))
        return;
    const double stream = schedule_.Unwrap(timestamp);
    // Sound coming back after a silence begins with what is still due of the frames
    // before it; a stream that starts anew has none.
    if (streaming_ || (!freshAnchor_ && PlayKept(stream, nowMs)))
        Continue(pcm, frames, stream, nowMs);
    else
        Start(pcm, frames, stream, nowMs);
    Keep(pcm, frames, timestamp);
}

// The frames held for the video's anchor go where the schedule says now; when no anchor
// came (`anchorless`), the first of them is heard at once.
void SoundOutput::Release(uint32_t nowMs, bool anchorless)
{
    holding_ = false;
    for (size_t i = 0; i < held_.size(); ++i) {
        if (i == 0 && anchorless) {
            schedule_.Anchor(nowMs, held_[0].timestamp);
            freshAnchor_ = true;
        }
        Place(heldPcm_.data() + held_[i].offset, held_[i].frames, held_[i].timestamp, nowMs);
    }
    held_.clear();
    heldPcm_.clear();
}

void SoundOutput::Start(const int16_t *pcm, size_t frames, double streamMs, uint32_t nowMs)
{
    control_.Restart();
    const uint64_t earliest = std::max(safe_, written_);
    uint64_t at = earliest;
    size_t skip = 0;
    const double late = HeardInMs(earliest) - schedule_.DueInMs(streamMs, nowMs);
    if (freshAnchor_ || std::fabs(late) > kMovedMs) {
        // The first frame of a stream is heard as soon as it can be: that is its time.
        schedule_.Move(nowMs + RoundMs(HeardInMs(earliest)), streamMs);
        if (!freshAnchor_)
            Count([](SoundOutputStats &s) { ++s.moves; });
    } else if (late > 0) {
        skip = std::min(frames, size_t(std::ceil(late * rate_ / 1000)));
        Count([skip](SoundOutputStats &s) { s.droppedFrames += skip; });
    } else {
        at = earliest + uint64_t(std::llround(-late * rate_ / 1000));
    }
    freshAnchor_ = false;
    input_ = 0;
    timeline_.Start(streamMs, 0);
    if (skip == frames) {
        input_ = frames;
        return;
    }
    streaming_ = true;
    silenced_ = false;
    resampler_.Reset(skip);
    Feed(pcm + skip * size_t(channels_), frames - skip, at);
    input_ = frames;
}

void SoundOutput::Continue(const int16_t *pcm, size_t frames, double streamMs, uint32_t nowMs)
{
    uint64_t end = written_;
    if (safe_ > written_) {
        // The device ran dry before this frame came (an underrun: the feed stalled, or
        // sound was lost): nothing runs on into this frame, which goes where its own
        // timestamp says, as far on as the device can still take it.
        if (!dry_) {
            dry_ = true;
            Count([](SoundOutputStats &s) { ++s.underruns; });
        }
        const size_t held = resampler_.Held();
        if (held)
            Count([held](SoundOutputStats &s) { s.droppedFrames += held; });
        resampler_.Reset(input_);
        timeline_.Start(streamMs, input_);
        control_.Restart();
        // Without the video's clock (pictures not paced: a live stream shown as it comes)
        // there is nothing to drop late sound for: it goes on from here, a little later
        // than before, so that the next frame as late is still in time.
        if ((!followingVideo_ || behind_) && HeardInMs(safe_) - schedule_.DueInMs(streamMs, nowMs) > -kJitterMs)
            GoOnLater(streamMs, nowMs);
    } else {
        timeline_.Follow(streamMs, input_);
    }
    uint64_t at = std::max(written_, safe_);
    double late = HeardInMs(at) - schedule_.DueInMs(timeline_.At(resampler_.Position()), nowMs);
    if (followingVideo_) {
        const double videoLate = HeardInMs(at) - VideoDueInMs(timeline_.At(resampler_.Position()), nowMs);
        if (behind_ && videoLate <= kLateMs) {
            // The pictures are on their clock again: so is the sound (after a gap).
            behind_ = false;
            schedule_.Move(videoClock_, schedule_.Unwrap(videoTimestamp_));
            late = videoLate;
        } else if (!behind_ && late > kLateMs) {
            // Sound that stays too late for longer than a stall lasts: the pictures fall
            // behind their clock (decoding cannot keep up). Dropping all the sound until
            // they catch up helps nobody: it follows the frames as they come meanwhile.
            if (!dropping_) {
                dropping_ = true;
                droppingSince_ = nowMs;
            } else if (platform::ElapsedMs(nowMs, droppingSince_) > kGiveUpMs) {
                behind_ = true;
                GoOnLater(timeline_.At(resampler_.Position()), nowMs);
                late = HeardInMs(at) - schedule_.DueInMs(timeline_.At(resampler_.Position()), nowMs);
            }
        } else {
            dropping_ = false;
        }
    }
    if (std::fabs(late) > kMovedMs) {
        schedule_.Move(nowMs + RoundMs(HeardInMs(at)), timeline_.At(resampler_.Position()));
        Count([](SoundOutputStats &s) { ++s.moves; });
        control_.Restart();
        late = 0;
    }
    if (late > kLateMs && at > safe_ && !behind_) {
        // Even the sound queued ahead is too late (the video's clock moved back, as when
        // it plays on at normal speed after a fast stretch): it goes, and this frame is
        // placed anew from where the device can still take it.
        const uint64_t queued = at - safe_;
        const size_t held = resampler_.Held();
        Clear(safe_, at);
        written_ = cleared_ = at = end = safe_;
        Count([queued, held](SoundOutputStats &s) { s.droppedFrames += queued + held; });
        resampler_.Reset(input_);
        late = HeardInMs(at) - schedule_.DueInMs(timeline_.At(double(input_)), nowMs);
    }
    size_t skip = 0;
    if (late > kLateMs && !behind_) {
        // Too late to be heard on time: dropped up to where the sound is due again.
        const size_t held = resampler_.Held();
        resampler_.Reset(input_);
        const double lateNow = HeardInMs(at) - schedule_.DueInMs(timeline_.At(double(input_)), nowMs);
        skip = std::min(frames, size_t(std::max(0.0, std::ceil(lateNow * rate_ / 1000))));
        Count([held, skip](SoundOutputStats &s) { s.droppedFrames += held + skip; });
        control_.Restart();
        if (skip == frames) {
            input_ += frames;
            return;
        }
        resampler_.Reset(input_ + skip);
    } else if (late < -kEarlyMs) {
        // A gap in the stream: the sound before it ends, silence fills the gap.
        if (resampler_.Held()) {
            out_.clear();
            resampler_.Flush(out_);
            WriteOut(at);
            at = end = std::max(written_, at);
        }
        const double due = schedule_.DueInMs(timeline_.At(double(input_)), nowMs);
        at += uint64_t(std::max<int64_t>(0, std::llround((due - HeardInMs(at)) * rate_ / 1000)));
        resampler_.Reset(input_);
        control_.Restart();
    } else {
        resampler_.SetPpm(control_.Update(late, nowMs));
    }
    if (at > end) {
        const uint64_t silence = at - end;
        Count([silence](SoundOutputStats &s) { s.silenceFrames += silence; });
    }
    Feed(pcm + skip * size_t(channels_), frames - skip, at);
    input_ += frames;
    const double ppm = resampler_.Ppm();
    Count([ppm](SoundOutputStats &s) { s.ppm = ppm; });
}

void SoundOutput::Feed(const int16_t *pcm, size_t frames, uint64_t at)
{
    out_.clear();
    resampler_.Process(pcm, frames, out_);
    WriteOut(at);
}

void SoundOutput::WriteOut(uint64_t at)
{
    uint64_t frames = out_.size() / size_t(channels_);
    if (frames == 0 || lost_)
        return;
    if (at > cleared_ && at > written_)
        Clear(std::max(cleared_, written_), at);
    // Never over sound still to be played: what does not fit (sound a whole buffer
    // ahead of its time) is dropped, the write does not wait for the device.
    const uint64_t room = played_ + size_ > at ? played_ + size_ - at : 0;
    if (frames > room) {
        const uint64_t dropped = frames - room;
        Count([dropped](SoundOutputStats &s) { s.droppedFrames += dropped; });
        frames = room;
        if (frames == 0)
            return;
    }
    const uint32_t offset = uint32_t((origin_ + at) % size_) * frameBytes_;
    const uint32_t bytes = uint32_t(frames) * frameBytes_;
    void *part1 = nullptr, *part2 = nullptr;
    uint32_t bytes1 = 0, bytes2 = 0;
    const ds::Result r = buffer_->Lock(offset, bytes, &part1, &bytes1, &part2, &bytes2, 0);
    if (r != ds::kOk) {
        if (r == ds::kBufferLost)
            Lose();
        return;
    }
    const auto *data = reinterpret_cast<const uint8_t *>(out_.data());
    std::memcpy(part1, data, bytes1);
    if (part2 && bytes2)
        std::memcpy(part2, data + bytes1, bytes2);
    if (buffer_->Unlock(part1, bytes1, part2, bytes2) == ds::kBufferLost) {
        Lose();
        return;
    }
    written_ = at + frames;
    cleared_ = std::max(cleared_, written_);
    dry_ = false;
    Count([frames](SoundOutputStats &s) { s.framesWritten += frames; });
    if (!devicePlaying_) {
        if (buffer_->Play(0, 0, ds::kPlayLooping) != ds::kOk) {
            Lose();
            return;
        }
        devicePlaying_ = true;
    }
    ClearAhead();
}

void SoundOutput::Clear(uint64_t from, uint64_t to)
{
    // Never the part of the buffer still to be played.
    from = std::max(from, safe_);
    to = std::min(to, played_ + size_);
    if (to <= from || !buffer_ || lost_)
        return;
    const uint32_t offset = uint32_t((origin_ + from) % size_) * frameBytes_;
    void *part1 = nullptr, *part2 = nullptr;
    uint32_t bytes1 = 0, bytes2 = 0;
    const ds::Result r = buffer_->Lock(offset, uint32_t(to - from) * frameBytes_, &part1, &bytes1, &part2, &bytes2, 0);
    if (r != ds::kOk) {
        if (r == ds::kBufferLost)
            Lose();
        return;
    }
    std::memset(part1, 0, bytes1);
    if (part2 && bytes2)
        std::memset(part2, 0, bytes2);
    if (buffer_->Unlock(part1, bytes1, part2, bytes2) == ds::kBufferLost)
        Lose();
}

void SoundOutput::ClearAhead()
{
    const uint64_t from = std::max(cleared_, written_);
    const uint64_t to = played_ + size_;
    if (to <= from)
        return;
    if (to - from < rate_ / kClearStepDivisor && from > played_ + size_ / 2)
        return;
    Clear(from, to);
    cleared_ = to;
}

void SoundOutput::Tick(uint32_t nowMs)
{
    if (holding_ && platform::Reached(nowMs, holdUntil_))
        Release(nowMs, true);
    if (Track(nowMs))
        ClearAhead();
}

void SoundOutput::Discard()
{
    if (!Track(platform::Milliseconds())) {
        streaming_ = false;
        return;
    }
    if (written_ > safe_) {
        Clear(safe_, written_);
        written_ = safe_;
    }
    resampler_.Reset();
    control_.Restart();
    streaming_ = false;
}

void SoundOutput::Silenced()
{
    Discard();
    silenced_ = true;
    audible_ = false;
}

void SoundOutput::Resumed(uint32_t nowMs)
{
    Discard();
    silenced_ = true;
    audible_ = true;
    if (schedule_.Anchored() && !holding_)
        PlayKept(std::nullopt, nowMs);
}

void SoundOutput::PlayOut(const std::atomic<bool> &go)
{
    if (!go || !Track(platform::Milliseconds()))
        return;
    if (streaming_) {
        out_.clear();
        resampler_.Flush(out_);
        WriteOut(std::max(written_, safe_));
    }
    if (written_ <= played_ || !devicePlaying_)
        return;
    const uint32_t polls = (RoundMs(HeardInMs(written_)) + kPlayOutSlackMs) / kPlayOutStepMs + 1;
    for (uint32_t i = 0; i < polls && go; ++i) {
        if (!Track(platform::Milliseconds()) || played_ >= written_ || !devicePlaying_)
            return;
        platform::Sleep(kPlayOutStepMs);
    }
}

} // namespace qelvano::audio
