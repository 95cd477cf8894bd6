# File descriptors: the unbuffered output files of the recordings.
list(APPEND PLATFORM_SOURCES file_descriptor.cpp)
