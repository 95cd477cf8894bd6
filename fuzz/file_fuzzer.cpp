// A recorded file opened through the exported functions: the input is the file (or the
// file with a hole in it, see below). It is written to an in-memory file (reached by its
// /proc path, so the player opens it as any other), opened, asked its duration, seeked by
// time and by position, and closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz/api_setup.h"
#include "fuzz/fuzzer.h"
#include "fuzz/memory_file.h"

namespace {

constexpr int32_t kPort = 7;
constexpr uint32_t kMaxGap = 4u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qelvano::fuzz::SetUpLibrary();
    static qelvano::fuzz::MemoryFile file;
    // An input that starts with "GAP!", a 32-bit gap size and a 32-bit offset stands for
    // the rest with that many zero bytes inserted there: large files, whose edge searches
    // and index span several windows, without large inputs.
    constexpr uint8_t kGapTag[] = {'G', 'A', 'P', '!'};
    if (size >= 12 && std::memcmp(data, kGapTag, 4) == 0) {
        uint32_t gap, at;
        std::memcpy(&gap, data + 4, 4);
        std::memcpy(&at, data + 8, 4);
        data += 12;
        size -= 12;
        file.Fill(data, size, size ? at % (size + 1) : 0, gap % kMaxGap);
    } else {
        file.Fill(data, size);
    }

    if (QELVANO_OpenFile(kPort, file.Path()) != QELVANO_OK)
        return 0;
    const uint32_t ms = QELVANO_GetFileTime(kPort);
    for (uint32_t t : {0u, ms / 3, ms / 2, ms, ms + 1, 0xFFFFFFFFu})
        QELVANO_SetPlayedTime(kPort, t);
    int32_t percent = 0;
    for (int32_t p : {0, 1, 50, 99, 100, 101, -1}) {
        QELVANO_SetPlayPos(kPort, p);
        if (QELVANO_GetPlayPos(kPort, &percent) == QELVANO_OK && (percent < 0 || percent > 100))
            std::abort();
    }
    QELVANO_GetPlayedTime(kPort);
    if (QELVANO_CloseFile(kPort) != QELVANO_OK)
        std::abort();
    return 0;
}
