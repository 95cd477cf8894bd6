// The virtual screens: their pixels, and the blits onto them that are drawn only when
// they can first be told apart.
#include <algorithm>
#include <new>

#include "platform/bits.h"
#include "platform/virtual/ddraw_state.h"
#include "platform/virtual/ddraw_surface.h"

namespace qelvano::platform::ddraw {

namespace {

// Blits a screen keeps undrawn before it draws them all at once.
constexpr size_t kMaxPendingBlits = 32;

bool Contains(const Rect &outer, const Rect &inner) { return Intersect(outer, inner) == inner; }

} // namespace

using State = VirtualDisplaySystem::State;

void State::Screen::Fit(const PixelFormat &f, const Rect &area)
{
    if (format == f && width == area.Width() && height == area.Height())
        return;
    DropPending();
    format = f;
    width = std::max(1, area.Width());
    height = std::max(1, area.Height());
    pitch = AlignUp(width * std::max(1, BytesPerPixel(format)), kVirtualPitchAlign);
    memory.assign(size_t(pitch) * size_t(height), 0);
}

void State::Screen::Add(const PendingBlit &blit)
{
    // A blit that a later one covers whole would be drawn over: it is never drawn.
    const Rect area = blit.Area();
    std::erase_if(pending, [&](const PendingBlit &older) {
        if (!Contains(area, older.Area()))
            return false;
        --older.source->pending_;
        return true;
    });
    if (pending.size() >= kMaxPendingBlits)
        DrawPending();
    pending.push_back(blit);
}

void State::Screen::DrawPending() noexcept
{
    for (const PendingBlit &blit : pending) {
        try {
            StretchBlit(View(), blit.dest, blit.clip, blit.source->OwnView(), blit.sourceRect);
        } catch (const std::bad_alloc &) {
        }
        --blit.source->pending_;
    }
    pending.clear();
}

void State::Screen::DropPending()
{
    for (const PendingBlit &blit : pending)
        --blit.source->pending_;
    pending.clear();
}

} // namespace qelvano::platform::ddraw
