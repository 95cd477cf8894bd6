// The engine's parts when memory runs out: a queue holding frames is destroyed without
// memory to spare, and a decoder instance whose creation fails part-way leaves nothing
// behind (under AddressSanitizer its leak checker sees a leaked XviD or H.264 decoder).
// The test binary links tests/support/failing_allocation.cpp, so that the test thread's
// allocations fail on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "engine/frame_queue.h"
#include "engine/h264_instance.h"
#include "engine/xvid_decoder.h"
#include "tests/support/failing_allocation.h"


namespace qelvano::engine {
namespace {

TEST(AllocationFailure, AQueueHoldingFramesIsDestroyedWithoutMemory)
{
    auto queue = std::make_unique<FrameQueue>();
    const std::vector<uint8_t> record(64, 0x5A);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(queue->Push(record.data(), uint32_t(record.size()), 0, true), 0);
        ASSERT_EQ(queue->Push(record.data(), uint32_t(record.size()), 0, false), 0);
    }
    testing::FailAllocation(0, true);
    queue->Clear();
    EXPECT_EQ(queue->Count(), 0u);
    ASSERT_EQ(queue->Push(record.data(), uint32_t(record.size()), 0, true), -1);
    queue.reset(); // frees the pending sound and whatever is left, allocating nothing
    testing::StopFailingAllocations();
}

// Creates with each allocation in turn failing, up to a creation that reached none.
template <typename Create>
void EveryAllocationFailing(Create create)
{
    for (int n = 0; n < 64; ++n) {
        testing::FailAllocation(n, false);
        bool made = false;
        try {
            made = create() != nullptr;
        } catch (const std::bad_alloc &) {
        }
        if (!testing::StopFailingAllocations()) {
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
