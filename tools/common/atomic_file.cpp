/*
 * Creates a uniquely named temporary file beside the final path and lets the object own that name
 * until Commit moves it into place. The descriptor is closed again during creation, so the file is
 * filled through its name. The committed_ flag decides whether the destructor deletes the file,
 * and a move hands that duty to exactly one object.
 */
#include "tools/common/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qelvano::tools {

namespace {

mode_t NewFileMode()
{
    // umask() reports the old mask only while setting a new one, so the second call puts it back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::optional<AtomicFile> AtomicFile::Create(const std::string &path, std::string &error)
{
    static constexpr char kSuffix[] = ".part";
    std::string name = path + ".XXXXXX" + kSuffix;
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkostemps(buffer.data(), int(sizeof kSuffix - 1), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    const bool moded = ::fchmod(fd, NewFileMode()) == 0;
    const int chmodError = errno;
    ::close(fd);
    // Built before the mode check so that a failed fchmod still leaves an owner to delete the
    // file.
    AtomicFile file(path, buffer.data());
    if (!moded) {
        error = std::strerror(chmodError);
        return std::nullopt; // the destructor removes it
    }
    return file;
}

AtomicFile::AtomicFile(AtomicFile &&other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)),
      committed_(std::exchange(other.committed_, true))
{
}

AtomicFile &AtomicFile::operator=(AtomicFile &&other) noexcept
{
    if (this != &other) {
        // Takes over the old temporary file and deletes it at the end of this block if it was
        // never committed.
        AtomicFile gone(std::move(*this));
        path_ = std::move(other.path_);
        temp_ = std::move(other.temp_);
        committed_ = std::exchange(other.committed_, true);
    }
    return *this;
}

AtomicFile::~AtomicFile()
{
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
}

int AtomicFile::Commit(bool replace)
{
    int r;
    if (replace) {
        r = ::rename(temp_.c_str(), path_.c_str());
    } else {
        r = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a hard link refuses a name
            // that exists just as well.
            r = ::link(temp_.c_str(), path_.c_str());
            if (r == 0)
                ::unlink(temp_.c_str());
        }
    }
    if (r != 0)
        return errno;
    committed_ = true;
    return 0;
}

} // namespace qelvano::tools
