// Samples per second through every voice codec type, encode and decode, in blocks of 160
// samples (161 for type 35), beside spandsp's same codec on the same input and blocks.
// Type 68 has no counterpart; spandsp's G.726 at 16 kbit/s stands beside it.
// bench/voice/ratios.py turns the JSON output into the ratio table.
#include <qelvano/hi_voice.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spandsp.h>

#include "tests/voice/signals.h"

namespace {

using qelvano::voice::test::ChirpNoise;

const std::vector<int16_t> &Input()
{
    // Built on the first call and then shared, so the four benchmarks read the same samples and
    // the cost of making them is paid only once.
    static const std::vector<int16_t> input = ChirpNoise(8050);
    return input;
}

// In an IMA4 block the header carries the first sample, so 161 = 1 + 160 leaves 160 four-bit
// codes, which fill 80 bytes exactly.
int BlockOf(int type) { return type == 35 ? 161 : 160; }

void OursEncode(benchmark::State &bs, int type)
{
    const std::vector<int16_t> &input = Input();
    const int block = BlockOf(type);
    // Rounds down, so a partial last block is never encoded. For 8050 samples that is 50 blocks of
    // 160 with 50 samples left over, or exactly 50 blocks of 161.
    const size_t blocks = input.size() / size_t(block);
    VoiceCodecState state;
    // Reset once, outside the timed loop. Later passes go on from the state the last block left,
    // so the reset is not part of the measured time.
    HI_VOICE_EncReset(&state, type);
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    for (auto _ : bs) {
        for (size_t b = 0; b < blocks; b++) {
            HI_VOICE_EncodeFrame(&state, input.data() + b * size_t(block), frame, block);
            // Makes the compiler treat the frame as used; otherwise it could drop work whose
            // result nobody reads.
            benchmark::DoNotOptimize(frame);
        }
        benchmark::ClobberMemory();
    }
    bs.SetItemsProcessed(int64_t(bs.iterations()) * int64_t(blocks) * block);
}

void OursDecode(benchmark::State &bs, int type)
{
    const std::vector<int16_t> &input = Input();
    const int block = BlockOf(type);
    const size_t blocks = input.size() / size_t(block);
    // Frames are encoded up front, in stream order, so that the timed loop holds decoding alone.
    std::vector<std::vector<uint8_t>> frames;
    VoiceCodecState enc;
    HI_VOICE_EncReset(&enc, type);
    for (size_t b = 0; b < blocks; b++) {
        uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
        HI_VOICE_EncodeFrame(&enc, input.data() + b * size_t(block), frame, block);
        // Byte 2 counts the payload in 16-bit words after a 4-byte header: a value of 40 gives 4 +
        // 80 = 84 bytes. The copy is needed because the buffer is local to each pass.
        frames.emplace_back(frame, frame + 4 + 2 * frame[2]);
    }
    VoiceCodecState state;
    HI_VOICE_DecReset(&state, type);
    int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
    int64_t decoded = 0;
    for (auto _ : bs) {
        for (const auto &f : frames) {
            int16_t count = 0;
            HI_VOICE_DecodeFrame(&state, f.data(), samples, &count);
            decoded += count;
            benchmark::DoNotOptimize(samples);
        }
        benchmark::ClobberMemory();
    }
    // The sum already covers all iterations, so unlike the encode count it is not multiplied by
    // them.
    bs.SetItemsProcessed(decoded);
}

// spandsp's codec for a type, made fresh for each benchmark.
struct Reference {
    enum Kind { G711, Ima, G726 } kind;
    int mode;    // G711_ALAW / G711_ULAW, IMA variant, or G.726 bit rate

    static Reference For(int type)
    {
        switch (type) {
        case 1:
        case 65: return {G711, G711_ALAW};
        case 2:
        case 66: return {G711, G711_ULAW};
        case 3:
        case 67: return {Ima, IMA_ADPCM_DVI4};
        case 35: return {Ima, IMA_ADPCM_IMA4};
        case 68: return {G726, 16000};
        // G.726 spends 2 to 5 bits a sample at 8000 samples a second. Types 4 to 7 and 36 to 39
        // both map to 16000, 24000, 32000 and 40000: type 37 gives 8000 * 3 = 24000. Any type
        // without a case lands here, so a new one outside those ranges needs its own.
        default: return {G726, 8000 * (type > 7 ? type - 34 : type - 2)};
        }
    }

