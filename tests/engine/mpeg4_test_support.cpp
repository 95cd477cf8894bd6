/*
 * Turns stream files into guarded per-picture payloads, runs them through the decoder and measures
 * the result against reference pictures. LoadStream cuts a file into Payload copies, DecodePicture
 * feeds one of them to the decoder and passes each result through ExpectSaneResult, and
 * CopyPicture then takes the visible planes out for Psnr to compare with a picture from
 * LoadReference. Problems are reported as test failures on the spot, while the functions that
 * return values still return, so callers may go on with empty or partial data.
 */
#include "tests/engine/mpeg4_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "tools/elementary/elementary.h"

namespace qelvano::engine::test {

namespace {

Bytes ReadBytes(const std::string &path)
{
    // Opening at the end makes tellg give the file size. A file that cannot be opened gives an
    // empty result, which the callers report.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    Bytes bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// Rounds up so that an odd last column or row keeps its chroma sample: 150 gives 75, 151 gives 76.
int Chroma(int size) { return (size + 1) / 2; }

// Drops the bytes between the visible width and the stride, so the copy is tightly packed and can
// be compared index by index.
Bytes CopyPlane(const uint8_t *plane, int stride, int width, int height)
{
    Bytes out(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row)
        std::memcpy(out.data() + size_t(row) * size_t(width), plane + ptrdiff_t(row) * stride,
                    size_t(width));
    return out;
}

// The bytes a plane's visible part spans, from its first to its last visible byte.
struct Span {
    uintptr_t begin, end;
};

// The last row counts only its visible width: 176x144 with a stride of 240 spans 240 * 143 + 176 =
// 34496 bytes. The height must be at least 1. Addresses are held as integers because the planes
// may lie in separate allocations, whose pointers have no defined order.
Span PlaneSpan(const uint8_t *plane, int stride, int width, int height)
{
    const auto begin = reinterpret_cast<uintptr_t>(plane);
    return {begin, begin + uintptr_t(stride) * uintptr_t(height - 1) + uintptr_t(width)};
}

// Both ends are half-open, so planes that merely touch do not overlap.
bool Overlap(Span a, Span b) { return a.begin < b.end && b.begin < a.end; }

} // namespace

// With 4096-byte pages, 100 bytes of data use 4 + 100 + 8 = 112, so one page is readable, a second
// follows as the guard, and the copy starts at 4096 - 8 - 100 = 3988. Counting kLead matters when
// data and padding fill whole pages: 4088 + 8 would otherwise start the copy at the very first
// mapped byte, with nothing readable before it.
Payload::Payload(std::span<const uint8_t> data) : size_(data.size())
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t used = kLead + data.size() + kPadding;
    const size_t readable = (used + page - 1) / page * page;
    mapSize_ = readable + page;
    map_ = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) {
        map_ = nullptr;
        ADD_FAILURE() << "cannot map " << mapSize_ << " bytes";
        return;
    }
    auto *base = static_cast<uint8_t *>(map_);
    mprotect(base + readable, page, PROT_NONE);
    // The mapping is zero-filled: the padding after the copy is zero.
    uint8_t *at = base + readable - kPadding - data.size();
    std::copy(data.begin(), data.end(), at);
    data_ = at;
}

Payload::~Payload()
{
    // Null after a failed mapping or a move.
    if (map_)
        munmap(map_, mapSize_);
}

// Emptying the source leaves one owner to unmap. The mapping itself stays put, so spans from
// Data() remain valid when a vector of payloads grows.
Payload::Payload(Payload &&other) noexcept
    : map_(std::exchange(other.map_, nullptr)), mapSize_(std::exchange(other.mapSize_, 0)),
      data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

Stream LoadStream(const std::string &name)
{
    Stream s;
    s.name = name;
    s.bytes = ReadBytes("content/es/" + name + ".m4v");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_FALSE(s.bytes.empty()) << "content/es/" << name << ".m4v";
    const elementary::VideoStream split = elementary::SplitMpeg4Video(s.bytes);
    EXPECT_TRUE(split.error.empty()) << split.error;
    s.width = split.size.width;
    s.height = split.size.height;
    for (const elementary::Unit &u : split.pictures) {
        s.pictures.emplace_back(std::span(s.bytes).subspan(u.offset, u.size));
        s.keys.push_back(u.key);
    }
    return s;
}

