// The review's controls racing each other, seeks, Stop and close: from host threads and
// from the decode callback of another port, as a host with a timeline and several
// viewers calls them. Nothing may crash, hang or break the lock order, the cache stays
// within its budget, and afterwards the port reviews as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qelvano/qelvano.h"
#include "tests/player/review_host.h"

namespace qelvano::testing {
namespace {

constexpr int32_t kOther = 22;
// The byte size of one 352x288 picture with 4:2:0 chroma: 101376 for luma and half as much again
// for both chroma planes, 152064.
constexpr uint64_t kPicture = 352 * 288 * 3 / 2;
constexpr uint64_t kBudget = 40 * kPicture;

std::atomic<uint64_t> mostUsed{0};
std::atomic<int32_t> callbackCalls{0};

void NoteState(int32_t port)
{
    // A file just opened again may not have kBudget set yet, so its cache use counts only once the
    // state reports that budget.
    QELVANO_ReviewState state{};
    if (QELVANO_GetReviewState(port, &state) == 0 && state.cacheBudget == kBudget)
        mostUsed = std::max<uint64_t>(mostUsed, state.cacheUsed);
}

void Ignore(int32_t, int32_t, void *, int32_t) {}

// The other port's callback steers the reviewed port now and then.
void Steer(int32_t, int32_t kind, void *, int32_t user)
{
    // Only video moves the counter on; sound frames would otherwise use up turns of the cycle
    // below.
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    const int32_t n = callbackCalls.fetch_add(1);
    switch (n % 6) {
    case 0: QELVANO_OneByOneBack(user); break;
    // Spreads the targets over twelve seconds: calls 1, 7 and 13 seek to 370, 2590 and 4810 ms.
    case 1: QELVANO_SetPlayedTimeExact(user, uint32_t(n * 370 % 12000)); break;
    case 2: QELVANO_PlayBackward(user); break;
    // Call 3 of each twelve ends a scan and call 9 starts one.
    case 3: QELVANO_KeyFrameScan(user, n % 12 == 3 ? 0 : 64); break;
    case 4: NoteState(user); break;
    // One call in thirty stops the port (5, 35, 65), so that the other controls mostly meet a
    // playing one.
    default: if (n % 30 == 5) QELVANO_Stop(user); break;
    }
}

// Three threads of random controls, one that closes and reopens the file, and the other port's
// callback all work on one port for three seconds; then a single thread checks exact pictures.
TEST_F(Review, ControlsRaceSeeksStopAndClose)
{
    const std::string name = "mpeg4_long_v1_mp2_32k_12s";
    const std::vector<Shown> &forward = Forward(name);
    Open(name);
    ASSERT_EQ(QELVANO_SetReviewCache(port, kBudget), 0);
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_EQ(QELVANO_OpenFile(kOther, ContentPath("h264_short_v2_12s").c_str()), 0);
    // The callback's user value carries the number of the port to steer.
    ASSERT_EQ(QELVANO_SetDecodeCallBack(kOther, &Steer, port), 0);
    ASSERT_EQ(QELVANO_Play(kOther, 0), 0);

    std::atomic<bool> going{true};
    auto controls = [&](unsigned seed) {
        std::mt19937 random(seed);
        while (going) {
            const uint32_t ms = random() % 12500;
            // Results go unchecked: another thread may have stopped or closed the port just
            // before, so a refusal is as valid as success.
            switch (random() % 15) {
            case 0: QELVANO_OneByOneBack(port); break;
            case 1: QELVANO_OneByOne(port); break;
            case 2: QELVANO_PlayBackward(port); break;
            case 3: QELVANO_SetPlayedTimeExact(port, ms); break;
            case 4: QELVANO_SetPlayedTime(port, ms); break;
            // 0 ends a scan; 16 and 256 are the lowest and highest multiples accepted.
            case 5: QELVANO_KeyFrameScan(port, std::array<uint32_t, 4>{0, 16, 64, 256}[random() % 4]); break;
            case 6: QELVANO_Pause(port, int32_t(random() % 2)); break;
            case 7: QELVANO_Fast(port); break;
            case 8: QELVANO_Slow(port); break;
            case 9: QELVANO_Play(port, host.window); break;
            case 10: QELVANO_Stop(port); break;
            case 11: NoteState(port); break;
            case 12: QELVANO_SetReviewCache(port, kBudget); break;
            case 13: QELVANO_GetThumbnails(port, 3, &Ignore, 0); break;
            default: QELVANO_CapPic(port, "/dev/null"); break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 3; ++i)
        threads.emplace_back(controls, 11 + i);
    // Close and open again while the others steer.
    threads.emplace_back([&] {
        std::mt19937 random(5);
        while (going) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 200));
            QELVANO_CloseFile(port);
            // Opening anew needs the callback and budget set again before play.
            if (QELVANO_OpenFile(port, ContentPath(name).c_str()) == 0) {
                QELVANO_SetDecodeCallBack(port, &CallbackLog::Callback, host.user);
                QELVANO_SetReviewCache(port, kBudget);
                QELVANO_Play(port, host.window);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    going = false;
    // The threads hold references to this function's locals, so they must finish before it goes on
    // to return.
    for (std::thread &t : threads)
        t.join();
    // Closed before the final checks, as its callback would go on steering the port through them.
    QELVANO_CloseFile(kOther);
    EXPECT_GT(callbackCalls.load(), 0);
    EXPECT_LE(mostUsed.load(), kBudget);

    // The port reviews as before.
    QELVANO_CloseFile(port);
    Open(name);
    ASSERT_EQ(QELVANO_SetReviewCache(port, kBudget), 0);
    PlayPaused();
    const size_t at = IndexOf(forward, 5000);
    ASSERT_EQ(SeekExact(5000), forward[at]);
    // Pictures are 40 ms apart: the steps show 4960, 4920 and then 4960 again.
    EXPECT_EQ(StepBack(), forward[at - 1]);
    EXPECT_EQ(StepBack(), forward[at - 2]);
    EXPECT_EQ(Step(), forward[at - 1]);
}

} // namespace
} // namespace qelvano::testing
