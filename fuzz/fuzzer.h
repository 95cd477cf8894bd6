// The entry point every fuzz target defines. Built with libFuzzer it is driven by the
// fuzzer; otherwise main.cpp replays the files and folders named on the command line.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
