/*
 * Records what the player's decode callback delivers, so that tests can inspect it afterwards. The
 * callback gets only an integer from its caller, so a global table turns that integer back into a
 * log. A PlayingHost claims a table entry when built and clears it when destroyed; in between,
 * Callback finds the log and Take copies the frame's data into it, then wakes waiting tests.
 */
#include "tests/player/playing.h"

#include <array>
#include <cstring>
#include <thread>

namespace qelvano::testing {

namespace {

// A hash of `rows` rows of `width` bytes, eight bytes a step.
uint64_t HashPlane(uint64_t h, const uint8_t *plane, int32_t width, int32_t rows, int32_t stride)
{
    // Stride only locates each row and padding is never hashed, so equal pictures with different
    // strides hash the same. A width of 10 takes one 8-byte step and two single bytes.
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t *row = plane + size_t(r) * size_t(stride);
        int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            uint64_t word;
            std::memcpy(&word, row + x, 8);
            h = (h ^ word) * 0x100000001b3ull;
            // Multiplication carries changes only towards higher bits; the shift brings them back
            // down.
            h ^= h >> 29;
        }
        for (; x < width; ++x)
            h = (h ^ row[x]) * 0x100000001b3ull;
    }
    return h;
}

std::array<CallbackLog *, 64> slots{};
std::mutex slotLock;

} // namespace

// A negative value still lands in the table: -1 gives entry 63.
CallbackLog *&CallbackSlot(int32_t user) { return slots[size_t(user) % slots.size()]; }

uint64_t PictureHash(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width,
                     int32_t height, int32_t yStride, int32_t uvStride)
{
    // Chroma sizes round up, so a width of 5 has 3 chroma columns.
    const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    uint64_t h = HashPlane(0xcbf29ce484222325ull, y, width, height, yStride);
    h = HashPlane(h, u, cw, ch, uvStride);
    return HashPlane(h, v, cw, ch, uvStride);
}

void CallbackLog::Callback(int32_t, int32_t kind, void *info, int32_t user)
{
    CallbackLog *log;
    {
        // Held for the lookup alone, so slow hashing or onPicture on one port does not block
        // callbacks on others.
        std::lock_guard g(slotLock);
        log = CallbackSlot(user);
    }
    if (log)
        log->Take(kind, info);
}

void CallbackLog::Take(int32_t kind, void *info)
{
    if (kind == QELVANO_FRAME_VIDEO) {
        const auto *v = static_cast<const QELVANO_VideoFrameInfo *>(info);
        Picture p;
        p.timestamp = v->timestamp;
        p.width = v->width;
        p.height = v->height;
        p.yStride = v->yStride;
        p.uvStride = v->uvStride;
        for (int32_t x = 0; x < v->width; ++x)
            p.lumaSum += v->y[x];
        if (hashPlanes)
            p.planeHash =
                PictureHash(v->y, v->u, v->v, v->width, v->height, v->yStride, v->uvStride);
        if (keepPlanes) {
            const int32_t cw = (v->width + 1) / 2, ch = (v->height + 1) / 2;
            const auto copy = [&](const uint8_t *plane, int32_t w, int32_t rows, int32_t stride) {
                for (int32_t r = 0; r < rows; ++r)
                    p.planes.insert(p.planes.end(), plane + size_t(r) * size_t(stride),
                                    plane + size_t(r) * size_t(stride) + w);
            };
            copy(v->y, v->width, v->height, v->yStride);
            copy(v->u, cw, ch, v->uvStride);
            copy(v->v, cw, ch, v->uvStride);
        }
        p.arrival = std::chrono::steady_clock::now();
        // Runs before the picture is stored: PictureCount() called from here does not count it
        // yet.
        if (onPicture)
            onPicture(p);
        std::lock_guard g(lock_);
        pictures_.push_back(p);
    } else {
        const auto *a = static_cast<const QELVANO_AudioFrameInfo *>(info);
        std::lock_guard g(lock_);
        sounds_.push_back({a->timestamp, a->length});
    }
    changed_.notify_all();
}

PlayingHost::PlayingHost()
{
    window = windows->CreateWindow({0, 0, 704, 576});
    windows->FocusWindow(window);
    std::lock_guard g(slotLock);
    // Entry 0 is never claimed, since 0 is the value user has before a claim.
    for (size_t i = 1; i < slots.size(); ++i) {
        if (!slots[i]) {
            slots[i] = &log;
            user = int32_t(i);
            break;
        }
    }
}

PlayingHost::~PlayingHost()
{
    std::lock_guard g(slotLock);
    slots[size_t(user)] = nullptr;
}

bool WaitUntil(const std::function<bool()> &done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the deadline, so it is checked at least once even when ms is
    // 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace qelvano::testing
