// FilePlayer: plays one recorded file on one port. Open validates the header, finds the
// first and last timestamps near both ends of the file and builds a ten-entry time
// index; Play starts the reading thread, which feeds the engine frame by frame; SeekTo
// turns a time into a file offset for the reading thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/read_handle.h"
#include "platform/thread.h"
#include "player/player.h"

namespace qelvano::player {

inline constexpr size_t kMaxPathLength = QELVANO_MAX_PATH; // bytes, without the zero
inline constexpr int64_t kMinFileSize = 4096;
inline constexpr size_t kEdgeWindow = 204800;       // first/last timestamp search window
inline constexpr int kEdgeWindows = 4;              // windows searched at each end
inline constexpr size_t kScratchSize = 256000;      // time index and seeking
inline constexpr size_t kIndexEntries = 10;
// The most an index entry's key frame search reads (holes of sparse files are not read):
// far more than a group of pictures of any recording, so that opening is bounded however
// long a stretch without key frames is.
inline constexpr uint64_t kIndexSearchLimit = 8u << 20;
// A seek walks frame by frame over at most about this many bytes: longer stretches
// between the index entries around the target are first narrowed by halving them at key
// frames.
inline constexpr int64_t kSeekWalkSpan = 16 << 20;
inline constexpr int32_t kFileQueueReserve = 30;

struct IndexEntry {
    int64_t offset = 0;     // file offset of a key frame; 0: not filled
    uint32_t timestamp = 0; // its timestamp
};
using TimeIndex = std::array<IndexEntry, kIndexEntries>;

class FilePlayer final : public Player {
public:
    explicit FilePlayer(int32_t port);
    ~FilePlayer() override;

    // Opens a recording: 0; 1 cannot be opened (or no path, or a path over 259
    // characters); 2 shorter than 4096 bytes; 3 bad header or no first or last
    // timestamp; 4 unknown header version. A failure leaves nothing open.
    int32_t Open(const char *path);
    int32_t Play(platform::WindowHandle window) override;
    // Ends playback (the reading thread, then the engine) and rewinds to the first
    // frame: 0.
    int32_t Stop() override;
    // Asks the reading thread to continue at the first key frame whose timestamp is not
    // below first timestamp + ms: 0; 9 the file cannot be opened again; 10 beyond the
    // duration, or no usable index entry.
    int32_t SeekTo(uint32_t ms);
    // Posts the end message (first parameter the port, second code) to the end window
    // when both are set.
    void NotifyFileEnd(int32_t code);

    const std::string &Path() const { return path_; }
    int64_t FileSize() const { return fileSize_; }
    int64_t DataOffset() const { return dataOffset_; }
    uint32_t FirstTimestamp() const { return header_.firstTimestamp; }
    uint32_t LastTimestamp() const { return header_.lastTimestamp; }
    uint32_t Duration() const { return duration_; }
    // The timestamp of the video frame the reading thread handed on last.
    uint32_t CurrentTimestamp() const { return currentTimestamp_.load(std::memory_order_relaxed); }
    // Where playback is, for the played time and position: the time of the picture
    // presented last, in display order (a B-frame stream's frames are read in decoding
    // order), once one has been since the last Play or seek; until then, and on a port
    // that presents nothing (no window, no callback), CurrentTimestamp.
    uint32_t PlayedTimestamp() const;
    // The pending seek request: a file offset, 0 for none.
    int64_t SeekRequest() const { return seekRequest_.load(std::memory_order_relaxed); }
    const TimeIndex &Index() const { return index_; }
    // Whether no reading thread runs.
    bool ReaderIdle() const { return readerIdle_.load(std::memory_order_acquire); }

private:
    void Close();
    // Both under engineLock_. False when the thread cannot be made.
    bool StartReadingThread(engine::PlaybackEngine *engine);
    void StopReadingThread();
    // The reading thread's body.
    void ReadingLoop(engine::PlaybackEngine &engine);
    // Gives the reading thread a seek request and empties the engine's queue.
    void HandOverSeek(int64_t request);
    // Pushes one frame record into the engine, waiting for room while reading and no
    // seek is asked for: accepted, dropped (a stop or a seek), or the engine is gone.
    enum class Pushed { kAccepted, kDropped, kGone };
    Pushed Push(engine::PlaybackEngine &engine, bool video, const uint8_t *record,
                uint32_t length, bool discontinuity);
    // Reads and pushes frames from where the file stands to its end (or a stop).
    void ReadToTheEnd(engine::PlaybackEngine &engine, std::vector<uint8_t> &buffer,
                      std::span<uint8_t> frameSpace, bool &discontinuity, int64_t &previousFrame);
    // At the end of the file: lets the engine play out what it holds, then stops the
    // decoders and tells the host; true. False when a seek or a Play came meanwhile:
    // playback goes on, and the thread reads on.
    bool PlayOut(engine::PlaybackEngine &engine);
    // Under engineLock_: a reading thread that has not made the end of its file goes on
    // (true); otherwise one is started.
    bool KeepOrStartReading(engine::PlaybackEngine *engine);
    bool FindFirstTimestamp();
    bool FindLastTimestamp();
    void BuildTimeIndex();
    int64_t NarrowSeekStart(platform::ReadHandle &file, int64_t start, uint32_t ms);
    bool IsFrameChain(platform::ReadHandle &file, int64_t offset);

    std::string path_;
    platform::ReadHandle file_;
    int64_t fileSize_ = 0;
    std::atomic<uint32_t> currentTimestamp_{0};
    std::atomic<int64_t> seekRequest_{0};
    uint32_t duration_ = 0;
    std::atomic<bool> reading_{false};
    std::atomic<bool> readerIdle_{true};
    // The end of the file and a Play meet under it: ended_ says the end was made (the
    // decoders stopped, the host told), replay_ that a Play came before.
    platform::OrderedMutex endLock_{platform::LockRank::kPlayerFeed, "file player end"};
    bool ended_ = false;
    std::atomic<bool> replay_{false};
    std::unique_ptr<platform::Thread> readingThread_;
    // One SeekTo at a time (the scratch buffer).
    platform::OrderedMutex seekLock_{platform::LockRank::kPlayerSeek, "file player seek"};
    // A push attempt of the reading thread; the seek hand-over.
    platform::OrderedMutex pushLock_{platform::LockRank::kPlayerFeed, "file player push"};
    std::vector<uint8_t> scratch_;
    TimeIndex index_{};
    int64_t dataOffset_ = format::kStreamHeaderV1Size;
};

// Milliseconds from first to last: last - first modulo 2^32 (timestamps may wrap).
uint32_t RecordingDuration(uint32_t first, uint32_t last);

} // namespace qelvano::player
