#include "engine/mpeg4_layer_size.h"

#include <algorithm>
#include <cstring>

namespace qelvano::engine {

namespace {

// Reads bits most significant first; past the end it yields zeros.
class Bits {
public:
    explicit Bits(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint32_t Read(int n)
    {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            const size_t byte = pos_ / 8;
            const uint32_t bit =
                byte < bytes_.size() ? (bytes_[byte] >> (7 - pos_ % 8)) & 1u : 0u;
            value = value << 1 | bit;
        }
        return value;
    }
    void Skip(int n) { pos_ += size_t(n); }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kShapeGrayscale = 3;
constexpr uint32_t kAspectExtended = 15;

// video_object_layer() after its start code, up to video_object_layer_height
// (ISO/IEC 14496-2 6.2.3), as XviD's header reader takes it: markers are not checked.
LayerSize ParseLayer(std::span<const uint8_t> vol)
{
    Bits r(vol);
    r.Skip(1); // random_accessible_vol
    r.Skip(8); // video_object_type_indication
    uint32_t verid = 1;
    if (r.Read(1)) { // is_object_layer_identifier
        verid = r.Read(4);
        r.Skip(3); // video_object_layer_priority
    }
    if (r.Read(4) == kAspectExtended)
        r.Skip(8 + 8); // par_width, par_height
    if (r.Read(1)) {   // vol_control_parameters
        r.Skip(2 + 1); // chroma_format, low_delay
        if (r.Read(1)) // vbv_parameters: bit rate, buffer size, occupancy with markers
            r.Skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    const uint32_t shape = r.Read(2);
    if (shape == kShapeGrayscale && verid != 1)
        r.Skip(4); // video_object_layer_shape_extension
    r.Skip(1);     // marker
    const uint32_t resolution = r.Read(16); // vop_time_increment_resolution
    r.Skip(1);                              // marker
    if (r.Read(1)) {                        // fixed_vop_rate
        // fixed_vop_time_increment: as many bits as resolution - 1 needs, at least one
        int bits = 1;
        while (bits < 16 && (1u << bits) < resolution)
            ++bits;
        r.Skip(bits);
    }
    if (shape != kShapeRectangular)
        return {};
    r.Skip(1); // marker
    const auto width = int32_t(r.Read(13));
    r.Skip(1); // marker
    const auto height = int32_t(r.Read(13));
    return {width, height};
}

} // namespace

LayerSize LargestLayerSize(std::span<const uint8_t> data)
{
    LayerSize largest;
    const uint8_t *const begin = data.data();
    const uint8_t *const end = begin + data.size();
    // Each 01 byte preceded by two zeros and followed by a layer code.
    for (const uint8_t *p = begin + std::min<size_t>(2, data.size()); p < end; ++p) {
        p = static_cast<const uint8_t *>(std::memchr(p, 0x01, size_t(end - p)));
        if (!p)
            break;
        if (p[-1] != 0 || p[-2] != 0 || p + 1 >= end || (p[1] & 0xF0) != 0x20)
            continue;
        const LayerSize s = ParseLayer(std::span(p + 2, end));
        largest.width = std::max(largest.width, s.width);
        largest.height = std::max(largest.height, s.height);
    }
    return largest;
}

} // namespace qelvano::engine
