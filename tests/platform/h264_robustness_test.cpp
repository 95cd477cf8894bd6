// The H.264 decoder library on bad input and bad calls: the error flag on damaged data,
// garbage, truncated and bit-flipped frames, pictures beyond the size limits, arguments
// out of contract, and instances used in parallel.
#include "tests/platform/h264_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qelvano::platform::test {
namespace {

using Units = std::vector<std::span<const uint8_t>>;

// ffmpeg's decode of a clean stream, every picture.
std::vector<std::vector<uint8_t>> Reference(const std::string &name, uint32_t width,
                                            uint32_t height)
{
    FfmpegDecode decode("content/es/" + name, width, height);
    std::vector<std::vector<uint8_t>> pictures(1);
    while (decode.Next(pictures.back()))
        pictures.emplace_back();
    pictures.pop_back();
    EXPECT_TRUE(decode.Succeeded());
    return pictures;
}

// The record of a returned picture describes planes that are there: sizes and strides
// fit, and Copy (which made p) read every byte the record describes, which the
// sanitizer build checks.
void ExpectSane(const Picture &p)
{
    EXPECT_GT(p.width, 0u);
    EXPECT_GT(p.height, 0u);
    EXPECT_LE(p.width, 1920u);
    EXPECT_GE(p.yStride, p.width);
    EXPECT_GE(p.uvStride, ChromaSize(p.width));
    EXPECT_LE(p.kind, kH264BottomField);
}

// Damage that libavcodec finds (a slice that ends before its last macroblock) sets the
// error flag on its picture; clean data never does, and the next key frame brings back
// exactly ffmpeg's pictures of the clean stream. (Damage that still parses, such as
// bytes overwritten inside a CABAC slice, can go unnoticed: the flag is libavcodec's
// own report.)
TEST(ErrorFlag, SetOnDamagedPicturesAndClearFromTheNextKeyFrame)
{
    const Stream stream = LoadStream("h264_4s.h264");
    const auto reference = Reference("h264_4s.h264", 320, 240);
    ASSERT_EQ(reference.size(), 100u);

    struct Damage {
        const char *name;
        std::vector<uint8_t> (*apply)(std::span<const uint8_t> unit);
    };
    const Damage damages[] = {
        {"second half cut off",
         [](std::span<const uint8_t> u) {
             return std::vector<uint8_t>(u.begin(), u.begin() + u.size() / 2);
         }},
        // Zeros end the slice's NAL unit there, and the rest is no NAL unit.
        {"64 bytes zeroed mid-slice",
         [](std::span<const uint8_t> u) {
             std::vector<uint8_t> v(u.begin(), u.end());
             std::fill(v.begin() + v.size() / 3, v.begin() + v.size() / 3 + 64, uint8_t{0});
             return v;
         }},
    };
    for (const Damage &damage : damages) {
        for (size_t damaged : {size_t{0}, size_t{7}}) { // a key frame, a P frame
            SCOPED_TRACE(std::string(damage.name) + ", frame " + std::to_string(damaged));
            auto decoder = MakeDecoder();
            ASSERT_NE(decoder, nullptr);
            const std::vector<uint8_t> bad = damage.apply(stream.units[damaged]);
            Units units = stream.units;
            units[damaged] = bad;
            Decoded decoded;
            DecodeUnits(decoder.get(), units, decoded);
            ASSERT_EQ(decoded.pictures.size(), 100u);
            for (size_t i = 0; i < decoded.pictures.size(); ++i) {
                SCOPED_TRACE(i);
                const Picture &p = decoded.pictures[i];
                ExpectSane(p);
                if (i < damaged) {
                    EXPECT_EQ(p.errorFlag, 0u);
                } else if (i == damaged) {
                    EXPECT_NE(p.errorFlag, 0u);
                } else if (i >= 25) {
                    EXPECT_EQ(p.errorFlag, 0u);
                    EXPECT_EQ(Difference(p.planes, reference[i]), "");
                }
            }
        }
    }
}

// Bytes that are no H.264 at all give neither a picture nor a crash, on a fresh instance
// and between frames of a stream; the stream's next key frame decodes exactly.
TEST(Garbage, GivesNoPictureAndTheNextKeyFrameDecodes)
{
    const Stream stream = LoadStream("h264_4s.h264");
    const auto reference = Reference("h264_4s.h264", 320, 240);
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> garbage;
    for (size_t length : {1, 2, 3, 4, 5, 16, 100, 4096, 65536}) {
        std::vector<uint8_t> bytes(length);
        for (auto &b : bytes)
            b = static_cast<uint8_t>(random());
        garbage.push_back(bytes);
    }
    // Start codes and NAL headers of every type, each with random bytes after it.
    for (int type = 0; type < 32; ++type) {
        std::vector<uint8_t> bytes = {0, 0, 0, 1, static_cast<uint8_t>(0x60 | type)};
        for (int i = 0; i < 200; ++i)
            bytes.push_back(static_cast<uint8_t>(random()));
        garbage.push_back(bytes);
    }
    garbage.push_back(std::vector<uint8_t>(1000, 0x00));
    garbage.push_back({0, 0, 1, 0, 0, 1, 0, 0, 1});

    auto decoder = MakeDecoder();
    ASSERT_NE(decoder, nullptr);
    Decoded decoded;
    DecodeUnits(decoder.get(), Units(garbage.begin(), garbage.end()), decoded);
    EXPECT_TRUE(decoded.pictures.empty());

    // The stream with garbage after frames 3 and 40 (two P frames): decoding resumes,
    // and from the key frame after each run of garbage the pictures are exact.
    Units units;
    for (size_t i = 0; i < stream.units.size(); ++i) {
        units.push_back(stream.units[i]);
        if (i == 3 || i == 40)
            units.insert(units.end(), garbage.begin(), garbage.end());
    }
    Decoded mixed;
    DecodeUnits(decoder.get(), units, mixed);
    std::vector<const Picture *> fromKey;
    for (size_t i = 0; i < mixed.pictures.size(); ++i) {
        ExpectSane(mixed.pictures[i]);
        if (units[mixed.unitOf[i]].data() >= stream.units[50].data())
            fromKey.push_back(&mixed.pictures[i]);
    }
    ASSERT_EQ(fromKey.size(), 50u);
    for (size_t i = 0; i < fromKey.size(); ++i)
        EXPECT_EQ(Difference(fromKey[i]->planes, reference[50 + i]), "") << "picture " << 50 + i;
}

// Damage is reported through the error flag only: the decoder writes nothing to the
// host's standard error (the process-wide log level is left as it is).
TEST(Garbage, WritesNoLog)
{
    const Stream stream = LoadStream("h264_4s.h264");
    auto decoder = MakeDecoder();
    ASSERT_NE(decoder, nullptr);
    Units units(stream.units.begin(), stream.units.begin() + 5);
    std::vector<uint8_t> damaged(stream.units[5].begin(), stream.units[5].end());
    for (size_t i = damaged.size() / 2; i < damaged.size(); ++i)
        damaged[i] = 0;
    units.push_back(damaged);
    ::testing::internal::CaptureStderr();
    Decoded decoded;
    DecodeUnits(decoder.get(), units, decoded);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "");
    EXPECT_EQ(decoded.pictures.size(), 6u);
    EXPECT_TRUE(decoded.pictures.back().errorFlag);
}

