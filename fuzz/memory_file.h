// An in-memory file (memfd) reached by its /proc path, so that the player opens it as any
// other file. The fuzz targets that play recordings write each input into one.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qelvano::fuzz {

class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("qelvano-fuzz", MFD_CLOEXEC))
    {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    // The bytes, with a hole of gap zero bytes at offset at (at most size), left sparse.
    void Fill(const uint8_t *data, size_t size, size_t at = 0, size_t gap = 0)
    {
        if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, off_t(size + gap)) != 0)
            std::abort();
        Write(data, at, 0);
        Write(data + at, size - at, at + gap);
    }
    const char *Path() const { return path_; }

private:
    void Write(const uint8_t *data, size_t size, size_t offset)
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, off_t(offset + done));
            if (n <= 0)
                std::abort();
            done += size_t(n);
        }
    }

    int fd_;
    char path_[40] = {};
};

} // namespace qelvano::fuzz
