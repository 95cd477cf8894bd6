# File descriptors: the unbuffered output files of the recordings.
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_descriptor.cpp)
# Buffered read handles: the recorded files the players read.
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/read_handle.cpp)
