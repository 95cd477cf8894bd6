/*
 * Starts X server programs as child processes and learns their display numbers through a pipe. The
 * constructor spawns the server, then blocks until it reports its number, so a non-empty name
 * means it is ready for clients. XvServer chains two such processes, passing the outer one's name
 * to the nested one as DISPLAY.
 */
#include "tests/platform/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace qelvano::test {

namespace {

std::string ScreenSize(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

XServerProcess::XServerProcess(std::vector<std::string> args, const std::string &display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // Must come before argv is built, since inserting moves the strings that argv points into. The
    // program name has to stay first.
    args.insert(args.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The environment as it is, with DISPLAY replaced when one is given.
    std::string displayVariable = "DISPLAY=" + display;
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        if (display.empty() || std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.push_back(*e);
    if (!display.empty())
        env.push_back(displayVariable.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawnp(&pid_, args.front().c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copy of the write end, so a server that exits without reporting
    // yields end of file rather than a full timeout.
    close(fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(fds[0]);
        return;
    }

    // The server writes the display number and a newline once it accepts connections.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    while (poll(&ready, 1, 10000) > 0) {
        char c;
        const ssize_t got = read(fds[0], &c, 1);
        if (got <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty())
        return;
    name_ = ":" + number;
}

XServerProcess::~XServerProcess()
{
    Stop();
}

void XServerProcess::Stop()
{
    // Makes a second Stop, or one after a failed start, do nothing; kill with -1 would signal
    // other processes.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the child, retrying when a signal interrupts the wait.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

Xvfb::Xvfb(int width, int height)
    : server_({"Xvfb", "-screen", "0", ScreenSize(width, height) + "x24", "-nolisten", "tcp",
               "-noreset"},
              {})
{
}

// The outer screen is 64 pixels larger each way than the nested one.
XvServer::XvServer(int width, int height) : host_(width + 64, height + 64)
{
    if (!host_.Name().empty())
        nested_.emplace(std::vector<std::string>{"Xephyr", "-screen", ScreenSize(width, height),
                                                 "-glamor", "-nolisten", "tcp", "-noreset"},
                        host_.Name());
}

} // namespace qelvano::test
