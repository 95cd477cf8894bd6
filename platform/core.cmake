# Platform core: the backend table (it names the window and display backends), threads
# and locks, the clock (real and manual) and the timer, thread message queues.
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manual_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/semaphore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wake_up.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lock_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/thread.cpp)
