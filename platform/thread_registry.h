// Inside the platform layer: thread numbers and the registry of message queues, shared by
// message_queue.cpp and the thread backends.
#pragma once

#include <memory>

#include "platform/thread.h"

namespace qelvano::platform::detail {

class MessageQueue;

// A fresh thread number, never 0.
ThreadId NewThreadId();
// Creates and registers the queue of the thread `id` (before that thread runs).
std::shared_ptr<MessageQueue> OpenMessageQueue(ThreadId id);
// Forgets the queue of a thread that could not be created.
void DropMessageQueue(ThreadId id);
// Called first on a new thread: it is `id`, with `queue` (may be null) as its queue.
void BindCurrentThread(ThreadId id, std::shared_ptr<MessageQueue> queue);

} // namespace qelvano::platform::detail
