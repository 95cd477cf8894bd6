# Platform core: backend choice, threads and locks, clock and timer, thread message queues.
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp)
