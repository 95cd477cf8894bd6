// MPEG audio test helpers: the frames of a content file as ffprobe cut them, libmpg123
// decoding a whole stream directly, and an assembler fed payload by payload.
#pragma once

#include <mpg123.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "audio/mpeg_audio.h"
#include "tests/audio/content.h"

namespace qelvano::audio::test {

using Bytes = std::vector<uint8_t>;

struct MpegStream {
    Bytes bytes;
    std::vector<std::span<const uint8_t>> frames; // in stream order
};

// The file and its frames from the list make_content.sh wrote beside it (size,offset).
inline MpegStream ReadMpegStream(const std::string &name)
{
    MpegStream s;
    s.bytes = ReadContent(name);
    std::ifstream list(ContentPath(name + ".frames"));
    size_t offset = 0, size = 0;
    char comma = 0;
    while (list >> size >> comma >> offset) {
        if (offset + size <= s.bytes.size())
            s.frames.emplace_back(s.bytes.data() + offset, size);
    }
    return s;
}

inline Bytes Concat(std::initializer_list<std::span<const uint8_t>> parts)
{
    Bytes out;
    for (std::span<const uint8_t> p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// libmpg123 on its own: the whole stream fed at once, decoded to the end. Without
// read-ahead its parser decodes even a lone frame; with it (the library's default) it
// waits for the next header first.
inline Bytes ReferenceDecode(std::span<const uint8_t> stream, int32_t rate, bool readAhead = false)
{
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | (readAhead ? 0 : MPG123_NO_READAHEAD), 0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(mh);
    Bytes pcm;
    std::vector<uint8_t> chunk(65536);
    const unsigned char *in = stream.data();
    size_t inSize = stream.size();
    for (;;) {
        size_t done = 0;
        const int ret = mpg123_decode(mh, in, inSize, chunk.data(), chunk.size(), &done);
        in = nullptr;
        inSize = 0;
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + ptrdiff_t(done));
        if (ret != MPG123_OK && ret != MPG123_NEW_FORMAT)
            break;
    }
    mpg123_delete(mh);
    return pcm;
}

// The assembler through its entry point.
class Assembler {
public:
    explicit Assembler(int32_t rate)
    {
        created_ = MpegAudioCodec(&ctx_, MpegAudioOperation::Create, rate) == 0;
    }
    ~Assembler() { MpegAudioCodec(&ctx_, MpegAudioOperation::Destroy, 0); }

    bool Created() const { return created_ && ctx_.decoder; }
    int32_t Held() const { return ctx_.decoder ? ctx_.decoder->held : -1; }

    // One payload with an output area of room bytes; returns the PCM written.
    Bytes Feed(std::span<const uint8_t> payload, int32_t room = 1 << 20)
    {
        Bytes out(size_t(room > 0 ? room : 0) + kGuard, kFill);
        ctx_.input = payload.data();
        ctx_.inputLength = int32_t(payload.size());
        ctx_.output = room > 0 ? out.data() : nullptr;
        ctx_.outputLength = room;
        result_ = MpegAudioCodec(&ctx_, MpegAudioOperation::Decode, 0);
        const size_t n = size_t(ctx_.outputLength);
        guardIntact_ = n <= out.size() - kGuard;
        for (size_t i = out.size() - kGuard; i < out.size(); ++i)
            guardIntact_ = guardIntact_ && out[i] == kFill;
        out.resize(std::min(n, out.size()));
        return out;
    }
    int32_t Result() const { return result_; }
    bool GuardIntact() const { return guardIntact_; } // nothing written past the room

private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;
    MpegAudioContext ctx_;
    bool created_ = false;
    int32_t result_ = 0;
    bool guardIntact_ = true;
};

} // namespace qelvano::audio::test
