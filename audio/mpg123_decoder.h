// Mpg123Decoder: the one wrapper of a libmpg123 handle, a feed-mode decoder that takes
// one complete MPEG audio frame at a time and writes its PCM into the caller's area.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct mpg123_handle_struct;

namespace qelvano::audio {

class Mpg123Decoder final {
public:
    // A fresh decoder for frames at sampleRate, giving interleaved signed 16-bit PCM in
    // the stream's own channel count, one frame's samples per frame (no gapless trimming,
    // no resampling). Empty when libmpg123 cannot make one. Thread-safe; the library's
    // one-time initialisation runs once per process.
    static std::optional<Mpg123Decoder> Create(int32_t sampleRate);

    // Feeds one complete frame and collects what it decodes into out. Returns the PCM
    // bytes written (at most out.size()); 0 when the library needs more data or wrote
    // nothing; -1 when it reports an error.
    int64_t DecodeFrame(std::span<const uint8_t> frame, std::span<uint8_t> out) noexcept;

private:
    // Frees the handle with all data it still buffers.
    struct HandleDeleter {
        void operator()(mpg123_handle_struct *handle) const noexcept;
    };
    using Handle = std::unique_ptr<mpg123_handle_struct, HandleDeleter>;

    explicit Mpg123Decoder(Handle handle) : handle_(std::move(handle)) {}

    Handle handle_;
};

} // namespace qelvano::audio
