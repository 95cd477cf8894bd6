// What a process holds, read from /proc and from the allocator: threads, open file
// descriptors, resident memory, attached System V shared memory segments, and what the
// C allocator has handed out against what it keeps for reuse.
#pragma once

#include <cstdint>
#include <string>

namespace qelvano::stress {

struct ProcessCounts {
    int threads = 0;
    int fds = 0;
    int64_t residentKb = 0;
    int shmSegments = 0; // attached to this process

    std::string Text() const;
};

// Cheap enough to read while ports play.
ProcessCounts ReadProcessCounts();

// glibc's malloc seen from inside: every C++ new, and the C libraries' mallocs (libavcodec,
// XviD, Xlib). Each thread allocates from one arena; glibc makes arenas as threads need
// them, up to 8 per core, and never removes one. malloc_trim gives back the whole free
// pages inside every arena's free chunks, and the free top of the main heap only: the top
// chunk of a thread heap stays resident up to the trim threshold, which glibc raises to
// twice the largest block it has unmapped (at most 64 MB).
struct HeapCounts {
    bool known = false;     // false where a sanitizer's allocator serves malloc instead
    int64_t inUseKb = 0;    // handed out and not given back: arena chunks in use, mmapped blocks
    int64_t freeKb = 0;     // free in the arenas, kept for reuse
    int64_t topsKb = 0;     // of that, the thread heaps' top chunks, which malloc_trim keeps
    int64_t residentKb = 0; // resident pages of the allocator's heaps (main heap, thread heaps)
    int arenas = 0;

    // Resident memory that is not the allocator's heaps: mapped blocks, stacks, images.
    int64_t OutsideKb(const ProcessCounts &process) const { return process.residentKb - residentKb; }
    std::string Text() const;
};

HeapCounts ReadHeapCounts();

} // namespace qelvano::stress