// The first frame (parameter sets, SEI, key slice) cut at every length on fresh
// instances: a cut in the headers gives no picture; a cut in the slice gives none, or a
// picture that is flagged damaged, or the clean picture when nothing needed was lost.
TEST(Truncated, FirstFrameCutAnywhere)
{
    const Stream stream = LoadStream("h264_4s.h264");
    const auto reference = Reference("h264_4s.h264", 320, 240);
    const auto first = stream.units[0];
    const size_t slice = KeySliceOffset(first);
    ASSERT_LT(slice + 4, first.size());
    size_t pictures = 0;
    for (size_t length = 1; length < first.size(); length += length < 800 ? 7 : 331) {
        SCOPED_TRACE(length);
        auto decoder = MakeDecoder();
        ASSERT_NE(decoder, nullptr);
        Decoded decoded;
        const Units cut = {first.first(length)};
        DecodeUnits(decoder.get(), cut, decoded);
        ASSERT_LE(decoded.pictures.size(), length <= slice + 4 ? 0u : 1u);
        if (decoded.pictures.empty())
            continue;
        ++pictures;
        const Picture &p = decoded.pictures[0];
        ExpectSane(p);
        if (p.errorFlag == 0) {
            EXPECT_EQ(Difference(p.planes, reference[0]), "");
        }
    }
    EXPECT_GT(pictures, 0u); // cuts late in the slice do give a (flagged) picture
}

