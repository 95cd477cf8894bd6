// What the H.264 decoder library tests share: the generated streams cut into access
// units, every picture the library returns for them (copied out of its planes), and
// ffmpeg's own decode of a stream as the reference.
#pragma once

#include "platform/h264_decoder.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qelvano::platform::test {

// An elementary stream and its access units.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<std::span<const uint8_t>> units;
    uint32_t width = 0, height = 0; // from the sequence parameter set
};
// content/es/<name>, or a path; fails the test (and returns an empty stream) when it
// cannot be read or cut.
Stream LoadStream(const std::string &path);

// Where the NAL unit of the first key (IDR) slice of unit begins (its start code);
// unit.size() when it holds none.
size_t KeySliceOffset(std::span<const uint8_t> unit);

// One picture as the library returned it, its planes packed (Y, then U, then V, each
// line as wide as the picture's plane).
struct Picture {
    uint32_t width = 0, height = 0, kind = 0, errorFlag = 0;
    uint32_t yStride = 0, uvStride = 0;
    const uint8_t *y = nullptr; // where the planes were (valid only while returned)
    const uint8_t *u = nullptr;
    const uint8_t *v = nullptr;
    std::vector<uint8_t> planes;
    uint64_t timestamp = 0;
};
Picture Copy(const H264DecOutput &output);

struct Decoded {
    std::vector<Picture> pictures;
    std::vector<size_t> unitOf; // the unit index each picture was returned for
    size_t failures = 0;        // calls that gave kH264Failure
};
// Feeds each unit, stamped with timestamps[i] (i when there are none), and takes every
// picture the library returns for it (calls without data until one gives no picture).
void DecodeUnits(H264Decoder *decoder, std::span<const std::span<const uint8_t>> units,
                 Decoded &out, std::span<const uint32_t> timestamps = {});
// The end of the stream: every picture the library still holds (kH264End), recorded as
// returned for unit `units`; the number of calls' failures is added to out.
void DrainUnits(H264Decoder *decoder, size_t units, Decoded &out);

// Width and height of the chroma planes of a 4:2:0 picture.
inline uint32_t ChromaSize(uint32_t luma)
{
    return (luma + 1) / 2;
}
inline size_t PackedSize(uint32_t width, uint32_t height)
{
    return size_t{width} * height + 2 * size_t{ChromaSize(width)} * ChromaSize(height);
}

// The frame woven from a top and a bottom field picture, packed as Picture::planes.
std::vector<uint8_t> Weave(const Picture &top, const Picture &bottom);

// ffmpeg's decode of a 4:2:0 stream as raw pictures of one size in the decoder's own
// pixel format (no conversion), read one at a time.
class FfmpegDecode final
{
public:
    FfmpegDecode(const std::string &path, uint32_t width, uint32_t height);
    ~FfmpegDecode();
    FfmpegDecode(const FfmpegDecode &) = delete;
    FfmpegDecode &operator=(const FfmpegDecode &) = delete;

    // The next picture; false at the end of ffmpeg's output.
    bool Next(std::vector<uint8_t> &picture);
    // Every picture, counted; ffmpeg's exit status must be 0.
    size_t Rest();
    bool Succeeded();

private:
    struct Closer {
        void operator()(FILE *pipe) const;
    };
    std::unique_ptr<FILE, Closer> pipe_;
    size_t size_;
    int status_ = -1;
};

// Where two packed pictures first differ ("" when they are equal).
std::string Difference(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected);

// Runs a shell command; its exit status.
int RunCommand(const std::string &command);
// A fresh folder for files a test makes, under the build tree.
std::string ScratchDir(const std::string &name);

// A decoder instance owned by the test.
struct DecoderDeleter {
    void operator()(H264Decoder *decoder) const { Hi264DecDestroy(decoder); }
};
using DecoderPtr = std::unique_ptr<H264Decoder, DecoderDeleter>;
inline DecoderPtr MakeDecoder(uint32_t maxWidthMbs = 0, uint32_t maxHeightMbs = 0)
{
    H264DecAttributes attributes;
    attributes.maxWidthMbs = maxWidthMbs;
    attributes.maxHeightMbs = maxHeightMbs;
    return DecoderPtr(Hi264DecCreate(attributes));
}

} // namespace qelvano::platform::test
