// The playing library with allocations failing: the session of the play target (see
// play_session.h) or of the live target (stream_session.h) with operator new failing
// after a number of allocations chosen by the input. A failed allocation may cost a frame, a picture or a Play; it must not crash,
// leak or hang the library, nor keep the port from closing.
//
// The input: a 16-bit count of allocations that succeed, a mode byte (bit 0: every
// allocation after them fails, not only the first; bit 1: a stream, not a recording),
// then the session's input.
#include "fuzz/alloc_failure.h"
#include "fuzz/api_setup.h"
#include "fuzz/fuzzer.h"
#include "fuzz/play_session.h"
#include "fuzz/playing_host.h"
#include "fuzz/stream_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qelvano::fuzz;
    SetUpLibrary("virtual");
    PlayingHost::Get();
    Input in(data, size);
    const uint16_t succeeding = in.U16();
    const uint8_t mode = in.U8();
    FailAllocations(succeeding, (mode & 1) != 0);
    if (mode & 2)
        PlayStream(in);
    else
        PlayRecording(in);
    StopFailing();
    return 0;
}
