#include "player/file_player.h"

#include <cstring>
#include <optional>

#include "engine/playback_engine.h"
#include "format/find_frame.h"
#include "format/frame_header.h"
#include "player/frame_reader.h"

namespace qelvano::player {

uint32_t RecordingDuration(uint32_t first, uint32_t last)
{
    // Unsigned subtraction gives the elapsed time across a wrap of the clock as well.
    return last - first;
}

uint32_t FilePlayer::PlayedTimestamp() const
{
    uint32_t presented;
    if (const EnginePtr engine = CurrentEngine(); engine && engine->PresentedTime(presented))
        return presented;
    return CurrentTimestamp();
}

FilePlayer::FilePlayer(int32_t port) : Player(port, kFileQueueReserve), scratch_(kScratchSize) {}

FilePlayer::~FilePlayer() { Close(); }

void FilePlayer::Close()
{
    // Stop the reading thread first, then the engine: the thread uses the engine. The
    // engine's threads are waited for outside the lock: they may be in a host callback
    // that calls this port.
    EnginePtr engine;
    {
        std::lock_guard guard(engineLock_);
        StopReadingThread();
        engine = TakeEngineLocked();
    }
    ShutDown(std::move(engine));
    EndAsfCapture();
    StopNativeCapture();
    file_.Close();
}

int32_t FilePlayer::Open(const char *path)
{
    Close();
    path_.clear();
    soundOn_ = false;
    opened_ = false;
    header_ = {};
    dataOffset_ = format::kStreamHeaderV1Size;
    index_ = {};
    duration_ = 0;
    fileSize_ = 0;

    // A path is used whole or not at all: one that does not fit is refused, not cut.
    if (!path || std::strlen(path) > kMaxPathLength || !file_.Open(path))
        return QELVANO_ERR_OPEN;

    // Opening reads a few places all over the file; playing reads it forward.
    file_.AdviseRandomAccess(true);
    const int32_t code = [&] {
        fileSize_ = file_.Size();
        if (fileSize_ < 0)
            return QELVANO_ERR_OPEN;
        if (fileSize_ < kMinFileSize)
            return QELVANO_ERR_SIZE;
        uint8_t raw[format::kStreamHeaderV2Size];
        if (!file_.Seek(0) || file_.Read(raw, format::kStreamHeaderV1Size) != format::kStreamHeaderV1Size ||
            !format::MagicMatches(raw))
            return QELVANO_ERR_HEADER;
        const uint32_t version =
            format::ParseStreamHeader({raw, format::kStreamHeaderV1Size}).version;
        if (version == 2) {
            if (!file_.Seek(0) || file_.Read(raw, format::kStreamHeaderV2Size) != format::kStreamHeaderV2Size)
                return QELVANO_ERR_HEADER;
            header_ = format::ParseStreamHeader(raw);
            dataOffset_ = format::kStreamHeaderV2Size;
        } else if (version == 1) {
            header_ = format::ParseStreamHeader({raw, format::kStreamHeaderV1Size});
        } else {
            return QELVANO_ERR_VERSION;
        }
        if (!FindFirstTimestamp() || !FindLastTimestamp())
            return QELVANO_ERR_HEADER;
        BuildTimeIndex();
        return QELVANO_OK;
    }();
    if (code != QELVANO_OK) {
        Close();
        header_ = {};
        fileSize_ = 0;
        return code;
    }
    file_.AdviseRandomAccess(false);
    duration_ = RecordingDuration(header_.firstTimestamp, header_.lastTimestamp);
    currentTimestamp_.store(header_.firstTimestamp, std::memory_order_relaxed);
    seekRequest_.store(0, std::memory_order_relaxed);
    opened_ = true;
    path_ = path;
    return QELVANO_OK;
}

namespace {

// The first and last timestamps also carry the long form's value into the header.
void TakeEdgeFrame(const format::FrameHeader &h, uint32_t &timestamp, uint32_t &carried)
{
    timestamp = h.timestamp;
    if (h.form == format::FrameForm::Long)
        carried = h.carried;
}

} // namespace

bool FilePlayer::FindFirstTimestamp()
{
    std::span<uint8_t> window(scratch_.data(), kEdgeWindow);
    bool found = false;
    if (file_.Seek(0)) {
        for (int i = 0; i < kEdgeWindows && !found; ++i) {
            const ChunkSearch c = SearchChunk(file_, window, false);
            if (c.length < kMinSearchRead)
                break;
            if (c.frame < 0)
                continue;
            // FindFrame only returns frames that lie wholly in what it searched.
            const auto h = format::ParseFrameHeader(window.subspan(size_t(c.frame), c.length - size_t(c.frame)));
            TakeEdgeFrame(*h, header_.firstTimestamp, header_.firstCarried);
            found = true;
        }
    }
    file_.Seek(dataOffset_);
    return found;
}

bool FilePlayer::FindLastTimestamp()
{
    std::span<uint8_t> window(scratch_.data(), kEdgeWindow);
    // The first window is the file's last 204,800 bytes, or the whole file when it is
    // shorter; each further one lies just before the one searched.
    int64_t start = fileSize_ > int64_t(kEdgeWindow) ? fileSize_ - int64_t(kEdgeWindow) : 0;
    bool found = false;
    for (int i = 0; i < kEdgeWindows && !found; ++i) {
        if (!file_.Seek(start))
            break;
        const size_t got = file_.Read(window.data(), window.size());
        if (got < kMinSearchRead)
            break;
        std::span<const uint8_t> bytes = window.first(got);
        ptrdiff_t p = format::FindFrame(bytes, false);
        if (p < 0) {
            if (start == 0)
                break;
            start = start > int64_t(kEdgeWindow) ? start - int64_t(kEdgeWindow) : 0;
            continue;
        }
        found = true;
        // Walk the chain to the window's last complete video frame.
        size_t at = size_t(p);
        for (;;) {
            const auto h = format::ParseFrameHeader(bytes.subspan(at));
            TakeEdgeFrame(*h, header_.lastTimestamp, header_.lastCarried);
            at += size_t(h->FrameSize());
            if (bytes.size() - at <= h->HeaderLength())
                break;
            const ptrdiff_t next = format::FindFrame(bytes.subspan(at), false);
            if (next < 0)
                break;
            at += size_t(next);
        }
    }
    file_.Seek(dataOffset_);
    return found;
}

void FilePlayer::BuildTimeIndex()
{
    // Entry i starts its search at i tenths of the file (0.1 in single precision, the
    // product in double precision, as the index has always been placed).
    const double tenth = double(0.1f);
    for (size_t i = 0; i < kIndexEntries; ++i) {
        const int64_t position = int64_t(double(i) * tenth * double(fileSize_));
        LocatedFrame located;
        const int64_t offset =
            LocateKeyFrame(file_, position, scratch_, nullptr, &located, kIndexSearchLimit);
        index_[i] = offset > 0 ? IndexEntry{offset, located.timestamp} : IndexEntry{};
    }
    file_.Seek(dataOffset_);
}

int32_t FilePlayer::Play(platform::WindowHandle window)
{
    EnginePtr failed;
    std::unique_lock guard(engineLock_);
    if (!opened_)
        return QELVANO_ERR_PLAY;
    const bool made = !engine_;
    if (made) {
        SetEngineLocked(MakeEngine(SetupFor(window)));
        if (!engine_)
            return QELVANO_ERR_PLAY;
        window_ = window;
    } else if (window != window_) {
        window_ = window;
        engine_->SetWindow(window, 0);
    }
    const bool reading = KeepOrStartReading(engine_.get());
    if (!reading || engine_->Start() != 0) {
        // The threads cannot be made: nothing plays, and a port that was not playing is
        // left as it was.
        if (made) {
            StopReadingThread();
            failed = TakeEngineLocked();
        }
        guard.unlock();
        ShutDown(std::move(failed));
        return QELVANO_ERR_PLAY;
    }
    std::lock_guard control(controlLock_);
    if (engine_->HasDecoder() && engine_->PlayState() != kStateNormal) {
        engine_->SetPlayState(kStateNormal);
        engine_->ResyncClock();
    }
    SoundAsChosen(*engine_);
    return QELVANO_OK;
}

bool FilePlayer::KeepOrStartReading(engine::PlaybackEngine *engine)
{
    {
        std::lock_guard end(endLock_);
        if (!ReaderIdle() && !ended_) {
            // Still reading, or playing out the end: it goes on.
            replay_ = true;
            engine->WakeRoomWaiter();
            return true;
        }
    }
    return StartReadingThread(engine);
}

int32_t FilePlayer::Stop()
{
    // The engine's threads are waited for outside the lock: its workers may be in a host
    // callback that calls a control of this port.
    EnginePtr engine;
    {
        std::lock_guard guard(engineLock_);
        StopReadingThread();
        engine = TakeEngineLocked();
        StopNativeCapture();
        file_.Seek(dataOffset_);
        seekRequest_.store(0, std::memory_order_relaxed);
        currentTimestamp_.store(header_.firstTimestamp, std::memory_order_relaxed);
    }
    ShutDown(std::move(engine));
    return QELVANO_OK;
}

int32_t FilePlayer::SeekTo(uint32_t ms)
{
    if (ms > duration_)
        return QELVANO_ERR_SEEK;
    const uint32_t target = header_.firstTimestamp + ms;
    // One seek at a time: the walk uses the player's scratch buffer.
    std::lock_guard seeking(seekLock_);

    // A handle of its own, so that the reading thread's position does not move.
    ReadHandle file;
    if (!file.Open(path_.c_str()))
        return QELVANO_ERR_REFUSED;
    file.AdviseRandomAccess(true);

    // Times are compared as elapsed milliseconds from the first timestamp, so that a
    // recording whose clock wraps seeks like any other. Start at the last filled index
    // entry not after the target (the first one when the target lies before it).
    const uint32_t first = header_.firstTimestamp;
    auto elapsed = [first](uint32_t ts) { return uint32_t(ts - first); };
    int64_t start = 0;
    for (const IndexEntry &e : index_) {
        if (e.offset == 0)
            continue; // never filled
        if (start == 0 || elapsed(e.timestamp) <= ms)
            start = e.offset;
        if (elapsed(e.timestamp) >= ms)
            break;
    }
    if (start == 0)
        return QELVANO_ERR_SEEK;
    start = NarrowSeekStart(file, start, ms);

    // Step frame by frame, headers only, to the first key frame not below the target.
    int64_t request = start;
    if (file.Seek(start)) {
        uint32_t running = target;
        bool seenKey = false;
        for (;;) {
            bool key = false;
            const int64_t at = SkipFrame(file, scratch_, running, &key, kIndexSearchLimit);
            seenKey = seenKey || key;
            if (at == 0) {
                request = start;
                break;
            }
            if (seenKey && elapsed(running) > ms) {
                request = start;
                break;
            }
            if (seenKey && elapsed(running) == ms) {
                request = at;
                break;
            }
            start = at;
        }
    }
    HandOverSeek(request);
    return QELVANO_OK;
}

void FilePlayer::HandOverSeek(int64_t request)
{
    // Under the push lock the reading thread is between two push attempts: once the
    // request is set and the queue cleared, no frame from before the seek can be queued
    // or shown (frames already handed to the workers are stale after the clear), and the
    // thread drops the frame it was pushing. Without an engine the request waits for
    // the next Play. No engineLock_: a seek asked from a decode callback must not wait
    // for a Stop that waits for that callback's worker.
    const EnginePtr engine = CurrentEngine();
    std::lock_guard pushing(pushLock_);
    seekRequest_.store(request, std::memory_order_relaxed);
    if (engine) {
        engine->ClearQueue(true);
        engine->WakeRoomWaiter(); // a play-out of the end goes back to reading
    }
}

// The walk from an index entry to the target steps over every frame between them. Where
// that is a long stretch, it is halved at key frames first: a key frame (with a valid
// frame behind it) before the target becomes the walk's start, one at or after it the
// end of the stretch. Timestamps grow along a recording, so the walk from the later
// start meets the frames the walk from the entry would have met after it.
int64_t FilePlayer::NarrowSeekStart(ReadHandle &file, int64_t start, uint32_t ms)
{
    const uint32_t first = header_.firstTimestamp;
    auto elapsed = [first](uint32_t ts) { return uint32_t(ts - first); };
    int64_t end = fileSize_;
    bool startBefore = false;
    for (const IndexEntry &e : index_) {
        if (e.offset == 0)
            continue;
        if (e.offset == start)
            startBefore = elapsed(e.timestamp) < ms;
        if (e.offset > start && elapsed(e.timestamp) >= ms) {
            end = e.offset;
            break;
        }
    }
    if (!startBefore)
        return start;
    while (end - start > kSeekWalkSpan) {
        const int64_t middle = start + (end - start) / 2;
        LocatedFrame located;
        const int64_t key = LocateKeyFrame(file, middle, scratch_, nullptr, &located, kIndexSearchLimit);
        if (key == 0 || key >= end || !IsFrameChain(file, key)) {
            end = middle;
            continue;
        }
        if (elapsed(located.timestamp) < ms)
            start = key;
        else
            end = key;
    }
    return start;
}

// A frame whose header validates at offset, followed by another that does (or by the end
// of the file): not a sync-like pattern inside a payload.
bool FilePlayer::IsFrameChain(ReadHandle &file, int64_t offset)
{
    if (!file.Seek(offset))
        return false;
    for (int i = 0; i < 2; ++i) {
        uint8_t header[format::kLongHeaderSize];
        const int64_t at = file.Tell();
        const size_t got = file.Read(header, sizeof header);
        if (i == 1 && got == 0)
            return true;
        const auto h = format::ParseValidFrameHeader({header, got});
        if (!h || !file.Seek(at + h->FrameSize()))
            return false;
    }
    return true;
}

void FilePlayer::NotifyFileEnd(int32_t code)
{
    if (endWindow_ != 0 && endMessage_ != 0)
        platform::Windows().PostMessage(endWindow_, endMessage_, uintptr_t(port_), code);
}

} // namespace qelvano::player
