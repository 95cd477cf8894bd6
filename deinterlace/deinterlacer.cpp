#include "deinterlace/deinterlacer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace qelvano::deinterlace {

namespace {

constexpr int kMinWidth = 128;
constexpr int kMinFieldHeight = 4;
constexpr uint8_t kMidGrey = 128;
// The most one handle's buffers may take together. Far above any picture (a ring of four
// 32768 x 32768 fields), and far below what an allocator refuses outright: a geometry
// past it is an allocation failure found without asking for memory nobody could use (an
// allocator may commit it lazily, then the fill would exhaust the machine, and the
// sanitizers' allocators end the process on such a request instead of failing it).
constexpr size_t kMaxHandleBytes = size_t{1} << 32;

bool GeometryValid(const hiDEINTERLACE_PARA_S &p)
{
    return p.width >= kMinWidth && p.fieldHeight >= kMinFieldHeight &&
           p.srcYStride >= p.width && p.srcUVStride >= p.width / 2 &&
           p.dstYStride >= p.width && p.dstUVStride >= p.width / 2;
}

} // namespace

std::unique_ptr<uint8_t[]> Deinterlacer::AllocateBuffer(size_t size)
{
    return std::make_unique_for_overwrite<uint8_t[]>(size);
}

Deinterlacer::Deinterlacer(const hiDEINTERLACE_PARA_S &para, unsigned cpuFlags) : para_(para)
{
    InitDeinterlaceDsp(dsp_, cpuFlags);
    // Inner columns 2 .. width - 3 in pairs; for an odd width the last column before
    // the right border (width - 3) falls outside every pair and is a border column too.
    pairs_ = (para.width - 4) / 2;
    lumaStride_ = (static_cast<size_t>(para.width) + 15) & ~size_t{15};
    chromaWidth_ = static_cast<size_t>(para.width / 2);
    chromaRows_ = static_cast<size_t>(para.fieldHeight / 2);
}

int Deinterlacer::Create(const hiDEINTERLACE_PARA_S &para, std::unique_ptr<Deinterlacer> &out,
                         unsigned cpuFlags, BufferAllocator allocate)
{
    out.reset();
    if (!GeometryValid(para))
        return kErrParameter;
    try {
        auto d = std::make_unique<Deinterlacer>(para, cpuFlags);
        const size_t rows = static_cast<size_t>(para.fieldHeight);
        // Each factor is below 2^32, so no product of two overflows.
        const size_t fieldSize = rows * d->lumaStride_;
        const size_t chromaSize = d->chromaRows_ * d->chromaWidth_;
        const size_t counterSize = rows * static_cast<size_t>(d->pairs_);
        if (fieldSize > kMaxHandleBytes / kRingSize ||
            kRingSize * fieldSize + counterSize + 2 * chromaSize > kMaxHandleBytes)
            return kErrMemory;
        auto filled = [allocate](size_t size, uint8_t value) {
            std::unique_ptr<uint8_t[]> buffer = allocate(size);
            std::memset(buffer.get(), value, size);
            return buffer;
        };
        // The four fields in one allocation; the history starts mid-grey.
        d->ringMemory_ = filled(fieldSize * kRingSize, kMidGrey);
        for (size_t i = 0; i < kRingSize; ++i)
            d->ring_[i] = d->ringMemory_.get() + i * fieldSize;
        d->counters_ = filled(counterSize, 0);
        d->chromaU_ = filled(chromaSize, kMidGrey);
        d->chromaV_ = filled(chromaSize, kMidGrey);
        out = std::move(d);
        return kOk;
    } catch (const std::bad_alloc &) {
        // Whatever was allocated is released with `d`.
        return kErrMemory;
    }
}