// Random bit flips in every frame of a progressive and of an interlaced stream: never a
// crash, and every picture returned describes planes that are there.
TEST(BitFlips, EveryFrameDamagedStillGivesOnlySanePictures)
{
    for (const char *name : {"h264_4s.h264", "h264_interlaced_720x576_3s.h264"}) {
        const Stream stream = LoadStream(name);
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            std::vector<std::vector<uint8_t>> damaged;
            for (const auto &unit : stream.units) {
                std::vector<uint8_t> bytes(unit.begin(), unit.end());
                for (int flips = 0; flips < 1 + static_cast<int>(random() % 8); ++flips)
                    bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
                damaged.push_back(std::move(bytes));
            }
            auto decoder = MakeDecoder(45, 36);
            ASSERT_NE(decoder, nullptr);
            Decoded decoded;
            DecodeUnits(decoder.get(), Units(damaged.begin(), damaged.end()), decoded);
            for (const Picture &p : decoded.pictures)
                ExpectSane(p);
        }
    }
}

// Pictures larger than the attribute record's macroblock limits are refused: every
// frame gives a failure and no picture. The coded size counts (1080 lines are 68
// macroblock rows).
struct LimitCase {
    const char *stream;
    uint32_t maxWidthMbs, maxHeightMbs;
    bool accepted;
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.stream << " limits " << c.maxWidthMbs << "x" << c.maxHeightMbs;
}

