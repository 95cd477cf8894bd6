// Test support for the XviD decoder: the MPEG-4 test streams cut into pictures, the
// decode of one picture as the video decoder worker does it, checks of the planes XviD
// hands out, and ffmpeg's decode of the same streams as the reference.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/xvid_decoder.h"

namespace qelvano::engine::test {

using Bytes = std::vector<uint8_t>;

// The minimum of zero bytes a frame node carries after its payload, and bytes before it
// (a frame node holds its headers there).
constexpr size_t kPadding = 8;
constexpr size_t kLead = 4;

// A payload copied so that its padding ends at an inaccessible page: a read XviD makes
// past the padding faults (XviD itself is not built with the address sanitizer).
class Payload final {
public:
    explicit Payload(std::span<const uint8_t> data);
    ~Payload();
    Payload(Payload &&other) noexcept;
    Payload &operator=(Payload &&) = delete;
    Payload(const Payload &) = delete;
    std::span<const uint8_t> Data() const { return {data_, size_}; }

private:
    void *map_ = nullptr;
    size_t mapSize_ = 0;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

struct Stream {
    std::string name;
    int width = 0, height = 0;
    Bytes bytes;
    std::vector<Payload> pictures; // one per picture, as the recordings carry them
    std::vector<bool> keys;
};

// content/es/NAME.m4v, split into pictures; the test fails when it cannot be read.
Stream LoadStream(const std::string &name);

// A decoded picture, copied out of XviD's planes (visible part only), 4:2:0.
struct Picture {
    int width = 0, height = 0;
    Bytes y, u, v;
};

// What one picture's decode gave: the calls the worker makes (a layer header first
// decoded on its own, then the rest), the layer size seen, and the picture if any.
struct Decoded {
    bool rejected = false;    // a negative result from either call
    bool layerHeader = false; // the first call read a video object layer header
    int layerWidth = 0, layerHeight = 0;
    bool hasPicture = false;
    XvidDecodeResult result; // of the last call
};

// Decodes one payload as the video decoder worker does.
Decoded DecodePicture(XvidDecoder &decoder, std::span<const uint8_t> payload);

// Checks what a decode call says about its input and planes: consumed within the data,
// and for a picture: three planes, the Y stride even and at least the layer width, the
// chroma stride half of it, the visible parts of the planes disjoint and readable. The
// layer size must be known (above 0).
void ExpectSaneResult(const XvidDecodeResult &result, size_t inputSize);

Picture CopyPicture(const XvidDecodeResult &result);

// ffmpeg's pictures of a stream (content/engine/NAME.yuv).
std::vector<Picture> LoadReference(const std::string &name, int width, int height);

// PSNR of a picture over all three planes, in dB (infinity when equal).
double Psnr(const Picture &a, const Picture &b);

} // namespace qelvano::engine::test
