// Private X servers for tests, each on a display number it picks itself (-displayfd),
// started by the constructor and stopped by the destructor:
//   - Xvfb, a plain virtual frame buffer (no XVideo);
//   - XvServer, Xephyr with glamor nested in an Xvfb of its own, which offers XVideo
//     (glamor's textured video adaptor, whose images include YV12).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qelvano::test {

// One X server process: `args` (the program first) run with DISPLAY set to `display`
// when it is not empty; -displayfd is added.
class XServerProcess final {
public:
    XServerProcess(std::vector<std::string> args, const std::string &display);
    ~XServerProcess();
    XServerProcess(const XServerProcess &) = delete;
    XServerProcess &operator=(const XServerProcess &) = delete;

    // Ends the server now (the destructor does it otherwise).
    void Stop();
    // ":N", or empty when the server could not be started.
    const std::string &Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

class Xvfb final {
public:
    // Starts Xvfb with one screen of `width` x `height` at 24 bits; Name() is empty when
    // it could not be started.
    Xvfb(int width = 1280, int height = 1024);

    // Ends the server now (the destructor does it otherwise).
    void Stop() { server_.Stop(); }

    // ":N", or empty.
    const std::string &Name() const { return server_.Name(); }

private:
    XServerProcess server_;
};

class XvServer final {
public:
    // Starts an Xvfb and, in it, Xephyr with glamor and a screen of `width` x `height`.
    // Name() (Xephyr's display) is empty when either could not be started.
    XvServer(int width = 1280, int height = 1024);

    const std::string &Name() const { return nested_ ? nested_->Name() : host_.Name(); }

private:
    Xvfb host_;
    std::optional<XServerProcess> nested_; // none when the Xvfb did not start

};

} // namespace qelvano::test
