/*
 * Drives the library from many sides at once inside one process: host threads make random export
 * calls, a feeder pushes stream data, and decode callbacks call exports of their own port and of
 * others. RunStorm puts virtual windows, display and sound in place, opens the playing ports, lets
 * the storm run for the set length, then joins its threads, closes every port and gathers the
 * report. The threads meet in one Storm object, which callbacks reach through a global pointer
 * that is set before the first open and cleared after the last close. The calls made through Timed
 * sit inside a Watchdog::Call, so the slowest of them show in the report along with the tallies.
 */
#include "tools/stress/storm.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "platform/ddraw.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "qelvano/qelvano.h"
#include "tools/stress/watchdog.h"

namespace qelvano::stress {

namespace {

constexpr uint32_t kEndMessage = 0x8400;
constexpr size_t kHeaderBytes = 60; // a stream port is opened with the 60-byte form

// Stream ports are opened and fed from the bytes in memory, the other ports open the path.
struct Recording {
    std::string path;
    std::vector<uint8_t> bytes;
};

// What the callbacks and the host threads share.
struct Storm {
    // Options, recordings, windows and spare are filled before the first thread starts and only
    // read afterwards, so they need no lock. The atomics are written from callbacks and host
    // threads alike.
    const StormOptions &options;
    std::vector<Recording> recordings;
    std::vector<platform::WindowHandle> windows; // one per port
    platform::WindowHandle spare = 0;            // a second window for display regions
    std::atomic<uint64_t> pictures{0};
    std::atomic<uint64_t> sounds{0};
    std::atomic<uint64_t> pushed{0};
    std::atomic<bool> run{true};
    // Guards the two maps below. An entry in succeeded appears with the first success, so a name
    // found only in byCall never succeeded.
    std::mutex tally;
    std::map<std::string, uint64_t> byCall;
    std::map<std::string, uint64_t> succeeded;

