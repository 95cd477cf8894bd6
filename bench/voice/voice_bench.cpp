// Every voice codec type through the exported HI_VOICE_ functions beside spandsp's same
// codec on the same input and blocks of 160 samples (161 for type 35), encode and
// decode, the two sides in turn in one process: `voice_bench [ROUNDS]`. Before timing,
// each type's output is checked: the PCM that our frames decode to equals what
// spandsp's bytes decode to, sample for sample (type 68 has no counterpart; spandsp's
// G.726 at 16 kbit/s stands beside it unchecked; the mu-law types take their input on
// the 14-bit grid, where the two encoders' rounding agrees). spandsp's G.726 packs its codes
// (G726_PACKING_LEFT), as our frames do. Pin it (taskset -c N).
#include <qelvano/hi_voice.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spandsp.h>

#include "bench/support/paired.h"
#include "tests/voice/signals.h"

namespace {

using qelvano::voice::test::ChirpNoise;

// In an IMA4 block the header carries the first sample, so 161 = 1 + 160 leaves 160 four-bit
// codes, which fill 80 bytes exactly.
int BlockOf(int type) { return type == 35 ? 161 : 160; }

struct Ours {
    int type;
    int block;
    std::vector<std::vector<uint8_t>> frames;

    // Encodes `input` block by block; keeps the frames.
    void Encode(const std::vector<int16_t> &input)
    {
        frames.clear();
        VoiceCodecState state;
        HI_VOICE_EncReset(&state, type);
        uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
        for (size_t at = 0; at + size_t(block) <= input.size(); at += size_t(block)) {
            HI_VOICE_EncodeFrame(&state, input.data() + at, frame, block);
            frames.emplace_back(frame, frame + 4 + 2 * frame[2]);
        }
    }
    std::vector<int16_t> Decode() const
    {
        std::vector<int16_t> pcm;
        VoiceCodecState state;
        HI_VOICE_DecReset(&state, type);
        int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
        for (const auto &f : frames) {
            int16_t count = 0;
            HI_VOICE_DecodeFrame(&state, f.data(), samples, &count);
            pcm.insert(pcm.end(), samples, samples + count);
        }
        return pcm;
    }
};

// spandsp's codec for a type.
struct Reference {
    enum Kind { G711, Ima, G726 } kind;
    int mode; // G711_ALAW / G711_ULAW, IMA variant, or G.726 bit rate
    int block;
    std::vector<std::vector<uint8_t>> frames;

    static Reference For(int type)
    {
        const int block = BlockOf(type);
        switch (type) {
        case 1:
        case 65: return {G711, G711_ALAW, block, {}};
        case 2:
        case 66: return {G711, G711_ULAW, block, {}};
        case 3:
        case 67: return {Ima, IMA_ADPCM_DVI4, block, {}};
        case 35: return {Ima, IMA_ADPCM_IMA4, block, {}};
        case 68: return {G726, 16000, block, {}};
        default: return {G726, 8000 * (type > 7 ? type - 34 : type - 2), block, {}};
        }
    }

    struct Codec {
        Kind kind;
        g711_state_t *g711 = nullptr;
        ima_adpcm_state_t *ima = nullptr;
        g726_state_t *g726 = nullptr;
        explicit Codec(const Reference &r) : kind(r.kind)
        {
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

    void Encode(const std::vector<int16_t> &input)
    {
        frames.clear();
        Codec codec(*this);
        uint8_t out[1024];
        for (size_t at = 0; at + size_t(block) <= input.size(); at += size_t(block)) {
            const int n = codec.Encode(out, input.data() + at, block);
            frames.emplace_back(out, out + n);
        }
    }
    std::vector<int16_t> Decode() const
    {
        std::vector<int16_t> pcm;
        Codec codec(*this);
        int16_t samples[1024];
        for (const auto &f : frames) {
            const int n = codec.Decode(samples, f.data(), int(f.size()));
            pcm.insert(pcm.end(), samples, samples + n);
        }
        return pcm;
    }
};

const int kTypes[] = {1, 2, 65, 66, 3, 35, 67, 4, 5, 6, 7, 36, 37, 38, 39, 68};

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
    const std::vector<int16_t> chirp = ChirpNoise(8050);
    std::vector<int16_t> grid = chirp;
    for (int16_t &x : grid)
        x = int16_t(x & ~3);
    int failed = 0;
    std::printf("| type | encode ours (Msample/s) | spandsp | ours/spandsp [quartiles] | decode ours | spandsp | ours/spandsp [quartiles] | output |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const int type : kTypes) {
        const std::vector<int16_t> &input = type == 2 || type == 66 ? grid : chirp;
        Ours ours{type, BlockOf(type), {}};
        Reference ref = Reference::For(type);
        ours.Encode(input);
        ref.Encode(input);
        const std::vector<int16_t> oursPcm = ours.Decode(), refPcm = ref.Decode();
        const bool checked = type != 68;
        if (checked && (oursPcm != refPcm || oursPcm.empty())) {
            std::fprintf(stderr, "type %d: our decoded PCM differs from spandsp's\n", type);
            failed = 1;
            continue;
        }
        const double samples = double(oursPcm.size());
        // Many passes a round, so that a round takes a few milliseconds.
        constexpr int kPasses = 20;
        auto passes = [](auto f) {
            return [f] {
                for (int i = 0; i < kPasses; ++i)
                    f();
            };
        };
        std::vector<int16_t> sink;
        const std::vector<qelvano::bench::Side> encode = {
            {"spandsp", passes([&] { ref.Encode(input); })}, {"ours", passes([&] { ours.Encode(input); })}};
        const std::vector<qelvano::bench::Side> decode = {
            {"spandsp", passes([&] { sink = ref.Decode(); })}, {"ours", passes([&] { sink = ours.Decode(); })}};
        std::printf("| %d ", type);
        for (const auto *sides : {&encode, &decode}) {
            const auto seconds = qelvano::bench::Alternate(*sides, rounds);
            const auto refTime = qelvano::bench::SpreadOf(seconds[0]);
            const auto ourTime = qelvano::bench::SpreadOf(seconds[1]);
            std::vector<double> speed; // ours over spandsp in samples per second
            for (size_t r = 0; r < seconds[0].size(); ++r)
                speed.push_back(seconds[0][r] / seconds[1][r]);
            const auto s = qelvano::bench::SpreadOf(speed);
            std::printf("| %.1f | %.1f | %.2f [%.2f %.2f] ", samples * kPasses / ourTime.median / 1e6,
                        samples * kPasses / refTime.median / 1e6, s.median, s.low, s.high);
        }
        std::printf("| %s |\n", checked ? "equal" : "no counterpart");
    }
    return failed;
}