    // Encodes len samples, returns bytes.
    struct Codec {
        Kind kind;
        // Only the pointer matching kind is set; the other two stay null, which the destructor
        // relies on.
        g711_state_t *g711 = nullptr;
        ima_adpcm_state_t *ima = nullptr;
        g726_state_t *g726 = nullptr;
        Codec(const Reference &r) : kind(r.kind)
        {
            // Passing a null state makes spandsp allocate one, which this object then owns. The
            // chunk size of 0 for IMA makes each call a chunk of its own, so a decode call must
            // get exactly the bytes of one encode call.
            if (kind == G711)
                g711 = g711_init(nullptr, r.mode);
            else if (kind == Ima)
                ima = ima_adpcm_init(nullptr, r.mode, 0);
            else
                g726 = g726_init(nullptr, r.mode, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
        }
        ~Codec()
        {
            if (g711)
                g711_free(g711);
            if (ima)
                ima_adpcm_free(ima);
            if (g726)
                g726_free(g726);
        }
        // A copy would hold the same state pointer, and both destructors would free it.
        Codec(const Codec &) = delete;
        Codec &operator=(const Codec &) = delete;

        int Encode(uint8_t *out, const int16_t *in, int len)
        {
            return kind == G711  ? g711_encode(g711, out, in, len)
                   : kind == Ima ? ima_adpcm_encode(ima, out, in, len)
                                 : g726_encode(g726, out, in, len);
        }
        // Takes the bytes of one encoded block and returns the number of samples written.
        int Decode(int16_t *out, const uint8_t *in, int bytes)
        {
            return kind == G711  ? g711_decode(g711, out, in, bytes)
                   : kind == Ima ? ima_adpcm_decode(ima, out, in, bytes)
                                 : g726_decode(g726, out, in, bytes);
        }
    };
};

void SpandspEncode(benchmark::State &bs, int type)
{
    const std::vector<int16_t> &input = Input();
    const int block = BlockOf(type);
    const size_t blocks = input.size() / size_t(block);
    Reference::Codec codec(Reference::For(type));
    // Room to spare: the largest block is G.711's, at one byte a sample, so 160 bytes.
    uint8_t out[1024];
    for (auto _ : bs) {
        for (size_t b = 0; b < blocks; b++) {
            codec.Encode(out, input.data() + b * size_t(block), block);
            benchmark::DoNotOptimize(out);
        }
        benchmark::ClobberMemory();
    }
    bs.SetItemsProcessed(int64_t(bs.iterations()) * int64_t(blocks) * block);
}

void SpandspDecode(benchmark::State &bs, int type)
{
    const std::vector<int16_t> &input = Input();
    const int block = BlockOf(type);
    const size_t blocks = input.size() / size_t(block);
    std::vector<std::vector<uint8_t>> frames;
    {
        // The inner scope frees the encoder before the decoder is made; decoding starts from a
        // fresh state of its own.
        Reference::Codec enc(Reference::For(type));
        for (size_t b = 0; b < blocks; b++) {
            uint8_t out[1024];
            const int n = enc.Encode(out, input.data() + b * size_t(block), block);
            // Keeps the length with the data, since it varies by codec: 160 samples take 160 bytes
            // in G.711 but 40 in G.726 at 16 kbit/s.
            frames.emplace_back(out, out + n);
        }
    }
    Reference::Codec codec(Reference::For(type));
    int16_t samples[1024];
    int64_t decoded = 0;
    for (auto _ : bs) {
        for (const auto &f : frames) {
            decoded += codec.Decode(samples, f.data(), int(f.size()));
            benchmark::DoNotOptimize(samples);
        }
        benchmark::ClobberMemory();
    }
    bs.SetItemsProcessed(decoded);
}

const int kTypes[] = {1, 2, 65, 66, 3, 35, 67, 4, 5, 6, 7, 36, 37, 38, 39, 68};

} // namespace

int main(int argc, char **argv)
{
    for (int type : kTypes) {
        const std::string t = std::to_string(type);
        // The trailing argument is stored and handed to the function after the state, so one
        // function serves all types. Names come out as encode/type35/ours.
        benchmark::RegisterBenchmark(("encode/type" + t + "/ours").c_str(), OursEncode, type);
        benchmark::RegisterBenchmark(("encode/type" + t + "/spandsp").c_str(), SpandspEncode, type);
        benchmark::RegisterBenchmark(("decode/type" + t + "/ours").c_str(), OursDecode, type);
        benchmark::RegisterBenchmark(("decode/type" + t + "/spandsp").c_str(), SpandspDecode, type);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
