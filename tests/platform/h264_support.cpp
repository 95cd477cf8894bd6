/*
 * Runs H.264 streams through the decoder under test and through ffmpeg, bringing both to tightly
 * packed planes that compare byte for byte. A loaded stream's units are fed in, each returned
 * picture is copied before the next decoder call, and a final drain collects the rest into the
 * same record. The reference side reads ffmpeg's raw output from a pipe, whose exit status is
 * known only once that output is used up.
 */
#include "tests/platform/h264_support.h"

#include "tests/tools/test_files.h"
#include "tools/elementary/elementary.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace qelvano::platform::test {

Stream LoadStream(const std::string &path)
{
    Stream stream;
    const std::string file = path.find('/') == std::string::npos ? "content/es/" + path : path;
    stream.bytes = qelvano::testing::ReadBytes(file);
    if (stream.bytes.empty()) {
        ADD_FAILURE() << "cannot read " << file;
        return stream;
    }
    const auto split = elementary::SplitH264Video(stream.bytes);
    if (!split.error.empty() || split.pictures.empty()) {
        ADD_FAILURE() << file << ": " << split.error;
        return stream;
    }
    // The units are views into stream.bytes. Returning the stream keeps that buffer in place, but
    // a copied Stream's units would still point into the source's bytes.
    for (const auto &unit : split.pictures)
        stream.units.emplace_back(stream.bytes.data() + unit.offset, unit.size);
    stream.width = split.size.width;
    stream.height = split.size.height;
    return stream;
}

size_t KeySliceOffset(std::span<const uint8_t> unit)
{
    // With a four-byte start code the match is its last three bytes: 00 00 00 01 65 gives 1, as
    // 0x65 & 0x1F is 5.
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5)
            return i;
    return unit.size();
}

Picture Copy(const H264DecOutput &output)
{
    Picture p{output.width,    output.height, output.pictureKind, output.errorFlag, output.yStride,
              output.uvStride, output.y,      output.u,           output.v,         {},
              output.timestamp};
    p.planes.reserve(PackedSize(p.width, p.height));
    // Going line by line drops the stride's padding: a 5x3 picture packs to 15 + 2 * (3 * 2) = 27
    // bytes whatever its strides.
    auto plane = [&](const uint8_t *data, uint32_t stride, uint32_t width, uint32_t height) {
        for (uint32_t row = 0; row < height; ++row)
            p.planes.insert(p.planes.end(), data + size_t{row} * stride,
                            data + size_t{row} * stride + width);
    };
    plane(output.y, output.yStride, p.width, p.height);
    plane(output.u, output.uvStride, ChromaSize(p.width), ChromaSize(p.height));
    plane(output.v, output.uvStride, ChromaSize(p.width), ChromaSize(p.height));
    return p;
}

void DecodeUnits(H264Decoder *decoder, std::span<const std::span<const uint8_t>> units,
                 Decoded &out, std::span<const uint32_t> timestamps)
{
    for (size_t i = 0; i < units.size(); ++i) {
        H264DecOutput output;
        const uint64_t timestamp = i < timestamps.size() ? timestamps[i] : i;
        int32_t rc = Hi264DecFrame(decoder, units[i].data(), static_cast<uint32_t>(units[i].size()),
                                   timestamp, &output, 0);
        // One unit may yield several pictures, so the decoder is asked again without data until it
        // answers otherwise. That last answer is the one checked for failure, so a unit adds at
        // most one.
        while (rc == kH264Picture) {
            out.pictures.push_back(Copy(output));
            out.unitOf.push_back(i);
            rc = Hi264DecFrame(decoder, nullptr, 0, 0, &output, 0);
        }
        if (rc == kH264Failure)
            ++out.failures;
    }
}

void DrainUnits(H264Decoder *decoder, size_t units, Decoded &out)
{
    H264DecOutput output;
    int32_t rc;
    while ((rc = Hi264DecFrame(decoder, nullptr, 0, 0, &output, kH264End)) == kH264Picture) {
        out.pictures.push_back(Copy(output));
        out.unitOf.push_back(units);
    }
    if (rc == kH264Failure)
        ++out.failures;
}

std::vector<uint8_t> Weave(const Picture &top, const Picture &bottom)
{
    const uint32_t width = top.width, height = top.height * 2;
    std::vector<uint8_t> frame(PackedSize(width, height));
    uint8_t *to = frame.data();
    const uint8_t *t = top.planes.data(), *b = bottom.planes.data();
    // The three pointers run on from plane to plane, so the calls must keep the Y, U, V order.
    // Only top's size is used; bottom must match it.
    auto plane = [&](uint32_t w, uint32_t fieldHeight) {
        for (uint32_t row = 0; row < fieldHeight; ++row) {
            std::memcpy(to, t, w);
            std::memcpy(to + w, b, w);
            to += 2 * w, t += w, b += w;
        }
    };
    plane(width, top.height);
    plane(ChromaSize(width), ChromaSize(top.height));
    plane(ChromaSize(width), ChromaSize(top.height));
    return frame;
}

void FfmpegDecode::Closer::operator()(FILE *pipe) const
{
    ::pclose(pipe);
}

FfmpegDecode::FfmpegDecode(const std::string &path, uint32_t width, uint32_t height)
    : size_(PackedSize(width, height))
{
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the frame rate,
    // which would upset a picture-by-picture comparison.
    const std::string command =
        "ffmpeg -nostdin -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -";
    pipe_.reset(::popen(command.c_str(), "r"));
    if (!pipe_)
        ADD_FAILURE() << "cannot run " << command;
}

FfmpegDecode::~FfmpegDecode()
{
    // Reading to the end lets ffmpeg finish writing instead of meeting a closed pipe.
    Rest();
}

bool FfmpegDecode::Next(std::vector<uint8_t> &picture)
{
    if (!pipe_)
        return false;
    picture.resize(size_);
    if (std::fread(picture.data(), 1, size_, pipe_.get()) == size_)
        return true;
    // A short read ends the output, and a partial picture is not counted. Releasing the pipe first
    // keeps Closer from closing it again, and the null pointer makes later calls return false.
    status_ = ::pclose(pipe_.release());
    return false;
}

size_t FfmpegDecode::Rest()
{
    // Counts only the pictures that Next has not already handed out.
    std::vector<uint8_t> picture;
    size_t count = 0;
    while (Next(picture))
        ++count;
    return count;
}

bool FfmpegDecode::Succeeded()
{
    // The status is set when the pipe closes, so unread pictures are consumed here.
    Rest();
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::string Difference(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected)
{
    if (actual == expected) return {};
    if (actual.size() != expected.size())
        return std::to_string(actual.size()) + " bytes, expected " +
               std::to_string(expected.size());
    // The vectors are known to differ at equal length, so mismatch stops before the end and both
    // iterators can be read.
    const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin());
    return "byte " + std::to_string(at.first - actual.begin()) + " is " +
           std::to_string(*at.first) + ", expected " + std::to_string(*at.second);
}

int RunCommand(const std::string &command)
{
    const int status = std::system(command.c_str());
    // A shell ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ScratchDir(const std::string &name)
{
    const auto dir = std::filesystem::current_path() / "scratch/h264" / name;
    // Clears what an earlier run left; a second call with the same name also wipes the first one's
    // files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

} // namespace qelvano::platform::test
