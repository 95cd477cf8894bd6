/*
 * Keeps copied pictures in a map ordered by time, where an entry's linked flag ties it to the
 * entry before it. Store copies the planes, sets the link, updates the byte count and then evicts
 * from the ends of the map. Before, After and RunStart follow the links, so inserting or erasing
 * an entry must also clear the flag of the one after it.
 */
#include "engine/review_cache.h"

#include <cstring>
#include <new>

namespace qelvano::engine {

namespace {

struct Layout {
    size_t width, height, chromaWidth, chromaHeight, bytes;
};

// Y at the width rounded up to even, so that the chroma stride is half the luma stride.
Layout LayoutOf(int32_t width, int32_t height)
{
    const size_t w = (size_t(width) + 1) & ~size_t(1), h = size_t(height);
    const size_t cw = w / 2, ch = (h + 1) / 2;
    return {w, h, cw, ch, w * h + 2 * cw * ch};
}

// Going backward from 1000, a picture at 1200 counts as 400 and one at 700 as 300, so the passed
// one goes first though it is nearer.
uint64_t Distance(uint32_t at, ReviewCache::Focus focus)
{
    if (at >= focus.at)
        return uint64_t(at - focus.at) * (focus.backward ? 2 : 1);
    return uint64_t(focus.at - at) * (focus.backward ? 1 : 2);
}

} // namespace

PictureView CachedPicture::View() const
{
    const Layout l = LayoutOf(width, height);
    const uint8_t *y = planes.get(), *u = y + l.width * l.height, *v = u + l.chromaWidth * l.chromaHeight;
    return {y, u, v, int32_t(l.width), int32_t(l.chromaWidth), width, height, timestamp};
}

// Evicts nothing itself: a lower budget takes effect at the next Store or Trim.
void ReviewCache::SetBudget(uint64_t bytes) { budget_.store(bytes, std::memory_order_relaxed); }

bool ReviewCache::Store(uint32_t at, const PictureView &picture, bool exact,
                        std::optional<uint32_t> previous, Focus focus)
{
    if (!picture.y || picture.width <= 0 || picture.height <= 0)
        return false;
    auto it = pictures_.find(at);
    const auto linksTo = [&](Pictures::iterator i) {
        return previous && i != pictures_.begin() && std::prev(i)->first == *previous;
    };
    if (it != pictures_.end() && it->second.exact && !exact) {
        // What is held stays; only the link is learnt.
        it->second.linked = it->second.linked || linksTo(it);
        return true;
    }
    const Layout l = LayoutOf(picture.width, picture.height);
    std::shared_ptr<uint8_t[]> planes;
    // Allocating before the map is touched leaves the entries and the byte count as they were on
    // failure.
    try {
        planes = std::make_shared_for_overwrite<uint8_t[]>(l.bytes);
    } catch (const std::bad_alloc &) {
        return false;
    }
    uint8_t *y = planes.get(), *u = y + l.width * l.height, *v = u + l.chromaWidth * l.chromaHeight;
    // The visible bytes; the column that rounds an odd width up to even comes along.
    for (size_t r = 0; r < l.height; ++r)
        std::memcpy(y + r * l.width, picture.y + r * size_t(picture.yStride), l.width);
    for (size_t r = 0; r < l.chromaHeight; ++r) {
        std::memcpy(u + r * l.chromaWidth, picture.u + r * size_t(picture.uvStride), l.chromaWidth);
        std::memcpy(v + r * l.chromaWidth, picture.v + r * size_t(picture.uvStride), l.chromaWidth);
    }
    bool linked = false;
    if (it == pictures_.end()) {
        it = pictures_.emplace(at, CachedPicture{}).first;
        // Something new between two neighbours: the one after it no longer follows the
        // one before.
        if (const auto next = std::next(it); next != pictures_.end())
            next->second.linked = false;
    } else {
        // A replacement keeps a link already learnt, since its neighbours have not changed; its
        // old bytes leave the count before the new ones are added.
        linked = it->second.linked;
        used_.store(Used() - it->second.bytes, std::memory_order_relaxed);
    }
    CachedPicture &c = it->second;
    // The entry gets a new block instead of having its old one overwritten, so a reader still
    // sharing the old planes sees them unchanged.
    c.planes = std::move(planes);
    c.width = picture.width;
    c.height = picture.height;
    c.timestamp = picture.timestamp;
    c.bytes = l.bytes;
    c.exact = exact;
    c.linked = linked || linksTo(it);
    used_.store(Used() + l.bytes, std::memory_order_relaxed);
    Evict(at, focus);
    return true;
}

void ReviewCache::Erase(Pictures::iterator it)
{
    if (const auto next = std::next(it); next != pictures_.end())
        next->second.linked = false; // its neighbour in the cache is no longer its own
    used_.store(Used() - it->second.bytes, std::memory_order_relaxed);
    pictures_.erase(it);
}

void ReviewCache::Evict(uint32_t kept, Focus focus)
{
    // Only an end of the cache goes, so that what stays between the ends stays linked.
    while (Used() > Budget() && pictures_.size() > 1) {
        const auto first = pictures_.begin();
        const auto last = std::prev(pictures_.end());
        // The picture just stored and the one at the focus are not evicted here; when they hold
        // both ends, the loop stops even though the cache is still over budget.
        const bool firstKept = first->first == kept || first->first == focus.at;
        const bool lastKept = last->first == kept || last->first == focus.at;
        if (firstKept && lastKept)
            break;
        const bool takeFirst =
            lastKept || (!firstKept && Distance(first->first, focus) >= Distance(last->first, focus));
        Erase(takeFirst ? first : last);
    }
}

// The pointer leads into the map entry, so it holds only until that entry is erased, which
// eviction in a Store or Trim can do.
const CachedPicture *ReviewCache::Find(uint32_t at) const
{
    const auto it = pictures_.find(at);
    return it == pictures_.end() ? nullptr : &it->second;
}

// The later of two pictures holds their link, so this reads the flag at the given time, while
// After reads that of the entry following it.
std::optional<uint32_t> ReviewCache::Before(uint32_t at) const
{
    const auto it = pictures_.find(at);
    if (it == pictures_.end() || !it->second.linked || it == pictures_.begin())
        return std::nullopt;
    const auto before = std::prev(it);
    if (!before->second.exact)
        return std::nullopt;
    return before->first;
}

std::optional<uint32_t> ReviewCache::After(uint32_t at) const
{
    const auto it = pictures_.find(at);
    if (it == pictures_.end())
        return std::nullopt;
    const auto after = std::next(it);
    if (after == pictures_.end() || !after->second.linked || !after->second.exact)
        return std::nullopt;
    return after->first;
}

// With 40, 80 and 120 held, all exact, and only 80 and 120 linked, a start from 120 steps to 80
// and then to 40, where the missing link ends the run. A time not held comes back unchanged.
uint32_t ReviewCache::RunStart(uint32_t at) const
{
    auto it = pictures_.find(at);
    if (it == pictures_.end())
        return at;
    while (it != pictures_.begin() && it->second.linked && std::prev(it)->second.exact)
        --it;
    return it->first;
}

void ReviewCache::Clear()
{
    pictures_.clear();
    used_.store(0, std::memory_order_relaxed);
}

} // namespace qelvano::engine
