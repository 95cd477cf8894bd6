#include "engine/xvid_decoder.h"

#include <xvid.h>

#include <climits>

#include "display/xvid_global.h"
#include "engine/mpeg4_layer_size.h"

namespace qelvano::engine {

namespace {

constexpr int kRecordVersion = XVID_MAKE_VERSION(1, 1, 0);

// XviD 1.3.7 hands out its internal planes only when the output record's first plane is
// not null and its stride is at least the picture width; in a cleared record it writes
// nothing and every picture comes back without planes. A marker that is never read (the
// internal colour space only writes the record) and the largest stride satisfy it; a
// marker still in place after the call means no picture came out.
uint8_t outputMarker;

} // namespace

std::unique_ptr<XvidDecoder> XvidDecoder::Create()
{
    if (!display::XvidGlobalInit())
        return nullptr;
    // The owner first, so that no failure after XviD's creation can leak the instance.
    std::unique_ptr<XvidDecoder> decoder(new XvidDecoder(nullptr));
    xvid_dec_create_t create{};
    create.version = kRecordVersion;
    create.width = 0; // taken from the stream's video object layer
    create.height = 0;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) != 0 || !create.handle)
        return nullptr;
    decoder->handle_ = create.handle;
    return decoder;
}

XvidDecoder::XvidDecoder(void *handle) : handle_(handle) {}

XvidDecoder::~XvidDecoder()
{
    if (handle_)
        xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
}

struct XvidDecoder::Output {
    xvid_image_t image;
};

namespace {

void PrepareOutput(xvid_dec_frame_t &frame, xvid_dec_stats_t &stats)
{
    frame.version = kRecordVersion;
    stats.version = kRecordVersion;
    frame.general = 0;
    frame.output.csp = XVID_CSP_INTERNAL;
    frame.output.plane[0] = &outputMarker;
    frame.output.stride[0] = INT_MAX;
}

} // namespace

bool XvidDecoder::TakePicture(const Output &output, XvidDecodeResult &result) const
{
    const auto *y = static_cast<const uint8_t *>(output.image.plane[0]);
    const auto *u = static_cast<const uint8_t *>(output.image.plane[1]);
    const auto *v = static_cast<const uint8_t *>(output.image.plane[2]);
    const int32_t stride = output.image.stride[0];
    // A picture is handed on only with all three planes in the promised layout (chroma
    // at half the luma stride) and from a layer of known size.
    if (y == &outputMarker || !y || !u || !v || stride < layerWidth_ || stride % 2 ||
        output.image.stride[1] != stride / 2 || output.image.stride[2] != stride / 2 ||
        layerWidth_ <= 0 || layerHeight_ <= 0)
        return false;
    result.y = y;
    result.u = u;
    result.v = v;
    result.yStride = stride;
    result.layerWidth = layerWidth_;
    result.layerHeight = layerHeight_;
    return true;
}

XvidDecodeResult XvidDecoder::Decode(std::span<const uint8_t> data, uint32_t timestamp)
{
    XvidDecodeResult result;
    if (data.empty()) {
        result.consumed = 0; // nothing to read, nothing comes out
        return result;
    }
    if (data.size() > size_t(INT_MAX))
        return result;
    const LayerSize announced = LargestLayerSize(data);
    if (announced.width > kMaxLayerSide || announced.height > kMaxLayerSide)
        return result;

    xvid_dec_frame_t frame{};
    xvid_dec_stats_t stats{};
    PrepareOutput(frame, stats);
    frame.bitstream = const_cast<uint8_t *>(data.data()); // XviD only reads it
    frame.length = int(data.size());

    const int consumed = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
    if (consumed < 0)
        return result;
    // XviD counts the bits it read, which on a damaged picture may run into the padding
    // past the data; what it reports consumed never leaves the data.
    result.consumed = consumed < int(data.size()) ? consumed : int(data.size());
    result.type = stats.type;

    static_assert(XVID_TYPE_BVOP == kXvidBFrame);
    result.layerHeader = stats.type == XVID_TYPE_VOL;
    if (stats.type == XVID_TYPE_VOL) {
        // XviD takes the layer's size as it finds it; a damaged header can give 0. Its
        // pictures are refused until a header with a usable size, and the header itself
        // is reported as nothing, so that no caller takes an empty size.
        const bool resized =
            stats.data.vol.width != layerWidth_ || stats.data.vol.height != layerHeight_;
        layerWidth_ = stats.data.vol.width;
        layerHeight_ = stats.data.vol.height;
        if (resized) {
            // XviD makes its pictures anew for another size: what it holds back is blank.
            Discard();
        }
        if (layerWidth_ <= 0 || layerHeight_ <= 0) {
            result.type = 0;
            return result;
        }
        result.layerWidth = layerWidth_;
        result.layerHeight = layerHeight_;
        return result;
    }
    using Shown = XvidPictureTimes::Shown;
    const Shown shown = stats.type == XVID_TYPE_BVOP ? Shown::kBidirectional
                        : stats.type > 0             ? Shown::kReference
                                                     : Shown::kNothing;
    const XvidPictureTimes::Picture picture =
        times_.Decoded(timestamp, ReadVops(data.first(size_t(result.consumed))), shown);
    if (shown == Shown::kNothing || picture.broken || !TakePicture({frame.output}, result)) {
        result.type = 0; // nothing, or no other negative type is defined
        return result;
    }
    result.timestamp = picture.timestamp;
    result.heldBack = picture.heldBack;
    return result;
}

XvidDecodeResult XvidDecoder::Flush()
{
    XvidDecodeResult result;
    xvid_dec_frame_t frame{};
    xvid_dec_stats_t stats{};
    PrepareOutput(frame, stats);
    frame.length = -1;
    const int rc = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
    result.consumed = 0;
    if (rc < 0 || stats.type <= 0 || !TakePicture({frame.output}, result)) {
        times_.Reset();
        return result;
    }
    const XvidPictureTimes::Picture picture = times_.Flushed();
    result.type = stats.type;
    result.timestamp = picture.timestamp;
    result.heldBack = picture.heldBack;
    return result;
}

} // namespace qelvano::engine
