// A private X server for tests: Xvfb on a display number it picks itself (-displayfd),
// started by the constructor and stopped by the destructor.
#pragma once

#include <string>

#include <sys/types.h>

namespace qelvano::test {

class Xvfb final {
public:
    // Starts Xvfb with one screen of `width` x `height` at 24 bits; Name() is empty when
    // it could not be started.
    Xvfb(int width = 1280, int height = 1024);
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // Ends the server now (the destructor does it otherwise).
    void Stop();

    // ":N", or empty.
    const std::string &Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace qelvano::test
