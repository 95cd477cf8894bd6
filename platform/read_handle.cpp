#include "platform/read_handle.h"

#include <new>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace qelvano::platform {

static_assert(sizeof(off_t) == 8, "recordings over 4 GiB need 64-bit file offsets");

namespace {
constexpr size_t kBufferSize = 64 * 1024;
}

bool ReadHandle::Open(const char *path)
{
    file_.reset();
    // Non-blocking, so that a FIFO or device cannot stall the open; only regular files
    // are recordings (reads from a regular file ignore the flag).
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    file_.reset(::fdopen(fd, "rb"));
    if (!file_) {
        ::close(fd);
        return false;
    }
    // A buffer of several frames: playback reads a frame in a read now and then rather
    // than two a frame, and the seek walk's steps over frames stay within it.
    // (The C library takes the size only with a buffer of the caller's.)
    if (!buffer_)
        buffer_.reset(new (std::nothrow) char[kBufferSize]);
    if (buffer_)
        std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kBufferSize);
    return true;
}

int64_t ReadHandle::Size()
{
    if (!file_)
        return -1;
    const off_t here = ftello(file_.get());
    if (here < 0 || fseeko(file_.get(), 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file_.get());
    if (fseeko(file_.get(), here, SEEK_SET) != 0)
        return -1;
    return end;
}

bool ReadHandle::Seek(int64_t offset)
{
    if (!file_ || offset < 0)
        return false;
    return fseeko(file_.get(), off_t(offset), SEEK_SET) == 0;
}

bool ReadHandle::SeekBy(int64_t delta)
{
    const int64_t here = Tell();
    if (here < 0 || (delta < 0 && delta < -here) || (delta > 0 && delta > INT64_MAX - here))
        return false;
    return Seek(here + delta);
}

int64_t ReadHandle::Tell()
{
    if (!file_)
        return -1;
    return ftello(file_.get());
}

size_t ReadHandle::Read(void *dst, size_t n)
{
    if (!file_ || n == 0)
        return 0;
    return std::fread(dst, 1, n, file_.get());
}

int64_t ReadHandle::NextData(int64_t offset)
{
    if (!file_ || offset < 0)
        return offset;
    // Asked of the descriptor, whose offset is put back at once: the stream's own view of
    // its position stays true.
    const int fd = fileno(file_.get());
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0)
        return offset;
    const off_t data = ::lseek(fd, off_t(offset), SEEK_DATA);
    const int error = data < 0 ? errno : 0;
    ::lseek(fd, here, SEEK_SET);
    if (data >= 0)
        return data;
    return error == ENXIO ? -1 : offset;
}

void ReadHandle::AdviseRandomAccess(bool random)
{
    if (file_)
        ::posix_fadvise(fileno(file_.get()), 0, 0, random ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
}

bool ReadHandle::AtEnd() const { return file_ && std::feof(file_.get()); }

} // namespace qelvano::platform
