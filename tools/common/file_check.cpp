/*
 * Tests a path by really opening it and turns the failing call's errno into text, an empty string
 * meaning that nothing was found wrong. WriteProblem runs the output check first and looks at free
 * space only if that passes. Descriptors are held in Fd, so early returns close them too.
 */
#include "tools/common/file_check.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qelvano::tools {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// A descriptor closed when it goes out of scope.
struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    bool isValid() const { return fd >= 0; }
    int get() const { return fd; }
    int fd;
};

std::string NotRegular(mode_t mode)
{
    return S_ISDIR(mode) ? Reason(EISDIR) : std::string("not a regular file");
}

} // namespace

std::string InputProblem(const std::string &path)
{
    // O_NONBLOCK: a FIFO without a writer must not hold the tool.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid())
        return Reason(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Reason(errno);
    if (!S_ISREG(st.st_mode))
        return NotRegular(st.st_mode);
    return {};
}

std::string OutputProblem(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return NotRegular(st.st_mode);
        // There is no O_TRUNC here, so the existing content survives the probe.
        Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        return fd.isValid() ? std::string() : Reason(errno);
    }
    if (errno != ENOENT)
        return Reason(errno);
    // O_EXCL makes the open fail if the name has appeared since the stat, so the unlink below is
    // reached only for a file created here.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.isValid())
        return Reason(errno);
    ::unlink(path.c_str());
    return {};
}

std::string WriteProblem(const std::string &path)
{
    if (std::string problem = OutputProblem(path); !problem.empty())
        return problem;
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    struct statvfs fs;
    // A bare file name has an empty parent, which stands for the current directory.
    if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) == 0 && fs.f_bavail == 0)
        return Reason(ENOSPC);
    return "it takes no write";
}

} // namespace qelvano::tools
