// Interim XviD instance so that the engine links and plays before the full one lands
// (that one replaces this file). XviD 1.3.7 leaves the plane pointers empty for its
// internal colour space, so this one decodes into planes of its own (I420).
#include "engine/xvid_decoder.h"

#include <xvid.h>

#include <map>
#include <mutex>
#include <vector>

namespace qelvano::engine {

namespace {
constexpr int kVersion = 0x00010100;

// The picture planes, per instance (keyed by handle; interim only).
struct Planes {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bytes;
};
std::mutex planesLock;
std::map<void *, Planes> planes;

// One instance is used by one thread at a time; the map itself is shared.
Planes &PlanesOf(void *handle)
{
    std::lock_guard guard(planesLock);
    return planes[handle];
}
} // namespace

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
    std::lock_guard guard(planesLock);
    planes.erase(handle_);
}

XvidDecodeResult XvidDecoder::Decode(std::span<const uint8_t> data)
{
    xvid_dec_frame_t frame{};
    xvid_dec_stats_t stats{};
    frame.version = kVersion;
    stats.version = kVersion;
    frame.bitstream = const_cast<uint8_t *>(data.data());
    frame.length = int(data.size());
    Planes &p = PlanesOf(handle_);
    frame.output.csp = p.width ? XVID_CSP_PLANAR : XVID_CSP_NULL;
    if (p.width) {
        const size_t luma = size_t(p.stride) * p.height;
        frame.output.plane[0] = p.bytes.data();
        frame.output.plane[1] = p.bytes.data() + luma;
        frame.output.plane[2] = p.bytes.data() + luma + luma / 4;
        frame.output.stride[0] = p.stride;
        frame.output.stride[1] = frame.output.stride[2] = p.stride / 2;
    }
    XvidDecodeResult result;
    result.consumed = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
    if (stats.type == XVID_TYPE_VOL && stats.data.vol.width > 0 && stats.data.vol.height > 0) {
        p.width = stats.data.vol.width;
        p.height = (stats.data.vol.height + 15) & ~15;
        p.stride = (p.width + 31) & ~31;
        p.bytes.assign(size_t(p.stride) * p.height * 3 / 2 + 64, 0);
    }
    result.type = stats.type;
    if (stats.type == XVID_TYPE_VOL) {
        result.layerWidth = stats.data.vol.width;
        result.layerHeight = stats.data.vol.height;
    } else if (stats.type > 0 && p.width) {
        const size_t luma = size_t(p.stride) * p.height;
        result.y = p.bytes.data();
        result.u = p.bytes.data() + luma;
        result.v = p.bytes.data() + luma + luma / 4;
        result.yStride = p.stride;
    } else if (stats.type > 0) {
        result.type = 0; // a picture before any layer header: nothing to show
    }
    return result;
}

} // namespace qelvano::engine
