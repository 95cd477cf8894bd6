// G.722 decoder for the recorder's 48 kbit/s sound (audio codec code 254): packed 6-bit
// codewords in, 16000 samples per second out, at the 14-bit scale of the standard's
// decoder output.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/g722_state.h"

namespace qelvano::audio {

// The record the caller owns and passes to every operation.
struct G722Context {
    const uint8_t *input = nullptr;  // the coded payload
    int32_t inputLength = 0;         // its length in bytes
    int16_t *output = nullptr;       // where decoded samples go
    int32_t outputCount = 0;         // decode: in, the room in samples; out, samples written
    std::unique_ptr<G722DecoderState> state; // made by create
};

enum class G722Operation : int32_t {
    Create = 0,  // make and reset a state, store it in the context; 0, or -1 without memory
    Destroy = 1, // free the context's state; 0
    Decode = 2,  // decode whole 3-byte groups while there is room for their 8 samples; 0
};

// The entry point. Create replaces (and frees) a state the context already holds; when it
// fails the context keeps what it had. Decode without a state, or with no input or output
// area, writes nothing and reports 0 samples. Other operation numbers change nothing and
// return -3; a null context returns -1. Never throws.
int32_t G722Codec(G722Operation operation, G722Context *context) noexcept;

// The decoding of `groups` whole 3-byte groups into 8 samples each: the plain form, the
// reference, and the vector form (both bands' steps in the lanes of one set of
// registers) that G722Codec uses where the CPU has it, equal to it sample for sample
// and state for state.
void G722DecodeGroupsPlain(G722DecoderState &state, const uint8_t *input, int32_t groups,
                           int16_t *output);
#if defined(__SSE2__)
void G722DecodeGroupsVector(G722DecoderState &state, const uint8_t *input, int32_t groups,
                            int16_t *output);
#endif

} // namespace qelvano::audio
