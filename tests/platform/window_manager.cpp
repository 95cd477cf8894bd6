/*
 * Runs a window manager as a child process for the length of a test. The constructor makes a
 * private home directory, spawns the program with an environment that points there, then polls
 * over its own X connection until the manager has announced itself and mapped a probe window. An
 * early return keeps whatever process id and directory exist by then, and the destructor goes by
 * those two alone, so a half-finished start is undone as well.
 */
#include "tests/platform/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

extern char **environ;

namespace qelvano::test {

namespace {

struct DisplayCloser {
    void operator()(::Display *display) const { XCloseDisplay(display); }
};

// Whether a window manager has announced itself on the display's root window.
bool Managed(::Display *display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &items, &after, &data);
    // A missing property also returns Success, with type None and no items, so the type and the
    // count have to be checked too.
    const bool set = status == Success && type == XA_WINDOW && items == 1;
    if (data)
        XFree(data);
    return set;
}

// Maps a probe window and waits, at most `ms`, until the window manager has mapped it.
bool ProbeMapped(::Display *display, int ms)
{
    const ::Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8,
                                               0, 0, 0);
    // Selected before the window is mapped, or its MapNotify could be missed.
    XSelectInput(display, probe, StructureNotifyMask);
    XMapWindow(display, probe);
    XFlush(display);
    bool mapped = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!mapped && std::chrono::steady_clock::now() < until) {
        // XNextEvent blocks on an empty queue, so XPending is asked first to keep to the deadline.
        while (!mapped && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            mapped = event.type == MapNotify && event.xmap.window == probe;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return mapped;
}

} // namespace

WindowManager::WindowManager(const std::string &program, const std::string &display)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/qelvano-wm-XXXXXX";
    if (!mkdtemp(home.data()))
        return;
    home_ = home;

    // The environment as it is, with the display and a home of its own.
    std::vector<std::string> settings = {"DISPLAY=" + display, "HOME=" + home_,
                                         "XDG_CONFIG_HOME=" + home_, "XDG_CACHE_HOME=" + home_};
    // Holds bare pointers into environ and settings, so settings must not grow or go away before
    // the spawn.
    std::vector<char *> env;
    for (char **e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // Inherited entries are dropped so that no name appears twice with two values. The '=' in
        // each prefix keeps variables that merely begin alike, such as HOMEPAGE.
        const bool replaced = entry.starts_with("DISPLAY=") || entry.starts_with("HOME=") ||
                              entry.starts_with("XDG_CONFIG_HOME=") ||
                              entry.starts_with("XDG_CACHE_HOME=");
        if (!replaced)
            env.push_back(*e);
    }
    for (std::string &setting : settings)
        env.push_back(setting.data());
    env.push_back(nullptr);
    std::string name = program;
    char *argv[] = {name.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, name.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawnp returns an error number and may leave the id unspecified on failure; -1
        // keeps the destructor from signalling it.
        pid_ = -1;
        return;
    }

    std::unique_ptr<::Display, DisplayCloser> connection(XOpenDisplay(display.c_str()));
    // The program stays alive here, with running_ false, until the destructor ends it.
    if (!connection)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // Announced, and managing windows: a manager may take the first window it is
        // asked to map only when the next request wakes it, so probes are mapped until
        // one is.
        if (Managed(connection.get()) && ProbeMapped(connection.get(), 200)) {
            running_ = true;
            return;
        }
        int status = 0;
        // With WNOHANG the call returns 0 while the program runs. Once it is reaped its id may be
        // reused, so the destructor must not signal it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1; // it gave up
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

WindowManager::~WindowManager()
{
    // The wait comes before the directory is removed, so that the program no longer writes there;
    // it is repeated when a signal interrupts it.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
}

std::string RequestedWindowManager()
{
    const char *wm = std::getenv("QELVANO_TEST_WM");
    // A std::string cannot be built from null, so an unset variable becomes the empty string.
    return wm ? wm : "";
}

} // namespace qelvano::test
