#include "tools/stress/process_counts.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qelvano::stress {

namespace {

int Entries(const char *dir)
{
    int n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(dir, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++n;
    return n;
}

} // namespace

std::string ProcessCounts::Text() const
{
    return "threads " + std::to_string(threads) + ", fds " + std::to_string(fds) + ", resident " +
           std::to_string(residentKb / 1024) + " MB, shm segments " + std::to_string(shmSegments);
}

ProcessCounts ReadProcessCounts()
{
    ProcessCounts c;
    c.threads = Entries("/proc/self/task");
    c.fds = Entries("/proc/self/fd") - 1; // the directory being read
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    c.residentKb = resident * (sysconf(_SC_PAGESIZE) / 1024);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/SYSV") != std::string::npos)
            ++c.shmSegments;
    return c;
}

} // namespace qelvano::stress
