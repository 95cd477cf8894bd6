# File descriptors: the unbuffered output files of the recordings.
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_descriptor.cpp)
