// Live streams pushed into a playing stream player with its real decoders, the virtual
// display and the virtual sound device, in pieces chosen by the input, with play
// controls between them (see stream_session.h for the input's layout).
#include "fuzz/api_setup.h"
#include "fuzz/fuzzer.h"
#include "fuzz/stream_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qelvano::fuzz::SetUpLibrary("virtual");
    qelvano::fuzz::Input in(data, size);
    qelvano::fuzz::PlayStream(in);
    return 0;
}
