// Thumbnails: key-frame pictures spread evenly over a recording, decoded by a player of
// their own on the same file. It plays paused, without a pre-buffer and with one frame
// queued beyond it, reading key frames alone (as a key-frame scan): each seek to a key
// frame presents that frame's picture and reads little beyond it. Its pictures are copied
// on its worker and handed to the host on the caller's thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "player/file_player.h"

namespace qelvano::player {

namespace {

// How long one thumbnail's picture is waited for before the call gives up.
constexpr auto kPictureWait = std::chrono::seconds(10);

// The picture of one timestamp, taken from the thumbnail player's callback.
class Sink {
public:
    void Want(uint32_t timestamp)
    {
        std::lock_guard guard(lock_);
        wanted_ = timestamp;
        have_ = false;
    }
    void Take(const QELVANO_VideoFrameInfo &p)
    {
        {
            std::lock_guard guard(lock_);
            if (have_ || p.timestamp != wanted_ || !p.y || p.width <= 0 || p.height <= 0)
                return;
            const size_t w = size_t(p.width), h = size_t(p.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
            planes_.resize(w * h + 2 * cw * ch);
            uint8_t *y = planes_.data(), *u = y + w * h, *v = u + cw * ch;
            for (size_t r = 0; r < h; ++r)
                std::copy_n(p.y + r * size_t(p.yStride), w, y + r * w);
            for (size_t r = 0; r < ch; ++r) {
                std::copy_n(p.u + r * size_t(p.uvStride), cw, u + r * cw);
                std::copy_n(p.v + r * size_t(p.uvStride), cw, v + r * cw);
            }
            info_ = {p.timestamp, y, u, v, int32_t(w), int32_t(cw), p.width, p.height};
            have_ = true;
        }
        arrived_.notify_all();
    }
    // The wanted picture, waited for; null after kPictureWait.
    const QELVANO_VideoFrameInfo *Wait()
    {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, kPictureWait, [&] { return have_; }) ? &info_ : nullptr;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    uint32_t wanted_ = 0;
    bool have_ = false;
    std::vector<uint8_t> planes_;
    QELVANO_VideoFrameInfo info_{};
};

// The sinks of the calls under way, by the callback's user value.
std::mutex sinksLock;
std::map<int32_t, Sink *> sinks;
int32_t nextSink = 0;

void ToSink(int32_t, int32_t kind, void *info, int32_t user)
{
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    std::lock_guard guard(sinksLock);
    if (const auto it = sinks.find(user); it != sinks.end())
        it->second->Take(*static_cast<const QELVANO_VideoFrameInfo *>(info));
}

class SinkEntry {
public:
    explicit SinkEntry(Sink &sink)
    {
        std::lock_guard guard(sinksLock);
        do
            id_ = nextSink++ & 0x7FFFFFFF;
        while (sinks.contains(id_));
        sinks[id_] = &sink;
    }
    ~SinkEntry()
    {
        std::lock_guard guard(sinksLock);
        sinks.erase(id_);
    }
    SinkEntry(const SinkEntry &) = delete;
    SinkEntry &operator=(const SinkEntry &) = delete;
    int32_t Id() const { return id_; }

private:
    int32_t id_ = 0;
};

} // namespace

int32_t FilePlayer::Thumbnails(uint32_t count, QELVANO_DecodeCallBack callback, int32_t user)
{
    if (count == 0 || count > kMaxThumbnails || !callback || duration_ == 0)
        return QELVANO_ERR_REFUSED;
    // The key frames of the slots, from the key frame map the port's review shares.
    std::vector<KeyFrame> keys;
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<KeyFrameMap::Around> around = KeysAround(uint32_t(uint64_t(duration_) * i / count));
        if (!around)
            return QELVANO_ERR_REFUSED;
        const std::optional<KeyFrame> key = around->atOrBefore ? around->atOrBefore : around->after;
        if (!key)
            return QELVANO_ERR_SEEK;
        keys.push_back(*key);
    }

    Sink sink;
    const SinkEntry entry(sink);
    FilePlayer own(Port());
    if (own.Open(path_.c_str()) != QELVANO_OK)
        return QELVANO_ERR_REFUSED;
    own.header_.hasAudio = 0; // pictures alone: no sound device, no sound frames read
    own.SetBufferDepth(0);
    own.SetQueueReserve(1);
    own.SetDecodeCallBack(&ToSink, entry.Id());
    if (own.Play(0) != QELVANO_OK)
        return QELVANO_ERR_REFUSED;
    own.Pause(true);
    // From the first seek on the reading thread reads key frames alone (Play ends a scan).
    own.scanMultiple_.store(1, std::memory_order_relaxed);

    for (size_t i = 0; i < keys.size(); ++i) {
        if (i == 0 || keys[i].offset != keys[i - 1].offset) {
            sink.Want(keys[i].timestamp);
            own.HandOverSeek(keys[i].offset);
        }
        const QELVANO_VideoFrameInfo *picture = sink.Wait();
        if (!picture)
            return QELVANO_ERR_REFUSED;
        QELVANO_VideoFrameInfo info = *picture;
        callback(Port(), QELVANO_FRAME_VIDEO, &info, user);
    }
    return QELVANO_OK;
}

} // namespace qelvano::player
