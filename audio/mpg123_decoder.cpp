#include "audio/mpg123_decoder.h"

#include <mpg123.h>
#include <mutex>

namespace qelvano::audio {

namespace {

std::once_flag g_libraryInit;

// Calls of mpg123_decode per frame before giving up: one may report the new format, one
// delivers the samples, one reports that the frame is used up.
constexpr int kMaxCallsPerFrame = 8;

} // namespace

void Mpg123Decoder::HandleDeleter::operator()(mpg123_handle_struct *handle) const noexcept
{
    mpg123_delete(handle);
}

std::optional<Mpg123Decoder> Mpg123Decoder::Create(int32_t sampleRate)
{
    // Only needed by libraries before 1.27, where it had to run once before any handle.
    std::call_once(g_libraryInit, [] { mpg123_init(); });

    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    if (!handle)
        return std::nullopt;
    mpg123_handle *mh = handle.get();
    // Whole frames are fed, so output may start from the first one without read-ahead.
    const bool ok =
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD, 0) == MPG123_OK &&
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0) ==
            MPG123_OK &&
        mpg123_format_none(mh) == MPG123_OK &&
        mpg123_format(mh, sampleRate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) ==
            MPG123_OK &&
        mpg123_open_feed(mh) == MPG123_OK;
    if (!ok)
        return std::nullopt;
    return Mpg123Decoder(std::move(handle));
}

int64_t Mpg123Decoder::DecodeFrame(std::span<const uint8_t> frame, std::span<uint8_t> out) noexcept
{
    const unsigned char *in = frame.data();
    size_t inSize = frame.size();
    size_t written = 0;
    for (int call = 0; call < kMaxCallsPerFrame; ++call) {
        size_t done = 0;
        const int ret = mpg123_decode(handle_.get(), in, inSize, out.data() + written,
                                      out.size() - written, &done);
        in = nullptr;
        inSize = 0;
        written += done;
        if (ret == MPG123_NEED_MORE || ret == MPG123_DONE)
            break;
        if (ret != MPG123_OK && ret != MPG123_NEW_FORMAT)
            return written > 0 ? int64_t(written) : -1;
        if (written == out.size())
            break;
    }
    return int64_t(written);
}

} // namespace qelvano::audio
