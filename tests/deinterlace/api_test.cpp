// Argument checks, results and the handle's life through the exported HI_ functions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>

#include "tests/deinterlace/harness.h"

namespace qelvano::deinterlace::test {
namespace {

const Geometry kSmall{128, 4, 128, 64, 128, 64};

void *const kGarbage = reinterpret_cast<void *>(uintptr_t{0x1234});

TEST(DeinterlaceApi, InitRefusesBrokenGeometry)
{
    EXPECT_EQ(HI_InitDeinterlace(nullptr, Para(kSmall)), -3);

    const hiDEINTERLACE_PARA_S broken[] = {
        {127, 4, 128, 64, 128, 64},   // width below 128
        {128, 3, 128, 64, 128, 64},   // field height below 4
        {128, 4, 127, 64, 128, 64},   // luma source stride below the width
        {128, 4, 128, 63, 128, 64},   // chroma source stride below half the width
        {128, 4, 128, 64, 127, 64},   // luma frame stride
        {128, 4, 128, 64, 128, 63},   // chroma frame stride
        {-128, 4, 128, 64, 128, 64},
        {128, INT_MIN, 128, 64, 128, 64},
    };
    for (const hiDEINTERLACE_PARA_S &p : broken) {
        void *handle = kGarbage;
        EXPECT_EQ(HI_InitDeinterlace(&handle, p), -2) << p.width << " " << p.fieldHeight;
        EXPECT_EQ(handle, nullptr);
    }

    // The minimum of each requirement is accepted, odd widths included.
    for (const hiDEINTERLACE_PARA_S &p :
         {Para(kSmall), hiDEINTERLACE_PARA_S{129, 4, 129, 64, 129, 64}}) {
        void *handle = nullptr;
        ASSERT_EQ(HI_InitDeinterlace(&handle, p), 0);
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(HI_ReleaseDeinterlace(handle), 0);
    }
    EXPECT_EQ(HI_ReleaseDeinterlace(nullptr), -3);
}

// Throws at the n-th buffer; every earlier one must be released (LeakSanitizer).
int allocationsLeft = 0;
std::unique_ptr<uint8_t[]> FailingAllocator(size_t size)
{
    if (allocationsLeft-- == 0)
        throw std::bad_alloc();
    return Deinterlacer::AllocateBuffer(size);
}

TEST(DeinterlaceApi, InitReleasesPartialAllocationsOnFailure)
{
    for (int failAt = 0; failAt < 4; ++failAt) {
        allocationsLeft = failAt;
        std::unique_ptr<Deinterlacer> d;
        EXPECT_EQ(Deinterlacer::Create(Para(kSmall), d, 0, FailingAllocator), -1) << failAt;
        EXPECT_EQ(d, nullptr);
    }
    allocationsLeft = 4;
    std::unique_ptr<Deinterlacer> d;
    EXPECT_EQ(Deinterlacer::Create(Para(kSmall), d, 0, FailingAllocator), 0);
    EXPECT_NE(d, nullptr);
}

// Geometries whose buffers no process could use fail as an allocation does, without the
// memory being asked for (a sanitizer's allocator would end the process on the request).
TEST(DeinterlaceApi, InitReportsMemoryExhaustion)
{
    const hiDEINTERLACE_PARA_S huge[] = {
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, 4, INT_MAX, INT_MAX, INT_MAX, INT_MAX},      // a wide one
        {128, INT_MAX, 128, 64, 128, 64},                      // a tall, narrow one
        {65536, 65536, 65536, 32768, 65536, 32768},
    };
    for (const hiDEINTERLACE_PARA_S &para : huge) {
        void *handle = kGarbage;
        EXPECT_EQ(HI_InitDeinterlace(&handle, para), -1) << para.width << "x" << para.fieldHeight;
        EXPECT_EQ(handle, nullptr);
    }
}

Planes RandomField(const Geometry &g, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto random = [&](int, int) { return static_cast<uint8_t>(rng()); };
    return MakeField(g, random, random);
}

// Refused calls (null pointers, other picture types) report their code and leave the
// history alone: the frames that follow still equal the reference's, which never saw
// them.
TEST(DeinterlaceApi, RefusedCallsChangeNothing)
{
    Harness h(kSmall, Form::kExported);
    Planes frame = MakeFrame(kSmall);
    const hiDEINTERLACE_FRAME_S dst{frame.y.data(), frame.u.data(), frame.v.data()};
    for (uint32_t f = 0; f < 4; ++f) {
        Planes top = RandomField(kSmall, 2 * f), bottom = RandomField(kSmall, 2 * f + 1);
        uint8_t *y = bottom.y.data(), *u = bottom.u.data(), *v = bottom.v.data();
        const auto bottomType = PIC_BOTTOM_FIELD;
        EXPECT_EQ(HI_Deinterlace(nullptr, dst, y, u, v, bottomType), -3);
        EXPECT_EQ(HI_Deinterlace(h.handle(), {nullptr, dst.dstU, dst.dstV}, y, u, v, bottomType), -3);
        EXPECT_EQ(HI_Deinterlace(h.handle(), {dst.dstY, nullptr, dst.dstV}, y, u, v, bottomType), -3);
        EXPECT_EQ(HI_Deinterlace(h.handle(), {dst.dstY, dst.dstU, nullptr}, y, u, v, bottomType), -3);
        EXPECT_EQ(HI_Deinterlace(h.handle(), dst, nullptr, u, v, bottomType), -3);
        EXPECT_EQ(HI_Deinterlace(h.handle(), dst, y, nullptr, v, bottomType), -3);
        EXPECT_EQ(HI_Deinterlace(h.handle(), dst, y, u, nullptr, bottomType), -3);
        for (int type : {0, 3, -1, 255})
            EXPECT_EQ(HI_Deinterlace(h.handle(), dst, y, u, v, static_cast<hiPIC_TYPE_E>(type)), -4);
        // A null pointer is reported before a bad type.
        EXPECT_EQ(HI_Deinterlace(h.handle(), dst, nullptr, u, v, static_cast<hiPIC_TYPE_E>(0)), -3);
        h.FeedFrame(top, bottom);
    }
    EXPECT_TRUE(std::all_of(frame.y.begin(), frame.y.end(), [](uint8_t b) { return b == 0xA5; }));
}

// A top field writes nothing to the frame; it is still taken into the history.
TEST(DeinterlaceApi, TopFieldLeavesFrameUntouched)
{
    Harness h(kSmall, Form::kExported);
    for (uint32_t f = 0; f < 3; ++f) {
        Planes top = RandomField(kSmall, 10 + 2 * f), bottom = RandomField(kSmall, 11 + 2 * f);
        const Planes before = h.frame();
        ASSERT_EQ(h.Feed(top, PIC_TOP_FIELD), 0);
        EXPECT_EQ(h.frame().y, before.y);
        EXPECT_EQ(h.frame().u, before.u);
        EXPECT_EQ(h.frame().v, before.v);
        ASSERT_EQ(h.Feed(bottom, PIC_BOTTOM_FIELD), 0);
        h.ExpectFrameMatches();
    }
}

TEST(DeinterlaceApi, GetVersionWritesItsText)
{
    char text[16];
    std::memset(text, 'x', sizeof text);
    char *out = text;
    EXPECT_EQ(HI_GetVersion(&out), 0);
    EXPECT_EQ(std::memcmp(text, "1.1.0.0", 8), 0);
    EXPECT_EQ(text[8], 'x');
    EXPECT_EQ(HI_GetVersion(nullptr), -3);
    char *none = nullptr;
    EXPECT_EQ(HI_GetVersion(&none), -3);
}

} // namespace
} // namespace qelvano::deinterlace::test
