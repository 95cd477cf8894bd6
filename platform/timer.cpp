/*
 * Keeps a process-wide record of timer periods and changes no real timer: requests are checked,
 * then counted in one state behind a mutex. BeginTimerPeriod adds to the open list, EndTimerPeriod
 * takes one matching entry out, and TimerPeriods returns a copy of the whole. The test hooks at
 * the end work on the same state.
 */
#include "platform/timer.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/no_destructor.h"
#include "platform/testing.h"

namespace qelvano::platform {

namespace {

constexpr TimerCaps kCaps{1, 1000000};

struct TimerState {
    std::mutex lock;
    TimerPeriodRecord record;
    bool capsFail = false;
};

TimerState &Timer()
{
    static NoDestructor<TimerState> state;
    return *state;
}

} // namespace

bool GetTimerCaps(TimerCaps &caps)
{
    TimerState &timer = Timer();
    std::lock_guard guard(timer.lock);
    if (timer.capsFail)
        return false;
    caps = kCaps;
    return true;
}

bool BeginTimerPeriod(uint32_t ms)
{
    if (ms < kCaps.periodMin || ms > kCaps.periodMax)
        return false;
    TimerState &timer = Timer();
    std::lock_guard guard(timer.lock);
    timer.record.open.push_back(ms);
    ++timer.record.begun;
    return true;
}

bool EndTimerPeriod(uint32_t ms)
{
    TimerState &timer = Timer();
    std::lock_guard guard(timer.lock);
    std::vector<uint32_t> &open = timer.record.open;
    // The latest period begun with this value ends.
    auto it = std::find(open.rbegin(), open.rend(), ms);
    if (it == open.rend()) {
        ++timer.record.failedEnds;
        return false;
    }
    // base() of a reverse iterator is one past its element, so the next one's base() is the
    // element itself: with open {5, 1, 5} and ms 5, index 2 goes and {5, 1} stays.
    open.erase(std::next(it).base());
    ++timer.record.ended;
    return true;
}

TimerPeriodRecord TimerPeriods()
{
    TimerState &timer = Timer();
    std::lock_guard guard(timer.lock);
    return timer.record;
}

namespace testing {

TimerCapsFailure::TimerCapsFailure()
{
    TimerState &timer = Timer();
    std::lock_guard guard(timer.lock);
    // The earlier value is kept, so an inner guard's end leaves an outer one in force.
    previous_ = std::exchange(timer.capsFail, true);
}

TimerCapsFailure::~TimerCapsFailure()
{
    TimerState &timer = Timer();
    std::lock_guard guard(timer.lock);
    timer.capsFail = previous_;
}

void ResetTimerRecord()
{
    TimerState &timer = Timer();
    std::lock_guard guard(timer.lock);
    timer.record = {};
}

} // namespace testing

} // namespace qelvano::platform
