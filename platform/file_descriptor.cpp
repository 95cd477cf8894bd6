#include "platform/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace qelvano::platform {

void UniqueFd::reset(int fd)
{
    int old = std::exchange(fd_, fd);
    if (old >= 0)
        ::close(old);
}

// Opens path for writing without blocking and without truncating, so that a FIFO or a
// device is neither waited for nor touched, then truncates it once it is known to be a
// regular file.
static int OpenRegularFile(const char *path, UniqueFd &fd)
{
    int raw;
    do {
        raw = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC,
                     S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) // a FIFO without a reader and a directory fail here
        return errno == ENXIO || errno == EISDIR ? kNotRegularFile : -errno;
    fd.reset(raw);
    struct stat st;
    if (::fstat(raw, &st) < 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return kNotRegularFile;
    const int flags = ::fcntl(raw, F_GETFL);
    if (flags < 0 || ::fcntl(raw, F_SETFL, flags & ~O_NONBLOCK) < 0 || ::ftruncate(raw, 0) < 0)
        return -errno;
    return 0;
}

UniqueFd CreateForWriting(const char *path, int *error)
{
    UniqueFd fd;
    const int result = path && *path ? OpenRegularFile(path, fd) : -EINVAL;
    if (result != 0)
        fd.reset();
    if (error)
        *error = result;
    return fd;
}

// One write loop for both forms; a negative offset means the current position.
static int WriteLoop(int fd, const void *data, size_t length, int64_t offset)
{
    if (fd < 0)
        return -EBADF;
    if (!data && length)
        return -EINVAL;
    const auto *p = static_cast<const uint8_t *>(data);
    while (length > 0) {
        size_t chunk = std::min<size_t>(length, std::numeric_limits<ssize_t>::max());
        ssize_t n = offset < 0 ? ::write(fd, p, chunk) : ::pwrite(fd, p, chunk, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (n == 0)
            return -EIO; // no progress: the device takes nothing more
        p += n;
        length -= size_t(n);
        if (offset >= 0)
            offset += n;
    }
    return 0;
}

int WriteAll(const UniqueFd &fd, const void *data, size_t length)
{
    return WriteLoop(fd.get(), data, length, -1);
}

int WriteAllAt(const UniqueFd &fd, const void *data, size_t length, uint64_t offset)
{
    if (offset > uint64_t(std::numeric_limits<off_t>::max()))
        return -EINVAL;
    return WriteLoop(fd.get(), data, length, int64_t(offset));
}

int Truncate(const UniqueFd &fd, uint64_t length)
{
    if (!fd.isValid())
        return -EBADF;
    if (length > uint64_t(std::numeric_limits<off_t>::max()))
        return -EINVAL;
    int result;
    do {
        result = ::ftruncate(fd.get(), off_t(length));
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

int Seek(const UniqueFd &fd, uint64_t offset)
{
    if (!fd.isValid())
        return -EBADF;
    if (offset > uint64_t(std::numeric_limits<off_t>::max()))
        return -EINVAL;
    return ::lseek(fd.get(), off_t(offset), SEEK_SET) < 0 ? -errno : 0;
}

int Close(UniqueFd &fd)
{
    int raw = fd.release();
    if (raw < 0)
        return -EBADF;
    // Linux releases the descriptor even when close fails (EINTR included): never retry.
    return ::close(raw) < 0 ? -errno : 0;
}

} // namespace qelvano::platform
