// Feeds the same fields to the library and to the reference and keeps both frames.
#ifndef QELVANO_TESTS_DEINTERLACE_HARNESS_H
#define QELVANO_TESTS_DEINTERLACE_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "deinterlace/deinterlacer.h"
#include "qelvano/hi_deinterlace.h"
#include "tests/deinterlace/reference.h"

namespace qelvano::deinterlace::test {

// Planes of one field (fieldHeight luma lines, fieldHeight / 2 chroma lines) or of one
// frame (2 * fieldHeight and fieldHeight lines).
struct Planes {
    std::vector<uint8_t> y, u, v;
};

inline hiDEINTERLACE_PARA_S Para(const Geometry &g)
{
    return {g.width, g.fieldHeight, g.srcYStride, g.srcUVStride, g.dstYStride, g.dstUVStride};
}

using PixelFn = std::function<uint8_t(int row, int x)>;

// A field whose planes end right after the last line's picture bytes, so that a read
// past them is caught under AddressSanitizer. Stride padding holds 0xEE.
inline Planes MakeField(const Geometry &g, const PixelFn &luma, const PixelFn &chroma)
{
    const int n = g.fieldHeight, w = g.width;
    Planes f;
    f.y.assign(static_cast<size_t>(n - 1) * g.srcYStride + w, 0xEE);
    for (int k = 0; k < n; ++k)
        for (int x = 0; x < w; ++x)
            f.y[k * g.srcYStride + x] = luma(k, x);
    f.u.assign(static_cast<size_t>(n / 2 - 1) * g.srcUVStride + w / 2, 0xEE);
    f.v = f.u;
    for (int r = 0; r < n / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
            f.u[r * g.srcUVStride + x] = chroma(r, x);
            f.v[r * g.srcUVStride + x] = static_cast<uint8_t>(255 - chroma(r, x));
        }
    return f;
}

inline Planes MakeFrame(const Geometry &g)
{
    // Whole lines including the stride padding, filled with a sentinel that must stay.
    Planes f;
    f.y.assign(static_cast<size_t>(2 * g.fieldHeight) * g.dstYStride, 0xA5);
    f.u.assign(static_cast<size_t>(g.fieldHeight) * g.dstUVStride, 0xA5);
    f.v = f.u;
    return f;
}

// Which form of the library a harness drives.
enum class Form {
    kExported,  // the HI_ functions, with the kernel the CPU allows
    kPlainC,    // a handle made with the C kernel only
};

inline std::string FormName(Form form)
{
    return form == Form::kExported ? "Exported" : "PlainC";
}

class Harness {
public:
    Harness(const Geometry &g, Form form)
        : g_(g), form_(form), reference_(g), frame_(MakeFrame(g)), expected_(MakeFrame(g))
    {
        if (form == Form::kExported) {
            EXPECT_EQ(HI_InitDeinterlace(&handle_, Para(g)), 0);
        } else {
            EXPECT_EQ(Deinterlacer::Create(Para(g), plain_, 0), kOk);
        }
    }
    ~Harness()
    {
        if (handle_)
            HI_ReleaseDeinterlace(handle_);
    }
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    // One field into both; returns the library's result.
    int Feed(Planes &field, int type)
    {
        reference_.Process(expected_.y.data(), expected_.u.data(), expected_.v.data(),
                           field.y.data(), field.u.data(), field.v.data(), type);
        const hiDEINTERLACE_FRAME_S frame{frame_.y.data(), frame_.u.data(), frame_.v.data()};
        if (form_ == Form::kExported)
            return HI_Deinterlace(handle_, frame, field.y.data(), field.u.data(), field.v.data(),
                                  static_cast<hiPIC_TYPE_E>(type));
        plain_->Process(frame, field.y.data(), field.u.data(), field.v.data(), type);
        return kOk;
    }

    // A top and a bottom field; the frames must then agree bit for bit.
    void FeedFrame(Planes &top, Planes &bottom)
    {
        ASSERT_EQ(Feed(top, PIC_TOP_FIELD), 0);
        ASSERT_EQ(Feed(bottom, PIC_BOTTOM_FIELD), 0);
        ++frames_;
        ExpectFrameMatches();
    }

    void ExpectFrameMatches() const
    {
        ExpectPlaneMatches("Y", frame_.y, expected_.y, g_.dstYStride);
        ExpectPlaneMatches("U", frame_.u, expected_.u, g_.dstUVStride);
        ExpectPlaneMatches("V", frame_.v, expected_.v, g_.dstUVStride);
    }

    const Planes &frame() const { return frame_; }
    uint8_t Y(int row, int x) const { return frame_.y[row * g_.dstYStride + x]; }
    void *handle() const { return handle_; }

private:
    void ExpectPlaneMatches(const char *name, const std::vector<uint8_t> &got,
                            const std::vector<uint8_t> &want, int stride) const
    {
        if (got == want)
            return;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i]) {
                ADD_FAILURE() << name << " differs after frame " << frames_ << " at row "
                              << i / stride << " column " << i % stride << ": "
                              << int(got[i]) << " instead of " << int(want[i]);
                return;
            }
    }

    Geometry g_;
    Form form_;
    ReferenceDeinterlacer reference_;
    Planes frame_, expected_;
    void *handle_ = nullptr;
    std::unique_ptr<Deinterlacer> plain_;
    int frames_ = 0;
};

} // namespace qelvano::deinterlace::test

#endif
