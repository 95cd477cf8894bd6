// A window manager for tests, on an X server that the test started (tests/platform/xvfb.h):
// a program from the system such as openbox, started by the constructor and ended by the
// destructor. Its files go to a directory of its own under the temporary directory.
#pragma once

#include <string>

#include <sys/types.h>

namespace qelvano::test {

class WindowManager final {
public:
    // Starts `program` on `display` and waits, at most 10 s, until it manages the screen
    // (it has set _NET_SUPPORTING_WM_CHECK on the root window).
    WindowManager(const std::string &program, const std::string &display);
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    // It started and manages the screen.
    bool Running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
    std::string home_;
};

// The window manager the environment asks for (QELVANO_TEST_WM, e.g. "openbox"), or
// empty for none.
std::string RequestedWindowManager();

} // namespace qelvano::test
