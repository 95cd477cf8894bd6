// Recordings played through the file player with its real decoders, the virtual display
// and the virtual sound device, play controls and seeks between the pictures (see
// play_session.h for the input's layout).
#include "fuzz/api_setup.h"
#include "fuzz/fuzzer.h"
#include "fuzz/play_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qelvano::fuzz::SetUpLibrary("virtual");
    qelvano::fuzz::Input in(data, size);
    qelvano::fuzz::PlayRecording(in);
    return 0;
}
