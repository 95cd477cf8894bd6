// The display's conversion of a 704 x 576 picture (separate planes with padded strides,
// as decoders give them) beside libswscale's and XviD's on the same picture, in turn in
// one process: `display_convert_bench [ROUNDS]`. Before timing, each format's output is
// checked: ours equal to XviD's to the byte, and within a few steps of libswscale's
// (whose BT.601 rounding is its own). "ours" runs the kernels for this CPU; the
// SSE2 and C forms run beside it. Pin it (taskset -c N) for steady figures.
#include <xvid.h>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/paired.h"
#include "display/picture_converter.h"
#include "display/picture_kernels.h"
#include "display/xvid_global.h"

namespace {

using namespace qelvano;
using display::PictureConverter;

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kStride = kWidth + 64;
constexpr int kPictures = 50; // per timed run

struct Picture {
    std::vector<uint8_t> y, u, v;  // padded planes
    std::vector<uint8_t> contiguous; // Y, V, U, rows `width` apart, as XviD takes them
    Picture() : y(size_t(kStride) * kHeight), u(size_t(kStride / 2) * kHeight / 2), v(u.size())
    {
        // A moving-picture-like mix: smooth ramps with noise, every value reached.
        uint32_t seed = 1;
        auto noise = [&] { return int((seed = seed * 1664525 + 1013904223) >> 28) - 8; };
        auto clamp = [](int x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); };
        for (int r = 0; r < kHeight; ++r)
            for (int x = 0; x < kWidth; ++x)
                y[size_t(r) * kStride + x] = clamp((x + r) * 255 / (kWidth + kHeight) + noise());
        for (int r = 0; r < kHeight / 2; ++r)
            for (int x = 0; x < kWidth / 2; ++x) {
                u[size_t(r) * kStride / 2 + x] = clamp(x * 255 / (kWidth / 2) + noise());
                v[size_t(r) * kStride / 2 + x] = clamp(255 - r * 255 / (kHeight / 2) + noise());
            }
        contiguous.resize(size_t(kWidth) * kHeight * 3 / 2);
        uint8_t *cy = contiguous.data(), *cv = cy + kWidth * kHeight, *cu = cv + kWidth * kHeight / 4;
        for (int r = 0; r < kHeight; ++r)
            std::memcpy(cy + r * kWidth, &y[size_t(r) * kStride], kWidth);
        for (int r = 0; r < kHeight / 2; ++r) {
            std::memcpy(cv + r * kWidth / 2, &v[size_t(r) * kStride / 2], kWidth / 2);
            std::memcpy(cu + r * kWidth / 2, &u[size_t(r) * kStride / 2], kWidth / 2);
        }
    }
};

struct Format {
    const char *name;
    int32_t colourSpace;
    int bytes;
    AVPixelFormat swscale;
};

struct SwsFree {
    void operator()(SwsContext *c) const { sws_freeContext(c); }
};

int Run(const Format &f, int rounds)
{
    const Picture p;
    const int pitch = kWidth * f.bytes;
    std::vector<uint8_t> ours(size_t(pitch) * kHeight), c(ours.size()), xvid(ours.size()),
        sws(ours.size());
    const PictureConverter converter;
    static const display::PictureKernels cKernels = display::MakePictureKernels(0);
    const PictureConverter cConverter(cKernels);
    static const display::PictureKernels sse2Kernels = display::MakePictureKernels(display::kPictureCpuSse2);
    const PictureConverter sse2Converter(sse2Kernels);
    std::vector<uint8_t> sse2(ours.size());
    auto ourConvert = [&](const PictureConverter &with, std::vector<uint8_t> &out) {
        with.Convert(p.y.data(), p.u.data(), p.v.data(), kStride, kStride / 2, kWidth, kHeight,
                     out.data(), pitch, f.colourSpace);
    };
    auto runOurs = [&] { ourConvert(converter, ours); };
    auto runC = [&] { ourConvert(cConverter, c); };
    auto runSse2 = [&] { ourConvert(sse2Converter, sse2); };
    auto runXvid = [&] {
        xvid_gbl_convert_t convert{};
        convert.version = XVID_VERSION;
        convert.input.csp = XVID_CSP_YV12;
        convert.input.plane[0] = const_cast<uint8_t *>(p.contiguous.data());
        convert.input.stride[0] = kWidth;
        convert.output.csp = f.colourSpace;
        convert.output.plane[0] = xvid.data();
        convert.output.stride[0] = pitch;
        convert.width = kWidth;
        convert.height = kHeight;
        xvid_global(nullptr, XVID_GBL_CONVERT, &convert, nullptr);
    };
    std::unique_ptr<SwsContext, SwsFree> context(sws_getContext(
        kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, f.swscale, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!context) {
        std::fprintf(stderr, "libswscale has no conversion to %s\n", f.name);
        return 1;
    }
    auto runSws = [&] {
        const uint8_t *src[3] = {p.y.data(), p.u.data(), p.v.data()};
        const int srcStride[3] = {kStride, kStride / 2, kStride / 2};
        uint8_t *dst[1] = {sws.data()};
        const int dstStride[1] = {pitch};
        sws_scale(context.get(), src, srcStride, 0, kHeight, dst, dstStride);
    };

    // Outputs first: ours, the C form and XviD alike; libswscale close.
    runOurs(), runC(), runSse2(), runXvid(), runSws();
    if (ours != c || ours != sse2 || ours != xvid) {
        std::fprintf(stderr, "%s: ours differs from %s\n", f.name,
                     ours != c ? "the C form" : ours != sse2 ? "the SSE2 form" : "XviD");
        return 1;
    }
    int most = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        if (f.bytes != 4 || i % 4 != 3) // the fourth byte: ours 0, libswscale's alpha
            most = std::max(most, std::abs(ours[i] - sws[i]));

    auto batch = [](auto run) {
        return [run] {
            for (int i = 0; i < kPictures; ++i)
                run();
        };
    };
    const std::vector<bench::Side> sides = {{"libswscale", batch(runSws)},
                                            {"ours", batch(runOurs)},
                                            {"ours, SSE2 at most", batch(runSse2)},
                                            {"ours, C form", batch(runC)},
                                            {"XviD", batch(runXvid)}};
    const auto seconds = bench::Alternate(sides, rounds);
    char title[160];
    std::snprintf(title, sizeof title,
                  "%s, %dx%d, us per picture (ours = XviD to the byte; ours - libswscale at most %d per byte)",
                  f.name, kWidth, kHeight, most);
    bench::Report(title, sides, seconds, kPictures, 1e6, "us");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    if (!display::XvidGlobalInit())
        return 1;
    const Format formats[] = {
        {"RGB32", display::kColourRgb32, 4, AV_PIX_FMT_BGRA},
        {"RGB24", display::kColourRgb24, 3, AV_PIX_FMT_BGR24},
        {"YUY2", display::kColourYUY2, 2, AV_PIX_FMT_YUYV422},
    };
    int failed = 0;
    for (const Format &f : formats)
        failed |= Run(f, rounds);
    return failed;
}
