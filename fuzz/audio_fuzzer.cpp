// The sound decoders on arbitrary payloads. The input's first byte chooses the MPEG audio
// sample rate, the process-wide lock and a second create; the next two the room of the output area in bytes; the rest is handed to
// the MPEG audio assembler in pieces, each preceded by its 16-bit size. The G.722 decoder
// then decodes the whole input into an area of the same room (in samples, up to 64 K).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/g722_decoder.h"
#include "audio/mpeg_audio.h"
#include "fuzz/fuzzer.h"
#include "fuzz/input.h"

using namespace qelvano::audio;

namespace {

constexpr int32_t kRates[] = {16000, 24000, 32000, 44100};

// A failed check names its line, then aborts so that the fuzzer keeps the input.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}

void FuzzMpegAudio(qelvano::fuzz::Input &in)
{
    const uint8_t choice = in.U8();
    const int32_t rate = kRates[choice % 4];
    const int32_t room = in.U16();
    MpegAudioContext context;
    if (choice & 0x40)
        MpegAudioGlobalStart();
    if (MpegAudioCodec(&context, MpegAudioOperation::Create, rate) != 0) {
        if (choice & 0x40)
            MpegAudioGlobalEnd();
        return;
    }
    auto output = std::make_unique<uint8_t[]>(size_t(room));
    int pieces = 0;
    while (!in.Empty()) {
        // Create again on a context that holds a decoder: the old one goes, nothing held.
        if ((choice & 0x80) && ++pieces == 3)
            Require(MpegAudioCodec(&context, MpegAudioOperation::Create, rate) == 0);
        const auto piece = in.Take(in.U16());
        // Each payload in a block of exactly its size.
        auto payload = std::make_unique<uint8_t[]>(piece.size());
        if (!piece.empty())
            std::memcpy(payload.get(), piece.data(), piece.size());
        context.input = payload.get();
        context.inputLength = int32_t(piece.size());
        context.output = room ? output.get() : nullptr;
        context.outputLength = room;
        Require(MpegAudioCodec(&context, MpegAudioOperation::Decode, 0) == 0);
        Require(context.outputLength >= 0 && context.outputLength <= room);
    }
    Require(MpegAudioCodec(&context, MpegAudioOperation::Destroy, 0) == 0);
    context.outputLength = room;
    Require(MpegAudioCodec(&context, MpegAudioOperation::Decode, 0) == 0);
    Require(context.outputLength == 0);
    if (choice & 0x40)
        MpegAudioGlobalEnd();
}

void FuzzG722(const uint8_t *data, size_t size, int32_t room)
{
    G722Context context;
    if (G722Codec(G722Operation::Create, &context) != 0)
        return;
    auto output = std::make_unique<int16_t[]>(size_t(room));
    context.input = data;
    context.inputLength = int32_t(size);
    context.output = output.get();
    context.outputCount = room;
    Require(G722Codec(G722Operation::Decode, &context) == 0);
    Require(context.outputCount >= 0 && context.outputCount <= room);
    Require(context.outputCount % 8 == 0 && size_t(context.outputCount) / 8 * 3 <= size);
    Require(G722Codec(G722Operation::Destroy, &context) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qelvano::fuzz::Input in(data, size);
    FuzzMpegAudio(in);
    const int32_t room = size >= 3 ? int32_t(data[1] | data[2] << 8) : 0;
    FuzzG722(data, size, room);
    return 0;
}