    explicit Storm(const StormOptions &o) : options(o) {}
    int32_t AllPorts() const { return options.ports + options.otherPorts; }
    // Stream ports are the lowest numbers: with streamPorts 2, ports 0 and 1 are streams and the
    // rest play files.
    bool IsStream(int32_t port) const { return port < options.streamPorts; }
};

// The decode callback has no argument that leads to the Storm, so it finds it here. Null means no
// storm is running, and the callback then returns at once.
std::atomic<Storm *> current{nullptr};

// Times one export call and counts it.
template <class F>
auto Timed(const char *name, int32_t port, F &&f)
{
    // The guard lives until the return, so its span covers the whole of f, whatever f returns.
    Watchdog::Call call(name, port);
    return f();
}

// From a port's callback, an export of another playing port: a host that keeps a
// thumbnail of the neighbouring channel, or drives one channel from another.
void CallOtherPort(Storm &storm, int32_t port, std::minstd_rand &random)
{
    // Only the playing ports are drawn, never the extra ones beside them. Two callbacks can pick
    // each other's port at the same moment, so each may be inside an export of the port whose
    // callback the other is running.
    const int32_t other = int32_t(random() % uint32_t(storm.options.ports));
    if (other == port)
        return;
    thread_local std::string capture;
    switch (random() % 16) {
    case 0:
    case 1:
    case 2:
    case 3:
        // Named after the calling port, not the one captured, so callbacks of different ports
        // write to different files.
        capture = storm.options.scratch + "/storm-thumb-" + std::to_string(port) + ".bmp";
        Timed("QELVANO_CapPic (other port)", other, [&] { return QELVANO_CapPic(other, capture.c_str()); });
        break;
    case 4:
    case 5:
        Timed("QELVANO_Pause (other port)", other, [&] { return QELVANO_Pause(other, random() & 1); });
        break;
    case 6:
    case 7:
        Timed("QELVANO_SetPlayedTime (other port)", other,
              [&] { return QELVANO_SetPlayedTime(other, random() % 12000); });
        break;
    case 8:
    case 9:
        Timed("QELVANO_RefreshSurface (other port)", other, [&] { return QELVANO_RefreshSurface(other); });
        break;
    case 10:
    case 11:
    case 12: {
        int32_t w = 0, h = 0;
        Timed("QELVANO_GetVideoSize (other port)", other, [&] { return QELVANO_GetVideoSize(other, &w, &h); });
        break;
    }
    case 13:
        Timed("QELVANO_OneByOne (other port)", other, [&] { return QELVANO_OneByOne(other); });
        break;
    case 14:
        Timed("QELVANO_Stop (other port)", other, [&] { return QELVANO_Stop(other); });
        break;
    case 15:
        // A close is kept rare, one draw in 64 (1 in 16 times 1 in 4), as a closed port stays
        // silent until a host thread opens it again.
        if (random() % 4 == 0)
            Timed("QELVANO_CloseFile (other port)", other, [&] { return QELVANO_CloseFile(other); });
        break;
    }
}

// The decode callback: asks the port's time, now and then pauses, resumes, stops or
// closes its own port, and calls exports of other ports, as hosts do from their
// callbacks.
void DecodeCallback(int32_t port, int32_t kind, void *, int32_t)
{
    Storm *storm = current.load();
    if (!storm)
        return;
    thread_local bool named = false;
    // Each callback thread has its own generator, so drawing needs no lock. It is seeded once,
    // from the first port that calls on the thread: port 2 gives 2 * 7919 + 1 = 15839. Later
    // callbacks on that thread go on with the same sequence.
    thread_local std::minstd_rand random(uint32_t(port) * 7919u + 1u);
    if (!named) {
        Watchdog::NameThread("decode callback");
        named = true;
    }
    (kind == QELVANO_FRAME_VIDEO ? storm->pictures : storm->sounds).fetch_add(1);
    // Asked for sound frames as well as pictures; the actions below are drawn for pictures only.
    Timed("QELVANO_GetPlayedTime (callback)", port, [&] { return QELVANO_GetPlayedTime(port); });
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    const StormOptions &o = storm->options;
    // The callback options are shares of a thousand, laid end to end, so at most one action is
    // taken per picture. With callbackPause 5 and callbackStop 2, r from 0 to 4 pauses or resumes,
    // 5 and 6 stop, and higher values fall to the next shares or do nothing.
    const int r = int(random() % 1000);
    if (r < o.callbackPause) {
        const uint32_t pause = random() & 1;
        Timed("QELVANO_Pause (callback)", port, [&] { return QELVANO_Pause(port, pause); });
    } else if (r < o.callbackPause + o.callbackStop) {
        Timed("QELVANO_Stop (callback)", port, [&] { return QELVANO_Stop(port); });
    } else if (r < o.callbackPause + o.callbackStop + o.callbackClose) {
        Timed("QELVANO_CloseFile (callback)", port, [&] { return QELVANO_CloseFile(port); });
    } else if (r < o.callbackPause + o.callbackStop + o.callbackClose + o.callbackOther) {
        CallOtherPort(*storm, port, random);
    }
}

// One host thread's state: its generator, its capture file and its count of open Initials. Only
// the thread in Run touches these, so they have no lock; what is shared goes through storm_.
class HostThread {
public:
    // The seed and the index fix the order in which a thread draws its calls and arguments: seed 1
    // and index 2 start from 1000005. How the threads interleave, and how many steps each gets to,
    // still differs from run to run.
    HostThread(Storm &storm, int index)
        : storm_(storm), index_(index), random_(storm.options.seed * 1000003u + uint32_t(index))
    {
        capture_ = storm.options.scratch + "/storm-cap-" + std::to_string(index) + ".bmp";
    }

    void Run()
    {
        Watchdog::NameThread("host thread " + std::to_string(index_));
        while (storm_.run.load())
            Step();
        // Gives back the Initials this thread still holds, so that the storm's own is the last one
        // left for the closing Free. These calls are timed but do not enter the tally by name.
        while (balance_ > 0) {
            Timed("QELVANO_Free", -1, [] { return QELVANO_Free(); });
            --balance_;
        }
    }

    // Opens a port with one of the recordings (or as a stream), sets it up and plays it.
    static bool Open(Storm &storm, int32_t port, uint32_t pick)
    {
        const Recording &r = storm.recordings[pick % storm.recordings.size()];
        int32_t code;
        if (storm.IsStream(port))
            code = Timed("QELVANO_OpenStream", port,
                         [&] { return QELVANO_OpenStream(port, r.bytes.data(), kHeaderBytes); });
        else
            code = Timed("QELVANO_OpenFile", port, [&] { return QELVANO_OpenFile(port, r.path.c_str()); });
        if (code != QELVANO_OK)
            return false;
        const QELVANO_HWND window = QELVANO_HWND(storm.windows[size_t(port)]);
        // Set before Play, so that the callback is in place when playing starts.
        Timed("QELVANO_SetDecodeCallBack", port,
              [&] { return QELVANO_SetDecodeCallBack(port, &DecodeCallback, port); });
        Timed("QELVANO_SetFileEndMsgWnd", port,
              [&] { return QELVANO_SetFileEndMsgWnd(port, window, kEndMessage); });
        Timed("QELVANO_Play", port, [&] { return QELVANO_Play(port, window); });
        return true;
    }

private:
    // The result is always below AllPorts(), so it can index the windows. With 8 ports and 2
    // others, one draw in five gives 8 or 9, the rest 0 to 7.
    int32_t PickPort()
    {
        // Mostly the playing ports; the others are opened and closed beside them.
        if (storm_.options.otherPorts > 0 && random_() % 5 == 0)
            return storm_.options.ports + int32_t(random_() % uint32_t(storm_.options.otherPorts));
        return int32_t(random_() % uint32_t(storm_.options.ports));
    }

