// Interim XviD instance so that the engine links and plays before the full one lands
// (that one replaces this file).
#include "engine/xvid_decoder.h"

#include <xvid.h>

namespace qelvano::engine {

namespace {
constexpr int kVersion = 0x00010100;
}

std::unique_ptr<XvidDecoder> XvidDecoder::Create()
{
    xvid_dec_create_t create{};
    create.version = kVersion;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) != 0 || !create.handle)
        return nullptr;
    return std::unique_ptr<XvidDecoder>(new XvidDecoder(create.handle));
}

XvidDecoder::XvidDecoder(void *handle) : handle_(handle) {}

XvidDecoder::~XvidDecoder()
{
    xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
}

XvidDecodeResult XvidDecoder::Decode(std::span<const uint8_t> data)
{
    xvid_dec_frame_t frame{};
    xvid_dec_stats_t stats{};
    frame.version = kVersion;
    stats.version = kVersion;
    frame.bitstream = const_cast<uint8_t *>(data.data());
    frame.length = int(data.size());
    frame.output.csp = XVID_CSP_INTERNAL;
    XvidDecodeResult result;
    result.consumed = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
    result.type = stats.type;
    if (stats.type == XVID_TYPE_VOL) {
        result.layerWidth = stats.data.vol.width;
        result.layerHeight = stats.data.vol.height;
    } else if (stats.type > 0) {
        result.y = static_cast<const uint8_t *>(frame.output.plane[0]);
        result.u = static_cast<const uint8_t *>(frame.output.plane[1]);
        result.v = static_cast<const uint8_t *>(frame.output.plane[2]);
        result.yStride = frame.output.stride[0];
    }
    return result;
}

} // namespace qelvano::engine