void Deinterlacer::Process(const hiDEINTERLACE_FRAME_S &frame, const uint8_t *srcY,
                           const uint8_t *srcU, const uint8_t *srcV, int type)
{
    const size_t width = static_cast<size_t>(para_.width);
    const size_t srcYStride = static_cast<size_t>(para_.srcYStride);
    const size_t srcUVStride = static_cast<size_t>(para_.srcUVStride);

    // The field's luma into the current ring buffer: only the picture's bytes of each
    // line, so nothing past the caller's last line is read.
    uint8_t *current = ring_[kCurrent];
    for (int k = 0; k < para_.fieldHeight; ++k)
        std::memcpy(current + k * lumaStride_, srcY + k * srcYStride, width);

    // A bottom field completes the frame.
    if (type == PIC_BOTTOM_FIELD)
        BuildFrame(frame);

    // Rotate the ring: three back is reused as the next current buffer.
    std::rotate(ring_.begin(), ring_.begin() + kThreeBack, ring_.end());

    // Keep this field's chroma for the next frame.
    for (size_t r = 0; r < chromaRows_; ++r) {
        std::memcpy(chromaU_.get() + r * chromaWidth_, srcU + r * srcUVStride, chromaWidth_);
        std::memcpy(chromaV_.get() + r * chromaWidth_, srcV + r * srcUVStride, chromaWidth_);
    }
}

void Deinterlacer::BuildFrame(const hiDEINTERLACE_FRAME_S &frame)
{
    const int n = para_.fieldHeight;
    const size_t width = static_cast<size_t>(para_.width);
    const size_t dstYStride = static_cast<size_t>(para_.dstYStride);
    const uint8_t *top = ring_[kOneBack];
    auto dstRow = [&](int row) { return frame.dstY + static_cast<size_t>(row) * dstYStride; };
    auto topRow = [&](int k) { return top + static_cast<size_t>(k) * lumaStride_; };

    // The first two and the last two lines are T's first and last.
    std::memcpy(dstRow(0), topRow(0), width);
    std::memcpy(dstRow(1), topRow(0), width);
    std::memcpy(dstRow(2 * n - 2), topRow(n - 1), width);
    std::memcpy(dstRow(2 * n - 1), topRow(n - 1), width);

    // Between them each even line from T, then the odd line below it. Each block's
    // evaluation depends only on its own counter, so the lines may be built top down
    // (while T's lines are still in the cache).
    for (int k = 1; k <= n - 2; ++k) {
        std::memcpy(dstRow(2 * k), topRow(k), width);
        BuildOddLine(dstRow(2 * k + 1), k);
    }

    // Chroma from T, each line doubled. An odd field height leaves the frame's last
    // chroma line without a pair; it repeats the last line.
    const size_t dstUVStride = static_cast<size_t>(para_.dstUVStride);
    const size_t frameChromaRows = static_cast<size_t>(n);
    for (size_t row = 0; row < frameChromaRows; ++row) {
        const size_t from = std::min(row / 2, chromaRows_ - 1) * chromaWidth_;
        std::memcpy(frame.dstU + row * dstUVStride, chromaU_.get() + from, chromaWidth_);
        std::memcpy(frame.dstV + row * dstUVStride, chromaV_.get() + from, chromaWidth_);
    }
}

void Deinterlacer::BuildOddLine(uint8_t *dst, int k)
{
    const size_t at = static_cast<size_t>(k) * lumaStride_;
    const size_t next = at + lumaStride_;
    const uint8_t *above = ring_[kOneBack] + at;

    // Border columns copy T row k: 0, 1, and everything right of the pairs.
    const int width = para_.width;
    const int right = 2 + 2 * pairs_;
    dst[0] = above[0];
    dst[1] = above[1];
    std::memcpy(dst + right, above + right, static_cast<size_t>(width - right));

    const OddLineRows rows{
        dst + 2,
        above + 2,
        ring_[kOneBack] + next + 2,
        ring_[kThreeBack] + at + 2,
        ring_[kThreeBack] + next + 2,
        ring_[kCurrent] + at + 2,
        ring_[kCurrent] + next + 2,
        ring_[kTwoBack] + at + 2,
        ring_[kTwoBack] + next + 2,
        counters_.get() + static_cast<size_t>(k) * static_cast<size_t>(pairs_),
    };
    dsp_.oddLine(rows, pairs_);
}

} // namespace qelvano::deinterlace
