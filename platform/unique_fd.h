// UniqueFd: the one owner of an operating-system file descriptor. Move-only; the
// descriptor is closed when the owner goes away or is reset.
#pragma once

#include <utility>

namespace qelvano::platform {

class UniqueFd final {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }

    // Gives up ownership without closing; the caller now owns the descriptor.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the owned descriptor (if any) and takes fd. Close errors are lost here; use
    // Close() (file_descriptor.h) where they matter.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

} // namespace qelvano::platform
