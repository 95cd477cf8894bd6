#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/semaphore.h"

namespace qelvano::platform {
namespace {

constexpr uint32_t kFrameMessage = 1000;

std::vector<ThreadMessage> TakeAll(LeftMessages left)
{
    std::vector<ThreadMessage> all;
    for (ThreadMessage message; left.Take(message);)
        all.push_back(message);
    return all;
}

// A worker loop as the decode and audio workers run it: frame messages until the quit
// message, then what was still queued comes back through CloseMessageQueue.
struct Worker {
    std::vector<ThreadMessage> handled;
    std::vector<ThreadMessage> left;
    GetMessageResult last = GetMessageResult::timeout;
    std::unique_ptr<Thread> thread;

    explicit Worker(ThreadOptions options)
    {
        thread = Thread::Create(
            [this] {
                ThreadMessage message;
                while ((last = GetMessage(message)) == GetMessageResult::message)
                    handled.push_back(message);
                left = TakeAll(CloseMessageQueue());
            },
            options);
    }
};

TEST(MessageQueue, WorkerTakesMessagesInOrderUntilQuit)
{
    Worker worker({.suspended = true, .messageQueue = true});
    ASSERT_NE(worker.thread, nullptr);
    const ThreadId id = worker.thread->Id();
    // Kept while the thread is still suspended, since its queue exists from creation.
    EXPECT_TRUE(PostThreadMessage(id, kFrameMessage, 0x1234, 1));
    EXPECT_TRUE(PostThreadMessage(id, kFrameMessage, UINTPTR_MAX, -1));
    EXPECT_TRUE(PostThreadMessage(id, kQuitMessage, 0, 0));
    EXPECT_TRUE(PostThreadMessage(id, kFrameMessage, 0x5678, 0)); // after the quit
    ASSERT_TRUE(worker.thread->Resume());
    ASSERT_TRUE(worker.thread->Wait());

    EXPECT_EQ(worker.last, GetMessageResult::quit);
    EXPECT_EQ(worker.handled, (std::vector<ThreadMessage>{{kFrameMessage, 0x1234, 1},
                                                          {kFrameMessage, UINTPTR_MAX, -1}}));
    EXPECT_EQ(worker.left, (std::vector<ThreadMessage>{{kFrameMessage, 0x5678, 0}}));
    // The thread has ended with its queue: posts fail and the caller keeps its records.
    EXPECT_FALSE(PostThreadMessage(id, kFrameMessage, 1, 0));
    EXPECT_FALSE(PostThreadMessage(id, kQuitMessage, 0, 0));
}

TEST(MessageQueue, PostFailsWithoutAQueue)
{
    EXPECT_FALSE(PostThreadMessage(0, kFrameMessage, 0, 0));
    EXPECT_FALSE(PostThreadMessage(0xFFFFFFF0u, kFrameMessage, 0, 0));

    // A thread without a queue from creation gets one at its first GetMessage.
    Semaphore go(0, 1);
    std::atomic<bool> quit{false};
    auto thread = Thread::Create([&] {
        go.Wait();
        ThreadMessage message;
        quit = GetMessage(message) == GetMessageResult::quit;
    });
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(PostThreadMessage(thread->Id(), kQuitMessage, 0, 0));
    go.Signal();
    // The stop procedure: post the quit message until it is taken, waiting 50 ms between.
    while (!PostThreadMessage(thread->Id(), kQuitMessage, 0, 0))
        EXPECT_FALSE(thread->Wait(50));
    ASSERT_TRUE(thread->Wait());
    EXPECT_TRUE(quit);
}

TEST(MessageQueue, FullQueueRefusesPosts)
{
    EnsureMessageQueue();
    const ThreadId self = CurrentThreadId();
    for (size_t i = 0; i < kThreadMessageLimit; ++i)
        ASSERT_TRUE(PostThreadMessage(self, kFrameMessage, i, 0)) << i;
    EXPECT_FALSE(PostThreadMessage(self, kFrameMessage, kThreadMessageLimit, 0));
    EXPECT_FALSE(PostThreadMessage(self, kQuitMessage, 0, 0));

    ThreadMessage message;
    ASSERT_EQ(GetMessage(message, 0), GetMessageResult::message);
    EXPECT_EQ(message.first, 0u);
    EXPECT_TRUE(PostThreadMessage(self, kQuitMessage, 0, 0)); // room for one again

    const std::vector<ThreadMessage> left = TakeAll(CloseMessageQueue());
    ASSERT_EQ(left.size(), kThreadMessageLimit);
    EXPECT_EQ(left.front().first, 1u);
    EXPECT_EQ(left.back().message, kQuitMessage);
    EXPECT_FALSE(PostThreadMessage(self, kFrameMessage, 0, 0));
    EXPECT_TRUE(TakeAll(CloseMessageQueue()).empty());
}

TEST(MessageQueue, PeekLooksOrRemoves)
{
    ThreadMessage message;
    EXPECT_FALSE(PeekMessage(message, true)); // makes the queue, which is empty
    const ThreadId self = CurrentThreadId();
    ASSERT_TRUE(PostThreadMessage(self, 7, 70, -7));
    ASSERT_TRUE(PostThreadMessage(self, 8, 80, -8));

    ASSERT_TRUE(PeekMessage(message, false));
    EXPECT_EQ(message, (ThreadMessage{7, 70, -7}));
    ASSERT_TRUE(PeekMessage(message, true));
    EXPECT_EQ(message, (ThreadMessage{7, 70, -7}));
    ASSERT_TRUE(PeekMessage(message, true));
    EXPECT_EQ(message, (ThreadMessage{8, 80, -8}));
    EXPECT_FALSE(PeekMessage(message, true));
    CloseMessageQueue();
}

TEST(MessageQueue, BoundedGetRunsOutOrWakesOnPost)
{
    EnsureMessageQueue();
    ThreadMessage message;
    const uint32_t start = Milliseconds();
    EXPECT_EQ(GetMessage(message, 30), GetMessageResult::timeout);
    EXPECT_GE(ElapsedMs(Milliseconds(), start), 29u);

    const ThreadId self = CurrentThreadId();
    auto poster = Thread::Create([&] {
        Sleep(10);
        PostThreadMessage(self, kFrameMessage, 42, 0);
    });
    ASSERT_EQ(GetMessage(message, 10000), GetMessageResult::message);
    EXPECT_EQ(message.first, 42u);
    poster->Wait();
    CloseMessageQueue();
}

// Posts racing with the worker's end are either handled, given back by
// CloseMessageQueue, or refused: none is lost.
TEST(MessageQueue, NoMessageIsLostWhenTheWorkerCloses)
{
    for (int round = 0; round < 20; ++round) {
        Worker worker({.messageQueue = true});
        ASSERT_NE(worker.thread, nullptr);
        size_t accepted = 0;
        for (uintptr_t i = 0; i < 200; ++i) {
            if (i == 100)
                PostThreadMessage(worker.thread->Id(), kQuitMessage, 0, 0);
            else if (PostThreadMessage(worker.thread->Id(), kFrameMessage, i, 0))
                ++accepted;
        }
        ASSERT_TRUE(worker.thread->Wait());
        EXPECT_EQ(worker.handled.size() + worker.left.size(), accepted);
    }
}

} // namespace
} // namespace qelvano::platform