Decoded DecodePicture(XvidDecoder &decoder, std::span<const uint8_t> payload)
{
    Decoded d;
    d.result = decoder.Decode(payload);
    ExpectSaneResult(d.result, payload.size());
    if (d.result.consumed < 0) {
        d.rejected = true;
        return d;
    }
    if (d.result.type == -1) {
        // The second call overwrites the result, so the layer size is saved first. The rest starts
        // where the header ended; consumed is not negative here, as that case has already
        // returned.
        d.layerHeader = true;
        d.layerWidth = d.result.layerWidth;
        d.layerHeight = d.result.layerHeight;
        const std::span<const uint8_t> rest = payload.subspan(size_t(d.result.consumed));
        d.result = decoder.Decode(rest);
        ExpectSaneResult(d.result, rest.size());
        if (d.result.consumed < 0) {
            d.rejected = true;
            return d;
        }
    }
    // Type 0, or a second layer header, leaves no picture.
    d.hasPicture = d.result.type > 0;
    return d;
}

void ExpectSaneResult(const XvidDecodeResult &r, size_t inputSize)
{
    // A negative count, meaning rejection, passes here; DecodePicture handles it.
    EXPECT_LE(r.consumed, int64_t(inputSize));
    EXPECT_GE(r.type, -1);
    if (r.type == -1) {
        EXPECT_GT(r.layerWidth, 0);
        EXPECT_GT(r.layerHeight, 0);
    }
    if (r.type <= 0) {
        EXPECT_EQ(r.y, nullptr);
        return;
    }
    // The assertions come before the span arithmetic, which needs real planes and a height above
    // 0.
    ASSERT_NE(r.y, nullptr);
    ASSERT_NE(r.u, nullptr);
    ASSERT_NE(r.v, nullptr);
    ASSERT_GT(r.layerWidth, 0);
    ASSERT_GT(r.layerHeight, 0);
    EXPECT_GE(r.yStride, r.layerWidth);
    EXPECT_EQ(r.yStride % 2, 0);
    const int w = r.layerWidth, h = r.layerHeight, c = r.yStride / 2;
    const Span y = PlaneSpan(r.y, r.yStride, w, h);
    const Span u = PlaneSpan(r.u, c, Chroma(w), Chroma(h));
    const Span v = PlaneSpan(r.v, c, Chroma(w), Chroma(h));
    EXPECT_FALSE(Overlap(y, u) || Overlap(y, v) || Overlap(u, v))
        << "planes overlap: Y " << std::hex << y.begin << "-" << y.end << ", U " << u.begin
        << "-" << u.end << ", V " << v.begin << "-" << v.end;
}

// The result must hold a picture, as the planes are read without a null check.
Picture CopyPicture(const XvidDecodeResult &r)
{
    Picture p;
    p.width = r.layerWidth;
    p.height = r.layerHeight;
    p.y = CopyPlane(r.y, r.yStride, p.width, p.height);
    p.u = CopyPlane(r.u, r.yStride / 2, Chroma(p.width), Chroma(p.height));
    p.v = CopyPlane(r.v, r.yStride / 2, Chroma(p.width), Chroma(p.height));
    return p;
}

std::vector<Picture> LoadReference(const std::string &name, int width, int height)
{
    const std::string path = "content/engine/" + name + ".yuv";
    const Bytes raw = ReadBytes(path);
    const size_t luma = size_t(width) * size_t(height);
    const size_t chroma = size_t(Chroma(width)) * size_t(Chroma(height));
    // The planes follow each other unpadded as Y, U, V: 202x150 takes 30300 + 2 * 7575 = 45450
    // bytes. Both sides must be above 0, since the file size is divided by this.
    const size_t frame = luma + 2 * chroma;
    EXPECT_FALSE(raw.empty()) << path;
    EXPECT_EQ(raw.size() % frame, 0u) << path;
    std::vector<Picture> pictures;
    for (size_t at = 0; at + frame <= raw.size(); at += frame) {
        Picture p;
        p.width = width;
        p.height = height;
        p.y.assign(raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + luma));
        p.u.assign(raw.begin() + ptrdiff_t(at + luma), raw.begin() + ptrdiff_t(at + luma + chroma));
        p.v.assign(raw.begin() + ptrdiff_t(at + luma + chroma), raw.begin() + ptrdiff_t(at + frame));
        pictures.push_back(std::move(p));
    }
    return pictures;
}

double Psnr(const Picture &a, const Picture &b)
{
    // A size mismatch scores 0 dB, which fails any positive threshold.
    if (a.width != b.width || a.height != b.height)
        return 0;
    double squared = 0;
    size_t count = 0;
    for (const auto &[p, q] : {std::pair(&a.y, &b.y), std::pair(&a.u, &b.u), std::pair(&a.v, &b.v)}) {
        for (size_t i = 0; i < p->size(); ++i) {
            const double d = double((*p)[i]) - double((*q)[i]);
            squared += d * d;
        }
        count += p->size();
    }
    if (squared == 0)
        return std::numeric_limits<double>::infinity();
    // The error is pooled over all samples, so luma weighs more than chroma. If every sample is
    // off by 1, the mean square is 1 and the result about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * double(count) / squared);
}

} // namespace qelvano::engine::test
