#include "audio/mpeg_audio.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "audio/mpeg_audio_header.h"

namespace qelvano::audio {

namespace {

// Every decode of every decoder in the process runs under this lock while the library is
// started (operations 3 to 4).
std::mutex g_decodeLock;
std::atomic<bool> g_decodeLockActive{false};

constexpr int64_t kHeaderBytes = 4;

// Hands the frame at pos to the library when at least one frame's worth of room is left.
// The frame is consumed either way.
void DecodeFrame(MpegAudioDecoder &dec, int64_t pos, int64_t len, uint8_t *out, int64_t room,
                 int64_t &produced)
{
    if (room - produced < kMaxFramePcmBytes)
        return;
    const int64_t n = dec.library.DecodeFrame({dec.assembly.data() + pos, size_t(len)},
                                              {out + produced, size_t(room - produced)});
    if (n > 0)
        produced += n;
}

// Next position worth testing after pos: the next 0xFF byte that still has a header's
// worth of bytes behind it, or total - 3 (the end of the scan) when there is none.
int64_t NextCandidate(const uint8_t *buf, int64_t pos, int64_t total)
{
    const int64_t last = total - kHeaderBytes; // last position a header fits at
    if (pos + 1 > last)
        return pos + 1;
    const void *hit = std::memchr(buf + pos + 1, 0xFF, size_t(last - pos));
    return hit ? static_cast<const uint8_t *>(hit) - buf : last + 1;
}

void Assemble(MpegAudioDecoder &dec, MpegAudioContext &ctx)
{
    const int64_t inputLength = ctx.input && ctx.inputLength > 0 ? ctx.inputLength : 0;
    const int64_t total = int64_t(dec.held) + inputLength;
    if (total > kAssemblyBufferSize) {
        dec.held = 0; // start afresh with the next payload
        ctx.outputLength = 0;
        return;
    }
    uint8_t *buf = dec.assembly.data();
    if (inputLength > 0)
        std::memcpy(buf + dec.held, ctx.input, size_t(inputLength));

    const int64_t room = ctx.output && ctx.outputLength > 0 ? ctx.outputLength : 0;
    int64_t produced = 0;
    int64_t pos = 0;
    // A frame is decoded once it is complete and either ends exactly at the end of the
    // data or is followed by another valid header. When the following header has only
    // partly arrived, the frame waits for the next payload.
    while (pos + kHeaderBytes <= total) {
        if (!MpegAudioHeaderValid(ReadMpegAudioHeader(buf + pos), dec.sampleRate)) {
            pos = NextCandidate(buf, pos, total);
            continue;
        }
        const int64_t len = MpegAudioFrameLength(ReadMpegAudioHeader(buf + pos));
        const int64_t end = pos + len;
        if (end > total)
            break; // incomplete
        if (end == total) {
            DecodeFrame(dec, pos, len, ctx.output, room, produced);
            pos = end;
            break;
        }
        if (end + kHeaderBytes > total)
            break; // the next header is cut off: wait for it
        if (MpegAudioHeaderValid(ReadMpegAudioHeader(buf + end), dec.sampleRate)) {
            DecodeFrame(dec, pos, len, ctx.output, room, produced);
            pos = end;
        } else {
            pos = NextCandidate(buf, pos, total); // a false sync
        }
    }

    // The rest is a frame still arriving (at most 1729 bytes plus a cut-off header) or
    // the last three bytes, so the carry-over limit is a guard that does not bite.
    const int64_t rest = total - pos;
    if (rest > kMaxCarryOver) {
        dec.held = 0;
    } else {
        std::memmove(buf, buf + pos, size_t(rest));
        dec.held = int32_t(rest);
    }
    ctx.outputLength = int32_t(produced);
}

int32_t Create(MpegAudioContext &ctx, int32_t sampleRate)
{
    ctx.decoder.reset();
    if (sampleRate != 16000 && sampleRate != 24000 && sampleRate != 32000)
        return -1;
    std::optional<Mpg123Decoder> library = Mpg123Decoder::Create(sampleRate);
    if (!library)
        return -1;
    try {
        ctx.decoder = std::make_unique<MpegAudioDecoder>(sampleRate, std::move(*library));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

void Decode(MpegAudioContext &ctx)
{
    if (!ctx.decoder) {
        ctx.outputLength = 0; // nothing was written
        return;
    }
    std::unique_lock lock(g_decodeLock, std::defer_lock);
    if (g_decodeLockActive.load(std::memory_order_acquire))
        lock.lock();
    Assemble(*ctx.decoder, ctx);
}

} // namespace

int32_t MpegAudioCodec(MpegAudioContext *context, MpegAudioOperation operation,
                       int32_t argument) noexcept
{
    switch (operation) {
    case MpegAudioOperation::Create:
        if (!context)
            return -1;
        try {
            return Create(*context, argument);
        } catch (...) {
            return -1;
        }
    case MpegAudioOperation::Decode:
        if (context)
            Decode(*context);
        return 0;
    case MpegAudioOperation::Destroy:
        if (context)
            context->decoder.reset();
        return 0;
    case MpegAudioOperation::GlobalStart:
        g_decodeLockActive.store(true, std::memory_order_release);
        return 0;
    case MpegAudioOperation::GlobalEnd:
        g_decodeLockActive.store(false, std::memory_order_release);
        return 0;
    }
    return -1;
}

void MpegAudioGlobalStart() noexcept
{
    MpegAudioCodec(nullptr, MpegAudioOperation::GlobalStart, 0);
}

void MpegAudioGlobalEnd() noexcept { MpegAudioCodec(nullptr, MpegAudioOperation::GlobalEnd, 0); }

} // namespace qelvano::audio
