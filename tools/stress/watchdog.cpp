/*
 * Times calls through one slot per thread and ends the process when one runs past the bound. A
 * Call writes its name, port and start time into its thread's slot; its destructor restores what
 * the slot held before and adds the duration to the shared totals. Meanwhile a Watchdog's own
 * thread scans the slots, and on an overdue call prints the calls in progress and aborts. Slots
 * and totals are process-wide, so counts carry over between Watchdogs until ResetCounts.
 */
#include "tools/stress/watchdog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace qelvano::stress {

namespace {

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Slots live as long as the process: a library thread may still be leaving a call
// when the watchdog that counted it is gone.
struct Registry {
    std::mutex lock;
    std::vector<std::unique_ptr<Watchdog::Slot>> slots;
    std::atomic<uint64_t> calls{0};
    // Separate from lock, so a finishing call does not wait for a scan of the slots.
    std::mutex longestLock;
    int64_t longestNs = 0;
    std::string longestName;
    std::map<std::string, int64_t> longestByName; // ns
};

Registry &Slots()
{
    static Registry *registry = new Registry; // never destroyed (threads may outlive main)
    return *registry;
}

thread_local Watchdog::Slot *mine = nullptr;

Watchdog::Slot &MySlot()
{
    // Only a thread's first use takes the lock. The cached pointer stays good as the vector grows,
    // because growth moves the unique_ptrs, not the slots.
    if (!mine) {
        Registry &r = Slots();
        std::lock_guard guard(r.lock);
        r.slots.push_back(std::make_unique<Watchdog::Slot>());
        mine = r.slots.back().get();
        mine->thread = "library thread";
    }
    return *mine;
}

} // namespace

Watchdog::Call::Call(const char *name, int32_t port) : slot_(&MySlot())
{
    // Calls nest when a callback inside a call makes one: the inner one is timed, the
    // outer one resumes its own timing afterwards.
    outer_ = slot_->call.load();
    outerPort_ = slot_->port.load();
    outerSince_ = slot_->since.load();
    ++slot_->version;
    slot_->port = port;
    slot_->since = Now();
    slot_->call = name;
    ++slot_->version;
}

Watchdog::Call::~Call()
{
    // Read before the outer start time goes back into the slot, and before longestLock is taken,
    // so waiting for that lock is not counted.
    const int64_t took = Now() - slot_->since.load();
    const char *name = slot_->call.load();
    ++slot_->version;
    slot_->call = outer_;
    slot_->port = outerPort_;
    slot_->since = outerSince_;
    ++slot_->version;
    Registry &r = Slots();
    r.calls.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard guard(r.longestLock);
    if (took > r.longestNs) {
        r.longestNs = took;
        r.longestName = name ? name : "";
    }
    int64_t &longest = r.longestByName[name ? name : ""];
    longest = std::max(longest, took);
}

// The class declares thread_ last, so bound_ and run_ are set before Watch starts and reads them.
Watchdog::Watchdog(std::chrono::milliseconds bound) : bound_(bound), thread_([this] { Watch(); }) {}

Watchdog::~Watchdog()
{
    // Watch tests run_ once per pass, so the join may wait out the rest of a 100 ms sleep and a
    // scan.
    run_ = false;
    thread_.join();
}

void Watchdog::NameThread(std::string name) { MySlot().thread = std::move(name); }

uint64_t Watchdog::Calls() { return Slots().calls.load(); }

std::pair<int64_t, std::string> Watchdog::Longest()
{
    Registry &r = Slots();
    std::lock_guard guard(r.longestLock);
    return {r.longestNs / 1000000, r.longestName};
}

std::map<std::string, int64_t> Watchdog::LongestByCall()
{
    Registry &r = Slots();
    std::lock_guard guard(r.longestLock);
    std::map<std::string, int64_t> us;
    for (const auto &[name, ns] : r.longestByName)
        us[name] = ns / 1000;
    return us;
}

// A call still running at the reset is added to the new counts when it ends, with its full
// duration.
void Watchdog::ResetCounts()
{
    Registry &r = Slots();
    std::lock_guard guard(r.longestLock);
    r.calls = 0;
    r.longestNs = 0;
    r.longestName.clear();
    r.longestByName.clear();
}

void Watchdog::Watch()
{
    const int64_t bound = std::chrono::duration_cast<std::chrono::nanoseconds>(bound_).count();
    while (run_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Registry &r = Slots();
        std::lock_guard guard(r.lock);
        const int64_t now = Now();
        for (const auto &slot : r.slots) {
            // A call that began or ended while it was read is not one that hangs.
            const uint64_t version = slot->version.load();
            const char *call = slot->call.load();
            const int64_t since = slot->since.load();
            const int32_t port = slot->port.load();
            if (version % 2 || slot->version.load() != version)
                continue;
            // An idle slot has a null call. With nested calls only the innermost is measured: with
            // a bound of 10 s, an outer call begun at 0 s and an inner one running from 6 s to 11
            // s, the inner reaches 5 s and passes, then the outer's restored start gives 11 s and
            // trips the bound.
            if (call && now - since > bound) {
                std::fprintf(stderr, "watchdog: %s(port %d) on %s has not returned after %.1f s\n",
                             call, port, slot->thread.c_str(), double(now - since) / 1e9);
                for (const auto &other : r.slots)
                    if (const char *c = other->call.load())
                        std::fprintf(stderr, "  also in %s(port %d) on %s\n", c, other->port.load(),
                                     other->thread.c_str());
                std::fflush(stderr);
                // Where every thread waits, when the environment asks for it and gdb is there.
                if (const char *gdb = std::getenv("QELVANO_STRESS_GDB"); gdb && *gdb == '1') {
                    const std::string command = "gdb -p " + std::to_string(getpid()) +
                                                " -batch -ex 'thread apply all bt' 1>&2";
                    [[maybe_unused]] const int ignored = std::system(command.c_str());
                }
                std::abort();
            }
        }
    }
}

} // namespace qelvano::stress
