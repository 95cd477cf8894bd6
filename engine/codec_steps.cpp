// The decode worker's two codec paths: decode under the picture lock, wait for the
// picture's time without it, present.
#include <mutex>

#include "engine/decoder_core.h"
#include "format/stream_header.h"

namespace qelvano::engine {

namespace {

// Pictures one frame may yield; a library that kept returning pictures without new data
// would otherwise hold the worker for ever.
constexpr int kMaxPicturesPerFrame = 64;

} // namespace

int32_t VideoDecoder::Core::XvidCall(std::span<const uint8_t> data, XvidDecodeResult &result)
{
    std::lock_guard guard(pictureLock);
    if (!xvid)
        return -1;
    presented.BeforeCall(PictureSource::kXvid);
    PictureView shown;
    const bool showing = presented.Get(shown);
    try {
        result = xvid->Decode(data);
    } catch (...) {
        Recreate();
        return -1;
    }
    // A layer header of another size makes XviD's pictures anew.
    if (result.layerHeader && showing &&
        (result.type != -1 || result.layerWidth != shown.width || result.layerHeight != shown.height))
        presented.Drop();
    if (result.consumed < 0)
        return -1;
    if (result.type == -1)
        synced = true;
    return result.consumed;
}

void VideoDecoder::Core::DecodeMpeg4(Taken &taken, Pass &pass)
{
    const format::FrameNode &node = *taken.node;
    const std::span<const uint8_t> payload = node.VideoPayload();
    if (payload.empty())
        return;
    const uint32_t timestamp = node.Descriptor().timestamp;
    XvidDecodeResult result;
    const int32_t used = XvidCall(payload, result);
    if (used < 0)
        return;
    pass.waitKey = false;
    if (!Pace(timestamp, node.flags, taken, pass))
        return;
    if (result.type == -1) {
        // The data began with a video object layer header: its size, then the rest.
        SetSize(result.layerWidth, result.layerHeight);
        if (size_t(used) >= payload.size() || XvidCall(payload.subspan(size_t(used)), result) < 0)
            return;
    }
    if (result.type <= 0)
        return;
    // The planes hold the picture's own layer size; never read them as larger.
    SetSize(result.layerWidth, result.layerHeight);
    synced = true;
    const PictureView picture{result.y, result.u, result.v, result.yStride, result.yStride / 2,
                              result.layerWidth, result.layerHeight, timestamp};
    Present(picture, result.type == kXvidBFrame ? PictureSource::kXvidBFrame : PictureSource::kXvid,
            taken);
}

void VideoDecoder::Core::DecodeH264(Taken &taken, Pass &pass)
{
    const format::FrameNode &node = *taken.node;
    const std::span<const uint8_t> payload = node.VideoPayload();
    const uint32_t timestamp = node.Descriptor().timestamp;
    pass.waitKey = false;
    synced = true;
    const uint8_t *data = payload.data();
    uint32_t length = uint32_t(payload.size());
    for (int picture = 0; picture < kMaxPicturesPerFrame && run; ++picture) {
        platform::H264DecOutput out;
        int32_t r;
        {
            std::lock_guard guard(pictureLock);
            if (!h264)
                return;
            try {
                r = h264->Frame(data, length, out);
            } catch (...) {
                Recreate();
                return;
            }
            if (r == platform::kH264Picture) {
                // A bottom field comes from the picture its top field came out of.
                if (out.pictureKind != platform::kH264BottomField)
                    presented.AfterPicture(PictureSource::kH264);
                // Capture refuses what follows a damaged picture, as the display does.
                if (out.errorFlag)
                    presented.Drop();
            }
        }
        data = nullptr;
        length = 0;
        if (r != platform::kH264Picture || out.errorFlag)
            return;
        if (!Pace(timestamp, node.flags, taken, pass))
            return;
        const bool field = out.pictureKind != platform::kH264Frame;
        const int32_t w = int32_t(out.width);
        const int32_t h = int32_t(out.height) * (field ? 2 : 1);
        SetSize(w, h);
        if (!field) {
            Present({out.y, out.u, out.v, int32_t(out.yStride), int32_t(out.uvStride), w, h, timestamp},
                    PictureSource::kH264, taken);
            continue;
        }
        // A field: into the frame buffer; the frame is whole after the bottom field.
        if (!deinterlacer.Prepare(w, h, int32_t(out.yStride), int32_t(out.uvStride))) {
            // A frame the deinterlacer does not take (narrower than it works on) is
            // shown woven, its two fields as coded, once the bottom one is there: the
            // decoder's bottom field starts one frame line into the frame.
            if (out.pictureKind == platform::kH264BottomField) {
                const int32_t yStride = int32_t(out.yStride / 2), uvStride = int32_t(out.uvStride / 2);
                Present({out.y - yStride, out.u - uvStride, out.v - uvStride, yStride, uvStride, w, h,
                         timestamp},
                        PictureSource::kH264, taken);
            }
            continue;
        }
        const bool bottom = out.pictureKind == platform::kH264BottomField;
        bool built;
        {
            // A bottom field writes a frame: the one shown stays in the other buffer.
            std::lock_guard guard(pictureLock);
            if (bottom)
                presented.BeforeCall(PictureSource::kDeinterlacer);
            built = deinterlacer.Field(out.y, out.u, out.v, out.pictureKind);
        }
        if (built && bottom)
            Present({deinterlacer.Y(), deinterlacer.U(), deinterlacer.V(), w, w / 2, w, h, timestamp},
                    PictureSource::kDeinterlacer, taken);
    }
}

} // namespace qelvano::engine
