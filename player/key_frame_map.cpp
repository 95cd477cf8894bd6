#include "player/key_frame_map.h"

#include <algorithm>

#include "format/frame_header.h"
#include "player/frame_reader.h"

namespace qelvano::player {

namespace {

// Searches of the stretch between two known key frames before its headers are walked.
constexpr int kMaxProbes = 40;
// A walk that meets no key frame after the time within this many bytes stops there.
constexpr int64_t kMaxWalk = 4 * KeyFrameMap::kWalkSpan;

} // namespace

void KeyFrameMap::Reset(uint32_t origin, uint32_t duration, int64_t fileSize,
                        std::span<const KeyFrame> known)
{
    origin_ = origin;
    duration_ = duration;
    fileSize_ = fileSize;
    keys_.clear();
    for (const KeyFrame &k : known)
        if (k.offset > 0)
            Learn(k.offset, k.timestamp);
}

std::optional<KeyFrame> KeyFrameMap::First() const
{
    if (keys_.empty())
        return std::nullopt;
    return KeyFrame{keys_.front().offset, keys_.front().timestamp};
}

size_t KeyFrameMap::Learn(int64_t offset, uint32_t timestamp)
{
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), offset,
                                     [](const Known &k, int64_t o) { return k.offset < o; });
    if (it != keys_.end() && it->offset == offset)
        return size_t(it - keys_.begin());
    // Something between two neighbours: they are neighbours no more.
    if (it != keys_.begin())
        std::prev(it)->nextKnown = false;
    // The insertion first: it may move the keys, and begin() must be taken after it.
    const auto inserted = keys_.insert(it, Known{offset, Elapsed(timestamp), timestamp, false});
    return size_t(inserted - keys_.begin());
}

std::optional<size_t> KeyFrameMap::LastAtOrBefore(uint32_t elapsed) const
{
    const auto it = std::partition_point(keys_.begin(), keys_.end(),
                                         [&](const Known &k) { return k.elapsed <= elapsed; });
    if (it == keys_.begin())
        return std::nullopt;
    return size_t(it - keys_.begin()) - 1;
}

std::optional<KeyFrame> KeyFrameMap::Probe(platform::ReadHandle &file, std::span<uint8_t> scratch,
                                           int64_t offset, int64_t end)
{
    LocatedFrame located;
    const uint64_t limit = uint64_t(end - offset) + scratch.size();
    const int64_t key = LocateKeyFrame(file, offset, scratch, nullptr, &located, limit);
    if (key <= 0 || key >= end)
        return std::nullopt;
    // A sync-like pattern inside a payload rarely starts a chain of two headers.
    uint8_t header[format::kLongHeaderSize];
    int64_t at = key;
    for (int i = 0; i < 2; ++i) {
        const size_t got = file.ReadAt(at, header, sizeof header);
        if (i == 1 && got == 0)
            break;
        const auto h = format::ParseValidFrameHeader({header, got});
        if (!h)
            return std::nullopt;
        at += h->FrameSize();
    }
    return KeyFrame{key, located.timestamp};
}

void KeyFrameMap::Walk(platform::ReadHandle &file, std::span<uint8_t> scratch, size_t from,
                       uint32_t elapsed)
{
    size_t previous = from;
    int64_t at = keys_[from].offset;
    const int64_t start = at;
    while (at - start <= kMaxWalk) {
        uint8_t bytes[format::kLongHeaderSize];
        const size_t got = file.ReadAt(at, bytes, sizeof bytes);
        std::optional<format::FrameHeader> h;
        if (got >= format::kShortHeaderSize && format::SyncAt(bytes) == format::kShortSync)
            h = format::ParseValidFrameHeader({bytes, format::kShortHeaderSize});
        else if (got == sizeof bytes && format::SyncAt(bytes) == format::kLongSync)
            h = format::ParseValidFrameHeader({bytes, got});
        if (!h) {
            if (got < format::kShortHeaderSize) {
                keys_[previous].nextKnown = true; // the end of the file
                return;
            }
            // Damage: on at the next key frame a chain of frames leads to. What lay in the
            // damage cannot be decoded from anyway.
            LocatedFrame located;
            const int64_t next = ResyncKeyFrame(file, at + 1, scratch, nullptr, &located);
            if (next <= at) {
                keys_[previous].nextKnown = true;
                return;
            }
            at = next;
            continue;
        }
        if (h->IsKey() && at != keys_[previous].offset) {
            const size_t index = Learn(at, h->timestamp);
            // Key frames known between the two are no frames of the chain walked.
            if (index > previous + 1) {
                keys_.erase(keys_.begin() + ptrdiff_t(previous) + 1, keys_.begin() + ptrdiff_t(index));
            }
            keys_[previous].nextKnown = true;
            previous = previous + 1;
            if (keys_[previous].elapsed > elapsed)
                return;
        }
        at += h->FrameSize();
    }
}

KeyFrameMap::Around KeyFrameMap::Find(platform::ReadHandle &file, std::span<uint8_t> scratch,
                                      uint32_t elapsed)
{
    const auto result = [&](std::optional<size_t> i) {
        Around a;
        if (i)
            a.atOrBefore = KeyFrame{keys_[*i].offset, keys_[*i].timestamp};
        const size_t next = i ? *i + 1 : 0;
        if (next < keys_.size() && (!i || keys_[*i].nextKnown))
            a.after = KeyFrame{keys_[next].offset, keys_[next].timestamp};
        return a;
    };
    int probes = 0;
    for (int round = 0; round < 8; ++round) {
        const std::optional<size_t> last = LastAtOrBefore(elapsed);
        if (!last)
            return result(last); // the recording's first key frame comes later
        if (keys_[*last].nextKnown)
            return result(last);
        // Narrow the stretch to the next known key frame (or the end) by probing, the
        // guess taken from the times on both sides, every other one the middle.
        int64_t lo = keys_[*last].offset, hi = fileSize_;
        uint32_t loElapsed = keys_[*last].elapsed, hiElapsed = duration_;
        if (*last + 1 < keys_.size()) {
            hi = keys_[*last + 1].offset;
            hiElapsed = keys_[*last + 1].elapsed;
        }
        while (hi - lo > kWalkSpan && probes < kMaxProbes) {
            const int64_t span = hi - lo;
            int64_t guess = lo + span / 2;
            if (probes % 2 == 0 && hiElapsed > loElapsed) {
                const double share = double(elapsed - loElapsed) / double(hiElapsed - loElapsed);
                // A little before the guess, so that the key frame found is the one at
                // or before the time rather than the next.
                guess = lo + int64_t(std::clamp(share, 0.0, 1.0) * double(span)) - span / 16;
            }
            guess = std::clamp(guess, lo + 1, hi - 1);
            ++probes;
            const std::optional<KeyFrame> k = Probe(file, scratch, guess, hi);
            if (!k) {
                hi = guess; // nothing to begin at in there
                continue;
            }
            const size_t index = Learn(k->offset, k->timestamp);
            if (keys_[index].elapsed <= elapsed) {
                lo = k->offset;
                loElapsed = keys_[index].elapsed;
            } else {
                hi = k->offset;
                hiElapsed = keys_[index].elapsed;
            }
        }
        const std::optional<size_t> from = LastAtOrBefore(elapsed);
        if (!from)
            return result(from);
        Walk(file, scratch, *from, elapsed);
    }
    return result(LastAtOrBefore(elapsed));
}

} // namespace qelvano::player
