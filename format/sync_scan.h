// The byte scan for a frame sync (00 00 01 B2 or 00 00 01 B3 at any byte position): a
// plain C form, and SSE2 and AVX2 forms chosen at run time, all with the same results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvano::format {

// Offset of the first sync wholly inside the `size` bytes at `data`, or -1.
using SyncScan = ptrdiff_t (*)(const uint8_t *data, size_t size);

ptrdiff_t ScanSyncC(const uint8_t *data, size_t size);
#if defined(__SSE2__)
ptrdiff_t ScanSyncSse2(const uint8_t *data, size_t size);
ptrdiff_t ScanSyncAvx2(const uint8_t *data, size_t size); // only where the CPU has AVX2
#endif

// The fastest form this CPU has, chosen once (or the one a test put in its place).
SyncScan ActiveSyncScan();

// Puts another form in place of the active one while it lives (tests and benchmarks
// compare the forms through FindFrame); not for use while other threads scan.
class ScopedSyncScan {
public:
    explicit ScopedSyncScan(SyncScan scan);
    ~ScopedSyncScan();
    ScopedSyncScan(const ScopedSyncScan &) = delete;
    ScopedSyncScan &operator=(const ScopedSyncScan &) = delete;

private:
    SyncScan previous_;
};

} // namespace qelvano::format
