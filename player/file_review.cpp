// The file player's review: exact seeks, steps and play backward (carried out by the
// decode worker with the review link), the key-frame scan (carried out by the reading
// thread), and the key frame searches they share.
#include <algorithm>
#include <memory>
#include <mutex>

#include "engine/playback_engine.h"
#include "player/file_player.h"
#include "player/play_controls.h"
#include "player/review_link.h"

namespace qelvano::player {

std::optional<KeyFrameMap::Around> FilePlayer::KeysAround(uint32_t ms)
{
    std::lock_guard seeking(seekLock_);
    if (!keysFile_.IsOpen()) {
        if (!keysFile_.Open(path_.c_str()))
            return std::nullopt;
        // Headers and probes here and there: no read-ahead.
        keysFile_.AdviseRandomAccess(true);
    }
    return keys_.Find(keysFile_, scratch_, ms);
}

std::optional<KeyFrame> FilePlayer::FirstKey()
{
    std::lock_guard seeking(seekLock_);
    return keys_.First();
}

int32_t FilePlayer::SeekToTarget(engine::SeekTarget target, uint32_t keyLimit)
{
    const uint32_t ms = std::min(uint32_t(target.timestamp - FirstTimestamp()), keyLimit);
    const std::optional<KeyFrameMap::Around> around = KeysAround(ms);
    if (!around)
        return QELVANO_ERR_REFUSED;
    std::optional<KeyFrame> key = around->atOrBefore;
    // A target before the first key frame: decoding begins there.
    if (!key && keyLimit == UINT32_MAX)
        key = around->after;
    if (!key)
        return QELVANO_ERR_SEEK;
    const std::optional<KeyFrame> first = FirstKey();
    target.fromFirstKey = first && first->offset == key->offset;
    HandOverSeek(key->offset, target);
    return QELVANO_OK;
}

int32_t FilePlayer::SeekExact(uint32_t ms)
{
    if (ms > duration_)
        return QELVANO_ERR_SEEK;
    if (const EnginePtr engine = CurrentEngine(); engine && ScanMultiple() != 0)
        EndScan(*engine, false); // forward play from the target
    return SeekToTarget({engine::SeekTarget::Mode::kAt, header_.firstTimestamp + ms});
}

namespace {

bool Playing(int32_t state) { return state >= kStateSlowest && state <= kStateFastest; }

} // namespace

int32_t FilePlayer::StepBack()
{
    const EnginePtr engine = CurrentEngine();
    std::lock_guard guard(controlLock_);
    if (!engine || !engine->HasDecoder())
        return QELVANO_ERR_NOT_PLAYING;
    // Paused as by Pause, the state to resume to kept; silent, whatever sound was on.
    EndScan(*engine, false);
    Apply(*engine, PauseStep(engine->PlayState(), true, resumeState_));
    engine->SetMute(1);
    engine->SetBackward(false);
    engine->ResumeDecoding(); // after the end of the file too
    engine->StepBack();
    return QELVANO_OK;
}

int32_t FilePlayer::PlayBackward()
{
    const EnginePtr engine = CurrentEngine();
    std::lock_guard guard(controlLock_);
    if (!engine || !engine->HasDecoder())
        return QELVANO_ERR_NOT_PLAYING;
    EndScan(*engine, false);
    if (!Playing(engine->PlayState()))
        engine->SetPlayState(kStateNormal);
    engine->SetMute(1);
    engine->ResumeDecoding();
    engine->SetBackward(true);
    return QELVANO_OK;
}

int32_t FilePlayer::KeyFrameScan(uint32_t multiple)
{
    if (multiple != 0 && (multiple < 16 || multiple > 256))
        return QELVANO_ERR_REFUSED;
    const EnginePtr engine = CurrentEngine();
    if (!engine || !engine->HasDecoder())
        return QELVANO_ERR_NOT_PLAYING;
    if (multiple == 0) {
        EndScan(*engine, true);
        return QELVANO_OK;
    }
    // Forward at the multiple, silent; from backward play or a review too. A new scan
    // drops what was read ahead frame by frame: it goes on from the picture shown with
    // the key frames after it.
    if (scanMultiple_.exchange(multiple, std::memory_order_relaxed) == 0) {
        uint32_t shown;
        if (!engine->PresentedTime(shown))
            shown = CurrentTimestamp();
        SeekToTarget({engine::SeekTarget::Mode::kAfter, shown});
    }
    std::lock_guard guard(controlLock_);
    engine->SetScanRate(multiple);
    engine->SetBackward(false);
    engine->SetMute(1);
    if (engine->PlayState() != kStateNormal) {
        engine->SetPlayState(kStateNormal);
        engine->ResyncClock();
    }
    return QELVANO_OK;
}

void FilePlayer::EndScan(engine::PlaybackEngine &engine, bool resume)
{
    if (scanMultiple_.exchange(0, std::memory_order_relaxed) == 0)
        return;
    engine.SetScanRate(0);
    if (!resume)
        return;
    // The key frames read ahead are dropped: forward play goes on from the picture shown
    // with the frames after it.
    uint32_t shown;
    if (!engine.PresentedTime(shown))
        shown = CurrentTimestamp();
    SeekToTarget({engine::SeekTarget::Mode::kAfter, shown});
    std::lock_guard guard(controlLock_);
    if (engine.PlayState() == kStateNormal)
        SoundAsChosen(engine);
}

void FilePlayer::PlayForward(engine::PlaybackEngine &engine, bool made)
{
    if (made) {
        engine.SetReviewSource(std::make_shared<ReviewLink>(*this));
        engine.SetReviewBudget(ReviewBudget());
    }
    engine.SetBackward(false);
    EndScan(engine, !made);
}

void FilePlayer::SetReviewBudget(uint64_t bytes)
{
    reviewBudget_.store(bytes, std::memory_order_relaxed);
    if (const EnginePtr engine = CurrentEngine())
        engine->SetReviewBudget(bytes);
}

int32_t FilePlayer::Direction()
{
    const EnginePtr engine = CurrentEngine();
    return engine && engine->Backward() && Playing(engine->PlayState()) ? -1 : 1;
}

uint64_t FilePlayer::ReviewCacheUsed()
{
    const EnginePtr engine = CurrentEngine();
    return engine ? engine->ReviewCacheUsed() : 0;
}

} // namespace qelvano::player
