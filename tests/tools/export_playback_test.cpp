// The exported video decodes (with ffmpeg) to the pictures our own playback hands to the
// decode callback. Needs the playback engine: skipped while QELVANO_Play refuses to play.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qelvano/qelvano.h"
#include "tests/tools/export_run.h"

namespace qelvano::testing {
namespace {

// The pictures the callback took, by timestamp, as planar 4:2:0 of width x height.
struct Taken {
    std::mutex lock;
    std::map<uint32_t, std::vector<uint8_t>> pictures;
    int width = 0, height = 0;
};

// The callback's user value is 32 bits, too narrow for a pointer: the record is reached here.
Taken *g_taken = nullptr;

void OnPicture(int32_t, int32_t kind, void *info, int32_t)
{
    if (kind != QELVANO_FRAME_VIDEO || !g_taken)
        return;
    const auto &p = *static_cast<const QELVANO_VideoFrameInfo *>(info);
    std::vector<uint8_t> planes;
    for (int32_t row = 0; row < p.height; ++row)
        planes.insert(planes.end(), p.y + size_t(row) * size_t(p.yStride),
                      p.y + size_t(row) * size_t(p.yStride) + size_t(p.width));
    for (const uint8_t *plane : {p.u, p.v})
        for (int32_t row = 0; row < p.height / 2; ++row)
            planes.insert(planes.end(), plane + size_t(row) * size_t(p.uvStride),
                          plane + size_t(row) * size_t(p.uvStride) + size_t(p.width / 2));
    std::lock_guard<std::mutex> hold(g_taken->lock);
    g_taken->width = p.width;
    g_taken->height = p.height;
    g_taken->pictures[p.timestamp] = std::move(planes);
}

double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double noise = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (noise == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / noise);
}

struct Case {
    const char *name;
    uint32_t firstTimestamp; // of the recording's first key picture
    double minPsnr;          // 99: identical (libavcodec decodes both)
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ExportAgainstPlayback : public ::testing::TestWithParam<Case> {};

TEST_P(ExportAgainstPlayback, ExportDecodesToTheCallbacksPictures)
{
    const Case &c = GetParam();
    const fs::path dir = fs::path("tools_export_playback_test") / c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string recording = "content/" + std::string(c.name) + ".qvr";

    setenv("QELVANO_VIDEO", "virtual", 1);
    setenv("QELVANO_AUDIO", "none", 1);
    Taken taken;
    g_taken = &taken;
    QELVANO_Initial(0);
    ASSERT_EQ(QELVANO_OpenFile(0, recording.c_str()), QELVANO_OK);
    ASSERT_EQ(QELVANO_SetDecodeCallBack(0, OnPicture, 0), QELVANO_OK);
    ASSERT_EQ(QELVANO_Play(0, 0), QELVANO_OK);
    // Until the pictures stop coming (generously bounded).
    size_t seen = 0;
    for (int quiet = 0, rounds = 0; quiet < 20 && rounds < 1200; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> hold(taken.lock);
        quiet = taken.pictures.size() == seen ? quiet + 1 : 0;
        seen = taken.pictures.size();
    }
    QELVANO_Stop(0);
    QELVANO_CloseFile(0);
    QELVANO_Free();
    g_taken = nullptr;

    const std::string out = (dir / "export.mkv").string();
    const Outcome r =
        RunCommand(std::string(QELVANO_EXPORT) + " -q " + Quote(recording) + " " + Quote(out), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ProbedPacket> packets = ProbeFile(out, dir).PacketsOf("video");
    const fs::path raw = dir / "pictures.yuv";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(out) +
                             " -map 0:v -f rawvideo -pix_fmt yuv420p " + Quote(raw),
                         dir)
                  .status,
              0);
    const std::vector<uint8_t> decoded = ReadBytes(raw);
    ASSERT_GT(taken.width, 0);
    const size_t size = size_t(taken.width) * size_t(taken.height) * 3 / 2;
    ASSERT_EQ(decoded.size(), packets.size() * size);
    // Every picture the callback took is the exported one of its time; nearly all came.
    size_t compared = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto it = taken.pictures.find(c.firstTimestamp + uint32_t(packets[i].ms));
        if (it == taken.pictures.end())
            continue;
        const std::vector<uint8_t> ffmpeg(decoded.begin() + ptrdiff_t(i * size),
                                          decoded.begin() + ptrdiff_t((i + 1) * size));
        EXPECT_GE(Psnr(ffmpeg, it->second), c.minPsnr) << "picture " << i;
        ++compared;
    }
    EXPECT_GE(compared * 10, packets.size() * 9) << compared << " of " << packets.size();
}

// XviD and ffmpeg's MPEG-4 decoder round their inverse transforms differently within
// the standard's accuracy; H.264 is decoded by libavcodec on both sides.
INSTANTIATE_TEST_SUITE_P(Content, ExportAgainstPlayback,
                         ::testing::Values(Case{"h264_short_v1", 0, 99},
                                           Case{"mpeg4_long_v2_mp2_24k", 0, 40},
                                           Case{"h264_short_v1_midgop", 1000, 99}),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace qelvano::testing