class Limits : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(Limits, BoundThePictureSize)
{
    const LimitCase &c = GetParam();
    const Stream stream = LoadStream(c.stream);
    auto decoder = MakeDecoder(c.maxWidthMbs, c.maxHeightMbs);
    ASSERT_NE(decoder, nullptr);
    Decoded decoded;
    DecodeUnits(decoder.get(), stream.units, decoded);
    if (c.accepted) {
        EXPECT_EQ(decoded.failures, 0u);
        EXPECT_GE(decoded.pictures.size(), stream.units.size());
    } else {
        EXPECT_TRUE(decoded.pictures.empty());
        EXPECT_EQ(decoded.failures, stream.units.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Limits,
    ::testing::Values(
        LimitCase{"h264_4s.h264", 19, 15, false}, LimitCase{"h264_4s.h264", 20, 14, false},
        LimitCase{"h264_4s.h264", 20, 0, true}, LimitCase{"h264_4s.h264", 0, 15, true},
        LimitCase{"h264_interlaced_720x576_3s.h264", 44, 36, false},
        LimitCase{"h264_interlaced_720x576_3s.h264", 45, 35, false},
        LimitCase{"h264_720p_4s.h264", 80, 50, true}, // the limits of a 1280-wide stream
        LimitCase{"h264_1080p_2s.h264", 80, 50, false},
        LimitCase{"h264_1080p_2s.h264", 120, 67, false},
        LimitCase{"h264_1080p_2s.h264", 120, 68, true}),
    [](const ::testing::TestParamInfo<LimitCase> &param) {
        const std::string stream = param.param.stream;
        return stream.substr(0, stream.find('.')) + "_" + std::to_string(param.param.maxWidthMbs) +
               "x" + std::to_string(param.param.maxHeightMbs);
    });

// A stream that grows beyond the limits mid-way is refused from there, and decodes again
// exactly once it is back within them.
TEST(LimitsMidStream, RefusedWhileTooLargeAndExactAfter)
{
    const Stream small = LoadStream("h264_4s.h264"), large = LoadStream("h264_1080p_2s.h264");
    const auto reference = Reference("h264_4s.h264", 320, 240);
    auto decoder = MakeDecoder(45, 36);
    ASSERT_NE(decoder, nullptr);
    Decoded before, during, after;
    DecodeUnits(decoder.get(), small.units, before);
    DecodeUnits(decoder.get(), large.units, during);
    DecodeUnits(decoder.get(), small.units, after);
    EXPECT_EQ(before.pictures.size(), 100u);
    EXPECT_TRUE(during.pictures.empty());
    EXPECT_EQ(during.failures, large.units.size());
    ASSERT_EQ(after.pictures.size(), 100u);
    for (size_t i = 0; i < after.pictures.size(); ++i)
        EXPECT_EQ(Difference(after.pictures[i].planes, reference[i]), "") << "picture " << i;
}

TEST(Calls, OutOfContractArgumentsFailAndLeaveTheInstanceWorking)
{
    const Stream stream = LoadStream("h264_4s.h264");
    auto decoder = MakeDecoder();
    ASSERT_NE(decoder, nullptr);
    H264DecOutput output;
    const auto unit = stream.units[0];
    EXPECT_EQ(
        Hi264DecFrame(nullptr, unit.data(), static_cast<uint32_t>(unit.size()), 0, &output, 0),
        kH264Failure);
    EXPECT_EQ(Hi264DecFrame(decoder.get(), unit.data(), static_cast<uint32_t>(unit.size()), 0,
                            nullptr, 0),
              kH264Failure);
    EXPECT_EQ(Hi264DecFrame(decoder.get(), nullptr, 100, 0, &output, 0), kH264Failure);
    // A length no packet can hold is refused before a byte is read.
    EXPECT_EQ(Hi264DecFrame(decoder.get(), unit.data(), 0xFFFFFFFFu, 0, &output, 0), kH264Failure);
    EXPECT_EQ(Hi264DecFrame(decoder.get(), nullptr, 0, 0, &output, 0), kH264NoPicture);
    EXPECT_EQ(Hi264DecFrame(decoder.get(), unit.data(), 0, 0, &output, 0),
              kH264NoPicture); // length 0: no data
    EXPECT_EQ(output.y, nullptr);
    Hi264DecDestroy(nullptr);

    Decoded decoded;
    DecodeUnits(decoder.get(), stream.units, decoded);
    EXPECT_EQ(decoded.pictures.size(), 100u);
    EXPECT_EQ(decoded.failures, 0u);
}

// A caller that stops after a frame's first picture (a damaged top field, say) loses
// nothing of the next frame: new data drops what was not taken.
TEST(Calls, PicturesNotTakenAreDroppedByTheNextFrame)
{
    const std::string name = "h264_interlaced_720x576_3s.h264";
    const Stream stream = LoadStream(name);
    auto decoder = MakeDecoder();
    ASSERT_NE(decoder, nullptr);
    Decoded all;
    DecodeUnits(decoder.get(), stream.units, all);
    ASSERT_EQ(all.pictures.size(), 150u);

    auto again = MakeDecoder();
    ASSERT_NE(again, nullptr);
    for (size_t f = 0; f < stream.units.size(); ++f) {
        H264DecOutput output;
        ASSERT_EQ(Hi264DecFrame(again.get(), stream.units[f].data(),
                                static_cast<uint32_t>(stream.units[f].size()), 0, &output, 0),
                  kH264Picture);
        EXPECT_EQ(output.pictureKind, kH264TopField);
        EXPECT_EQ(Difference(Copy(output).planes, all.pictures[2 * f].planes), "") << "frame " << f;
    }
}

// The last picture returned stays readable and unchanged through the calls that return
// none: the call that ends a frame, garbage, and a frame of a new size that the limits
// refuse (the decoder lets all its old pictures go then; under the sanitizer a plane
// freed with them would be caught here).
TEST(Calls, LastPictureStaysReadableUntilAnotherIsReturned)
{
    const Stream small = LoadStream("h264_4s.h264"), large = LoadStream("h264_1080p_2s.h264");
    auto decoder = MakeDecoder(20, 15);
    ASSERT_NE(decoder, nullptr);
    Decoded decoded;
    DecodeUnits(decoder.get(), Units(small.units.begin(), small.units.begin() + 10), decoded);
    ASSERT_EQ(decoded.pictures.size(), 10u);
    const Picture &last = decoded.pictures.back();
    H264DecOutput held;
    held.y = last.y, held.u = last.u, held.v = last.v;
    held.width = last.width, held.height = last.height;
    held.yStride = last.yStride, held.uvStride = last.uvStride;

    H264DecOutput output;
    const std::vector<uint8_t> garbage(5000, 0x47);
    EXPECT_EQ(Hi264DecFrame(decoder.get(), nullptr, 0, 0, &output, 0), kH264NoPicture);
    EXPECT_EQ(Difference(Copy(held).planes, last.planes), "");
    EXPECT_NE(Hi264DecFrame(decoder.get(), garbage.data(), 5000, 0, &output, 0), kH264Picture);
    EXPECT_EQ(Difference(Copy(held).planes, last.planes), "");
    for (size_t i = 0; i < 3; ++i) {
        const auto unit = large.units[i];
        EXPECT_EQ(Hi264DecFrame(decoder.get(), unit.data(), static_cast<uint32_t>(unit.size()), 0,
                                &output, 0),
                  kH264Failure);
        EXPECT_EQ(Difference(Copy(held).planes, last.planes), "");
    }
}

// Instances decoding at the same time in several threads are independent: each gives
// exactly what one instance alone gives. Creation and destruction are serialised, as
// the caller does.
TEST(Instances, DecodeInParallelThreadsIndependently)
{
    const char *names[] = {"h264_4s.h264", "h264_interlaced_720x576_3s.h264", "h264_12s_aud.h264",
                           "h264_4s.h264"};
    std::vector<Stream> streams;
    std::vector<std::vector<std::vector<uint8_t>>> alone;
    for (const char *name : names) {
        streams.push_back(LoadStream(name));
        auto decoder = MakeDecoder();
        Decoded decoded;
        DecodeUnits(decoder.get(), streams.back().units, decoded);
        alone.emplace_back();
        for (auto &p : decoded.pictures)
            alone.back().push_back(std::move(p.planes));
    }

    std::mutex lifecycle;
    std::vector<std::vector<std::vector<uint8_t>>> together(std::size(names));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(names); ++t)
        threads.emplace_back([&, t] {
            DecoderPtr decoder;
            {
                std::lock_guard lock(lifecycle);
                decoder = MakeDecoder(45, 36);
            }
            if (!decoder)
                return;
            // Frame by frame, so that the threads interleave their calls.
            for (const auto &unit : streams[t].units) {
                Decoded decoded;
                DecodeUnits(decoder.get(), Units{unit}, decoded);
                for (auto &p : decoded.pictures)
                    together[t].push_back(std::move(p.planes));
            }
            std::lock_guard lock(lifecycle);
            decoder.reset();
        });
    for (auto &thread : threads)
        thread.join();
    for (size_t t = 0; t < std::size(names); ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(together[t].size(), alone[t].size());
        EXPECT_GT(together[t].size(), 0u);
        for (size_t i = 0; i < together[t].size(); ++i)
            ASSERT_EQ(Difference(together[t][i], alone[t][i]), "") << "picture " << i;
    }
}

} // namespace
} // namespace qelvano::platform::test
