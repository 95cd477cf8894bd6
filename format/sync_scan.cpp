#include "format/sync_scan.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qelvano::format {

namespace {

inline bool SyncAt(const uint8_t *p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] | 1) == 0xB3;
}

} // namespace

ptrdiff_t ScanSyncC(const uint8_t *data, size_t size)
{
    // The 01 byte is the rarest of the four in any data: memchr finds it, the neighbours
    // are checked after. It stands at offsets 2 to size - 2.
    if (size < 4)
        return -1;
    const uint8_t *end = data + size - 1;
    for (const uint8_t *q = data + 2; q < end; ++q) {
        q = static_cast<const uint8_t *>(std::memchr(q, 0x01, size_t(end - q)));
        if (!q)
            return -1;
        if (SyncAt(q - 2))
            return q - 2 - data;
    }
    return -1;
}

#if defined(__SSE2__)

namespace {

// The vector forms first look for the sync's last two bytes, 01 B2 or 01 B3, a block of
// positions at a time: from one load and one load a byte further, with no branch on
// the data (random bytes hold such a pair once in 32 KiB; the start codes of video
// payloads, 00 00 01 with other values, do not make one). A block whose positions
// [from, to) hold a pair is scanned exactly by the C form for the syncs that end with
// it, starting two bytes earlier; the bytes after the last whole block too.
ptrdiff_t ScanCandidates(const uint8_t *data, size_t size, size_t from, size_t to)
{
    from = from >= 2 ? from - 2 : 0;
    const size_t end = std::min(to + 2, size);
    if (end <= from)
        return -1;
    const ptrdiff_t at = ScanSyncC(data + from, end - from);
    return at < 0 ? -1 : ptrdiff_t(from) + at;
}

} // namespace

ptrdiff_t ScanSyncSse2(const uint8_t *data, size_t size)
{
    auto pairs = [data](size_t i) {
        const uint8_t *p = data + i;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i on = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        return _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(1)),
                             _mm_cmpeq_epi8(_mm_or_si128(on, _mm_set1_epi8(1)),
                                            _mm_set1_epi8(char(0xB3))));
    };
    constexpr size_t kBlock = 64;
    size_t i = 0;
    for (; i + kBlock + 1 <= size; i += kBlock) {
        const __m128i any = _mm_or_si128(_mm_or_si128(pairs(i), pairs(i + 16)),
                                         _mm_or_si128(pairs(i + 32), pairs(i + 48)));
        if (_mm_movemask_epi8(any)) {
            const ptrdiff_t at = ScanCandidates(data, size, i, i + kBlock);
            if (at >= 0)
                return at;
        }
    }
    return ScanCandidates(data, size, i, size);
}

namespace {

#define AVX2 __attribute__((target("avx2")))

// 0xFF where 01 B2 or 01 B3 starts, for the 32 positions from p.
AVX2 inline __m256i PairsAvx2(const uint8_t *p)
{
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i on = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8(1)),
                            _mm256_cmpeq_epi8(_mm256_or_si256(on, _mm256_set1_epi8(1)),
                                              _mm256_set1_epi8(char(0xB3))));
}

} // namespace

AVX2 ptrdiff_t ScanSyncAvx2(const uint8_t *data, size_t size)
{
    // Frames follow each other closely: the first bytes go in small blocks, so that a
    // near sync is found at little cost; the rest in large ones from a 32-byte boundary
    // on (half the loads aligned).
    constexpr size_t kNear = 512, kSmall = 64, kLarge = 256, kPrefetch = 1024;
    size_t i = 0;
    for (; i + kSmall + 1 <= size && i < kNear; i += kSmall) {
        const __m256i any = _mm256_or_si256(PairsAvx2(data + i), PairsAvx2(data + i + 32));
        if (!_mm256_testz_si256(any, any)) {
            const ptrdiff_t at = ScanCandidates(data, size, i, i + kSmall);
            if (at >= 0)
                return at;
        }
    }
    if (i + kLarge + 64 <= size) {
        const size_t aligned = i + (size_t(-reinterpret_cast<uintptr_t>(data + i)) & 31);
        const ptrdiff_t at = ScanCandidates(data, size, i, aligned);
        if (at >= 0)
            return at;
        i = aligned;
    }
    for (; i + kLarge + 1 <= size; i += kLarge) {
        const uint8_t *p = data + i;
        // The loop takes twice memchr's instructions per byte, which leaves fewer cache
        // lines in flight: asking for the lines 1 KiB ahead keeps up with memory (a fifth
        // faster on buffers beyond the caches). Prefetches past the buffer do not fault.
        for (size_t line = 0; line < kLarge; line += 64)
            _mm_prefetch(reinterpret_cast<const char *>(p + kPrefetch + line), _MM_HINT_T0);
        const __m256i any = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(PairsAvx2(p), PairsAvx2(p + 32)),
                            _mm256_or_si256(PairsAvx2(p + 64), PairsAvx2(p + 96))),
            _mm256_or_si256(_mm256_or_si256(PairsAvx2(p + 128), PairsAvx2(p + 160)),
                            _mm256_or_si256(PairsAvx2(p + 192), PairsAvx2(p + 224))));
        if (!_mm256_testz_si256(any, any)) {
            const ptrdiff_t at = ScanCandidates(data, size, i, i + kLarge);
            if (at >= 0)
                return at;
        }
    }
    return ScanCandidates(data, size, i, size);
}

#endif

namespace {

SyncScan BestScan()
{
#if defined(__SSE2__)
    // Also tells whether the system saves the 256-bit registers.
    if (__builtin_cpu_supports("avx2"))
        return &ScanSyncAvx2;
    return &ScanSyncSse2;
#else
    return &ScanSyncC;
#endif
}

std::atomic<SyncScan> replacement{nullptr};

} // namespace

SyncScan ActiveSyncScan()
{
    static const SyncScan best = BestScan();
    const SyncScan other = replacement.load(std::memory_order_relaxed);
    return other ? other : best;
}

ScopedSyncScan::ScopedSyncScan(SyncScan scan) : previous_(replacement.exchange(scan)) {}
ScopedSyncScan::~ScopedSyncScan() { replacement.store(previous_); }

} // namespace qelvano::format
