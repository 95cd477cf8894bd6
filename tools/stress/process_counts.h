// What a process holds, read from /proc: threads, open file descriptors, resident
// memory and attached System V shared memory segments.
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

ProcessCounts ReadProcessCounts();

} // namespace qelvano::stress