    void Count(const char *name, bool ok)
    {
        // Taken after the export has returned, never around it; held during the call it would let
        // only one host thread into the library at a time.
        std::lock_guard guard(storm_.tally);
        ++storm_.byCall[name];
        if (ok)
            ++storm_.succeeded[name];
    }

    // One export, by name, timed and counted.
    template <class F>
    void Do(const char *name, int32_t port, F &&f)
    {
        const auto result = Timed(name, port, std::forward<F>(f));
        // Zero counts as success, so an export that returns a value instead of a code has to be
        // mapped to zero by the caller.
        Count(name, result == 0);
    }

    // Draws one action and runs it on a drawn port, without looking at the port's state: calls on
    // closed, stopped or already playing ports are part of the mix, and a failing code is tallied,
    // not treated as an error.
    void Step()
    {
        const int32_t port = PickPort();
        const QELVANO_HWND window = QELVANO_HWND(storm_.windows[size_t(port)]);
        const bool other = port >= storm_.options.ports;
        const uint32_t duration = 12000;
        switch (random_() % 26) {
        case 0:
        case 1: Do("QELVANO_Play", port, [&] { return QELVANO_Play(port, window); }); break;
        case 2: Do("QELVANO_Stop", port, [&] { return QELVANO_Stop(port); }); break;
        case 3: {
            const uint32_t pause = random_() & 1;
            Do("QELVANO_Pause", port, [&] { return QELVANO_Pause(port, pause); });
            break;
        }
        case 4: Do("QELVANO_Fast", port, [&] { return QELVANO_Fast(port); }); break;
        case 5: Do("QELVANO_Slow", port, [&] { return QELVANO_Slow(port); }); break;
        case 6: Do("QELVANO_OneByOne", port, [&] { return QELVANO_OneByOne(port); }); break;
        case 7: {
            // 0 to 12999, so about one seek in thirteen goes to 12000 or beyond.
            const uint32_t ms = random_() % (duration + 1000);
            Do("QELVANO_SetPlayedTime", port, [&] { return QELVANO_SetPlayedTime(port, ms); });
            break;
        }
        case 8: {
            // -5 to 104, which reaches past both ends of the percent range.
            const int32_t percent = int32_t(random_() % 110) - 5;
            Do("QELVANO_SetPlayPos", port, [&] { return QELVANO_SetPlayPos(port, percent); });
            break;
        }
        case 9:
            Do("QELVANO_CapPic", port, [&] { return QELVANO_CapPic(port, capture_.c_str()); });
            break;
        case 10: {
            const uint32_t volume = random_() % 0x10000;
            Do("QELVANO_SetVolume", port, [&] { return QELVANO_SetVolume(port, volume); });
            break;
        }
        case 11: Do("QELVANO_PlaySound", port, [&] { return QELVANO_PlaySound(port); }); break;
        case 12: Do("QELVANO_StopSound", port, [&] { return QELVANO_StopSound(port); }); break;
        case 13: {
            const int32_t region = int32_t(random_() % 5); // 4 is out of range
            QELVANO_RECT rect;
            rect.left = int32_t(random_() % 160);
            rect.top = int32_t(random_() % 120);
            // The added 1 keeps the rectangle at least one pixel wide and high; left 159 with the
            // largest width gives right 359.
            rect.right = rect.left + 1 + int32_t(random_() % 200);
            rect.bottom = rect.top + 1 + int32_t(random_() % 150);
            const bool none = random_() % 4 == 0;
            const QELVANO_HWND target = random_() & 1 ? window : QELVANO_HWND(storm_.spare);
            const int32_t enabled = int32_t(random_() & 1);
            Do("QELVANO_SetDisplayRect", port, [&] {
                return QELVANO_SetDisplayRect(port, region, none ? nullptr : &rect, target, enabled);
            });
            break;
        }
        case 14: {
            int32_t w = 0, h = 0;
            Do("QELVANO_GetVideoSize", port, [&] { return QELVANO_GetVideoSize(port, &w, &h); });
            break;
        }
        case 15: {
            // Named by port, not by thread, so host threads that start a capture on the same port
            // name the same file.
            const std::string path =
                storm_.options.scratch + "/storm-" + std::to_string(port) + ".asf";
            const int32_t flag = int32_t(random_() & 1);
            Do("QELVANO_StartASFFileCap", port,
               [&] { return QELVANO_StartASFFileCap(port, path.c_str(), flag); });
            break;
        }
        case 16: Do("QELVANO_StopCapture", port, [&] { return QELVANO_StopCapture(port); }); break;
        case 17: {
            const std::string path =
                storm_.options.scratch + "/storm-" + std::to_string(port) + ".qvr";
            Do("QELVANO_StartMp4Capture", port,
               [&] { return QELVANO_StartMp4Capture(port, path.c_str()); });
            break;
        }
        case 18: Do("QELVANO_StopMp4Capture", port, [&] { return QELVANO_StopMp4Capture(port); }); break;
        case 19:
            // The other ports come and go; a playing port is closed now and then too.
            if (other || random_() % 8 == 0)
                Do("QELVANO_CloseFile", port, [&] { return QELVANO_CloseFile(port); });
            break;
        case 20:
            // The port may be open already. Opens of stream ports are tallied under this name too.
            Count("QELVANO_OpenFile+Play", Open(storm_, port, random_()));
            break;
        case 21:
            // Every Free matches an Initial of this thread; the storm's own one stays.
            if (balance_ > 0 && random_() & 1) {
                Do("QELVANO_Free", -1, [] { return QELVANO_Free(); });
                --balance_;
            } else {
                Do("QELVANO_Initial", -1, [] { return QELVANO_Initial(0); });
                ++balance_;
            }
            break;
        // The export returns a time, not a code; times zero it always counts as a success.
        case 22: Do("QELVANO_GetPlayedTime", port, [&] { return QELVANO_GetPlayedTime(port) * 0; }); break;
        case 23: {
            int32_t percent = 0;
            Do("QELVANO_GetPlayPos", port, [&] { return QELVANO_GetPlayPos(port, &percent); });
            break;
        }
        case 24: {
            const int32_t type = int32_t(random_() % 3);
            int32_t value = 0;
            Do("QELVANO_GetParameter", port, [&] { return QELVANO_GetParameter(port, type, &value, 0); });
            break;
        }
        case 25: Do("QELVANO_RefreshSurface", port, [&] { return QELVANO_RefreshSurface(port); }); break;
        }
    }

