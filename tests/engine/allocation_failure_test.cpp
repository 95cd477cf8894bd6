// The engine's parts when memory runs out: a queue holding frames is destroyed without
// memory to spare, and a decoder instance whose creation fails part-way leaves nothing
// behind (under AddressSanitizer its leak checker sees a leaked XviD or H.264 decoder).
// The test binary replaces the global allocation functions so that the test thread's
// allocations fail on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "engine/frame_queue.h"
#include "engine/h264_instance.h"
#include "engine/xvid_decoder.h"

namespace {
// Allocations of the test thread that succeed before one fails; negative: none fails.
thread_local int allocationsLeft = -1;
thread_local bool failEvery = false; // after the first failure, every one fails
} // namespace

void *operator new(std::size_t size)
{
    if (allocationsLeft == 0) {
        allocationsLeft = failEvery ? 0 : -1;
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0)
        --allocationsLeft;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// The replaced operator new allocates with malloc, so free is the matching release; the
// compiler, seeing through the replacement, would call it a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace qelvano::engine {
namespace {

// Fails allocation `n` of the test thread (from 0) and every one after it with `every`.
void FailFrom(int n, bool every)
{
    allocationsLeft = n;
    failEvery = every;
}

// True when the allocation asked to fail was reached.
bool StopFailing()
{
    const bool reached = allocationsLeft == 0 || (allocationsLeft < 0 && !failEvery);
    allocationsLeft = -1;
    failEvery = false;
    return reached;
}

TEST(AllocationFailure, AQueueHoldingFramesIsDestroyedWithoutMemory)
{
    auto queue = std::make_unique<FrameQueue>();
    const std::vector<uint8_t> record(64, 0x5A);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(queue->Push(record.data(), uint32_t(record.size()), 0, true), 0);
        ASSERT_EQ(queue->Push(record.data(), uint32_t(record.size()), 0, false), 0);
    }
    FailFrom(0, true);
    queue->Clear();
    EXPECT_EQ(queue->Count(), 0u);
    ASSERT_EQ(queue->Push(record.data(), uint32_t(record.size()), 0, true), -1);
    queue.reset(); // frees the pending sound and whatever is left, allocating nothing
    StopFailing();
}

// Creates with each allocation in turn failing, up to a creation that reached none.
template <typename Create>
void EveryAllocationFailing(Create create)
{
    for (int n = 0; n < 64; ++n) {
        FailFrom(n, false);
        bool made = false;
        try {
            made = create() != nullptr;
        } catch (const std::bad_alloc &) {
        }
        if (!StopFailing()) {
            EXPECT_TRUE(made) << "no failure, and no instance";
            return;
        }
    }
    ADD_FAILURE() << "more allocations than expected";
}

TEST(AllocationFailure, XvidDecoderCreationLeavesNoInstanceBehind)
{
    EveryAllocationFailing([] { return XvidDecoder::Create(); });
}

TEST(AllocationFailure, H264InstanceCreationLeavesNoDecoderBehind)
{
    EveryAllocationFailing([] { return H264Instance::Create(320, 240); });
}

} // namespace
} // namespace qelvano::engine
