/*
 * Runs a program in the background and gathers pictures as luma planes that can be compared. A
 * child's pid_ carries its whole state: the constructor sets it, Wait clears it once the process
 * is reaped, and the destructor kills whatever is left. CallbackPictures plays a recording in this
 * process while OnPicture fills a map reached through g_taken, so two calls must not overlap.
 * ReadPictureLuma brings an image file into the same form, and MeanDifference compares the two.
 */
#include "tests/tools/play_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "qelvano/qelvano.h"
#include "tests/tools/test_files.h"
#include "tests/tools/tool_run.h"

extern char **environ;

namespace qelvano::testing {

Child::Child(const std::vector<std::string> &args, const std::vector<std::string> &environment,
             const std::filesystem::path &dir, const std::string &stderrName)
{
    std::vector<std::string> a = args, env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The '=' is part of the comparison, so "DISPLAY=:1" replaces DISPLAY but leaves a
        // variable such as DISPLAY2 alone.
        for (const std::string &mine : environment)
            replaced = replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    // These arrays point into the strings of a and env, so neither vector may change from here
    // until the spawn.
    std::vector<char *> argv, envp;
    for (std::string &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string errPath = (dir / stderrName).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order added, so errPath is opened after the change of folder; dir
    // must therefore be absolute.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child()
{
    if (pid_ > 0) {
        // A child already reaped by Wait has pid_ -1, so a reused process id is never signalled.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int Child::Wait(int timeoutMs)
{
    // The child is polled before the timeout is tested, so a timeout of 0 still checks once, and
    // 25 gives up after the check at 30.
    for (int waited = 0; pid_ > 0; waited += 10) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Death by a signal follows the shell's convention: SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (waited >= timeoutMs)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

namespace {

struct Taken {
    std::mutex lock;
    std::map<uint32_t, Luma> pictures;
};
Taken *g_taken = nullptr; // the callback's user value is 32 bits: the record is reached here

void OnPicture(int32_t, int32_t kind, void *info, int32_t)
{
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    const auto &p = *static_cast<const QELVANO_VideoFrameInfo *>(info);
    Luma l{p.width, p.height, {}};
    // Rows start yStride bytes apart; copying only width bytes of each drops the padding.
    for (int32_t row = 0; row < p.height; ++row)
        l.y.insert(l.y.end(), p.y + ptrdiff_t(row) * p.yStride, p.y + ptrdiff_t(row) * p.yStride + p.width);
    std::lock_guard hold(g_taken->lock);
    g_taken->pictures[p.timestamp] = std::move(l);
}

} // namespace

std::map<uint32_t, Luma> CallbackPictures(const std::string &recording)
{
    // These settings outlast the call, and any Child started later inherits them.
    setenv("QELVANO_VIDEO", "virtual", 1);
    setenv("QELVANO_AUDIO", "none", 1);
    Taken taken;
    g_taken = &taken;
    constexpr int32_t kPort = 0;
    QELVANO_Initial(0);
    if (QELVANO_OpenFile(kPort, recording.c_str()) == QELVANO_OK) {
        QELVANO_SetParameter(kPort, 0, 0, 0);
        QELVANO_SetDecodeCallBack(kPort, &OnPicture, 0);
        QELVANO_Play(kPort, 0);
        // Until the whole file was read and the pictures stopped coming.
        size_t seen = 0;
        // Thirty polls in a row, about 600 ms, must find the file read and no new timestamp;
        // otherwise the count restarts.
        for (int quiet = 0; quiet < 30;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard hold(taken.lock);
            const bool read = QELVANO_GetPlayedTime(kPort) >= QELVANO_GetFileTime(kPort);
            quiet = read && taken.pictures.size() == seen ? quiet + 1 : 0;
            seen = taken.pictures.size();
        }
        QELVANO_CloseFile(kPort);
    }
    QELVANO_Free();
    // Cleared only after the library is shut down, because OnPicture uses the pointer unchecked.
    g_taken = nullptr;
    return std::move(taken.pictures);
}

Luma ReadPictureLuma(const std::string &path, const std::filesystem::path &scratch)
{
    const ToolOutcome size = RunTool("identify", {"-format", "%w %h", path}, scratch);
    Luma l;
    if (size.status != 0 || std::sscanf(size.out.c_str(), "%d %d", &l.width, &l.height) != 2)
        return {};
    const std::filesystem::path raw = scratch / "picture.rgb";
    if (RunTool("convert", {path, "-depth", "8", "rgb:" + raw.string()}, scratch).status != 0)
        return {};
    const std::vector<uint8_t> rgb = ReadBytes(raw.string());
    if (rgb.size() != size_t(l.width) * size_t(l.height) * 3)
        return {};
    // White gives (220 * 255 + 128) / 256 + 16 = 235 and black gives 16.
    for (size_t i = 0; i < rgb.size(); i += 3)
        l.y.push_back(uint8_t((66 * rgb[i] + 129 * rgb[i + 1] + 25 * rgb[i + 2] + 128) / 256 + 16));
    return l;
}

double MeanDifference(const Luma &a, const Luma &b)
{
    if (a.width != b.width || a.height != b.height || a.y.size() != b.y.size() || a.y.empty())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.y.size(); ++i)
        sum += std::abs(int(a.y[i]) - int(b.y[i]));
    return sum / double(a.y.size());
}

} // namespace qelvano::testing
