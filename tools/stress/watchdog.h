// Watchdog: every export a stress host calls is timed; a call that has not returned
// within the bound ends the process with the call, its port and its thread named, so
// that a deadlock shows up as a failure that says where it is, not as a hung test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qelvano::stress {

class Watchdog final {
public:
    // One thread's call in progress. Its thread changes the fields between two steps of
    // `version` (odd while it writes), so that the watchdog reads them as one.
    struct Slot {
        std::atomic<uint64_t> version{0};
        std::atomic<const char *> call{nullptr};
        std::atomic<int32_t> port{-1};
        std::atomic<int64_t> since{0}; // steady clock, ns
        std::string thread;
    };

    // Marks the span of one call on the calling thread's slot.
    class Call final {
    public:
        Call(const char *name, int32_t port);
        ~Call();
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

    private:
        Slot *slot_;
        const char *outer_;
        int32_t outerPort_;
        int64_t outerSince_;
    };

    // Starts watching; the process is ended (abort) when a call exceeds `bound`.
    explicit Watchdog(std::chrono::milliseconds bound);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // Names the calling thread in reports ("host 3", "callback").
    static void NameThread(std::string name);
    // Calls timed so far, in every thread.
    static uint64_t Calls();
    // The longest call seen so far, in ms, and its name.
    static std::pair<int64_t, std::string> Longest();
    // The longest call of each name so far, in microseconds.
    static std::map<std::string, int64_t> LongestByCall();
    // Forgets the calls counted so far (a storm of its own).
    static void ResetCounts();

private:
    void Watch();

    std::chrono::milliseconds bound_;
    std::atomic<bool> run_{true};
    std::thread thread_;
};

} // namespace qelvano::stress