    Storm &storm_;
    int index_;
    std::mt19937 random_;
    std::string capture_;
    int balance_ = 0; // Initial calls of this thread not yet matched by a Free
};

// Pushes the stream ports' recordings through InputData in pieces of random size, each
// port from where it left off, starting again after the header at the end.
void FeedStreams(Storm &storm)
{
    Watchdog::NameThread("stream feeder");
    std::mt19937 random(storm.options.seed);
    // The read position of each stream port, starting behind the header that the open has already
    // been given.
    std::vector<size_t> at(size_t(storm.options.streamPorts), kHeaderBytes);
    while (storm.run.load()) {
        for (int32_t port = 0; port < storm.options.streamPorts; ++port) {
            // The same choice the opening threads make: with 4 recordings, port 5 gets recording
            // 1. A reopen during the storm draws its own.
            const Recording &r = storm.recordings[size_t(port) % storm.recordings.size()];
            size_t &offset = at[size_t(port)];
            // Cut to what is left of the recording: at offset 8000 of 10000 bytes, a draw of 5000
            // pushes 2000, and the offset then returns to 60.
            const size_t piece = std::min<size_t>(1 + random() % 8192, r.bytes.size() - offset);
            const int32_t code = Timed("QELVANO_InputData", port, [&] {
                return QELVANO_InputData(port, r.bytes.data() + offset, uint32_t(piece));
            });
            if (code == QELVANO_OK)
                storm.pushed.fetch_add(piece);
            // Moves on even when the push was refused, so a closed port's data is skipped rather
            // than sent again; pushed counts accepted bytes only.
            offset += piece;
            if (offset >= r.bytes.size())
                offset = kHeaderBytes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Needs at least one file and one playing port, since picks are taken modulo both counts.
StormReport RunStorm(const StormOptions &options)
{
    // The order of these locals matters: the display is built on the windows and the override on
    // the display, and they are taken down in reverse, so the override goes before the display it
    // points to.
    platform::testing::ScopedVirtualWindows windows;
    platform::ddraw::VirtualDisplaySystem display{*windows};
    platform::ddraw::testing::DisplaySystemOverride displayOverride{display};
    platform::testing::AudioBackendOverride audio{{platform::AudioBackend::virtual_, {}}};
    Watchdog watchdog(options.bound);
    Watchdog::NameThread("storm main");

    Storm storm(options);
    for (const std::string &path : options.files)
        storm.recordings.push_back({path, ReadAll(path)});
    windows->SetMessageLimit(1u << 20);
    // A grid of 8 columns and 5 rows of 200 by 160 windows: port 13 is at column 5, row 1, so its
    // corner is 1100, 200. From port 40 on the places repeat and windows lie on top of each other.
    for (int32_t port = 0; port < storm.AllPorts(); ++port)
        storm.windows.push_back(windows->CreateWindow({(port % 8) * 220, (port / 8 % 5) * 200,
                                                       (port % 8) * 220 + 200, (port / 8 % 5) * 200 + 160}));
    storm.spare = windows->CreateWindow({0, 0, 640, 480});
    windows->FocusWindow(storm.windows[0]);
    // Must come before the first open, or early callbacks would return uncounted.
    current = &storm;

    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    StormReport report;
    Watchdog::ResetCounts();
    auto phase = Clock::now();
    QELVANO_Initial(0);
    {
        // The host threads open the playing ports between them before the storm.
        std::vector<std::thread> openers;
        // Each port falls to exactly one thread: with 4 threads and 10 ports, thread 1 opens 1, 5
        // and 9. The extra ports stay closed until a host thread opens them.
        for (int i = 0; i < options.threads; ++i)
            openers.emplace_back([&storm, &options, i] {
                for (int32_t port = i; port < options.ports; port += options.threads)
                    HostThread::Open(storm, port, uint32_t(port));
            });
        for (std::thread &t : openers)
            t.join();
    }
    report.openMs = since(phase);
    phase = Clock::now();

    std::vector<std::unique_ptr<HostThread>> hosts;
    std::vector<std::thread> threads;
    // All hosts are created before the first thread starts, because each thread's lambda refers to
    // an element of this vector, and growing it would move the elements.
    for (int i = 0; i < options.threads; ++i)
        hosts.push_back(std::make_unique<HostThread>(storm, i));
    for (auto &h : hosts)
        threads.emplace_back([&h] { h->Run(); });
    std::thread feeder;
    if (options.streamPorts > 0)
        feeder = std::thread([&] { FeedStreams(storm); });

    std::this_thread::sleep_for(options.length);
    // Each host thread finishes its current step and returns its Initials before it ends, so
    // stormMs is somewhat longer than the set length.
    storm.run = false;
    for (std::thread &t : threads)
        t.join();
    if (feeder.joinable())
        feeder.join();
    report.stormMs = since(phase);
    phase = Clock::now();

    // Every port closed; closes that callbacks asked for are finished by the Free.
    {
        std::vector<std::thread> closers;
        for (int i = 0; i < options.threads; ++i)
            closers.emplace_back([&storm, &options, i] {
                for (int32_t port = i; port < storm.AllPorts(); port += options.threads)
                    Timed("QELVANO_CloseFile (end)", port, [&] { return QELVANO_CloseFile(port); });
            });
        for (std::thread &t : closers)
            t.join();
    }
    Timed("QELVANO_Free", -1, [] { return QELVANO_Free(); });
    report.closeMs = since(phase);
    // After the Free, a close that still succeeds means the port had stayed open. These calls
    // bypass Timed, so they add nothing to the watchdog's figures.
    for (int32_t port = 0; port < storm.AllPorts(); ++port)
        if (QELVANO_CloseFile(port) == QELVANO_OK)
            ++report.portsLeftOpen;
    current = nullptr;

    report.calls = Watchdog::Calls();
    report.pictures = storm.pictures;
    report.sounds = storm.sounds;
    report.bytesPushed = storm.pushed;
    // Read without the lock, as the host threads that write the maps have been joined.
    report.byCall = storm.byCall;
    report.succeeded = storm.succeeded;
    std::tie(report.longestMs, report.longestCall) = Watchdog::Longest();
    report.longestUs = Watchdog::LongestByCall();
    return report;
}

} // namespace qelvano::stress
