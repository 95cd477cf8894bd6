// The decode worker's two codec paths: decode under the picture lock, wait for the
// picture's time without it, present. Each picture is paced and presented with its own
// timestamp, which the codecs carry through their reordering; at the end of a stream the
// pictures they still hold back come out the same way (Drain).
#include <mutex>

#include "engine/decoder_core.h"
#include "format/stream_header.h"

namespace qelvano::engine {

namespace {

// Pictures one frame may yield; a library that kept returning pictures without new data
// would otherwise hold the worker for ever.
constexpr int kMaxPicturesPerFrame = 64;

PictureSource XvidSource(const XvidDecodeResult &result)
{
    if (result.type == kXvidBFrame)
        return PictureSource::kXvidBFrame;
    return result.heldBack ? PictureSource::kXvidHeld : PictureSource::kXvid;
}

} // namespace

int32_t VideoDecoder::Core::XvidCall(std::span<const uint8_t> data, uint32_t timestamp,
                                     XvidDecodeResult &result)
{
    std::lock_guard guard(pictureLock);
    if (!xvid)
        return -1;
    presented.BeforeCall(PictureSource::kXvid);
    PictureView shown;
    const bool showing = presented.Get(shown);
    try {
        result = xvid->Decode(data, timestamp);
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

void VideoDecoder::Core::PresentXvid(const XvidDecodeResult &result, Taken &taken, Pass &pass)
{
    if (!Pace(result.timestamp, taken, pass))
        return;
    // The planes hold the picture's own layer size; never read them as larger.
    SetSize(result.layerWidth, result.layerHeight);
    synced = true;
    Present({result.y, result.u, result.v, result.yStride, result.yStride / 2, result.layerWidth,
             result.layerHeight, result.timestamp},
            XvidSource(result), taken, pass);
}

void VideoDecoder::Core::DecodeMpeg4(Taken &taken, Pass &pass)
{
    const format::FrameNode &node = *taken.node;
    std::span<const uint8_t> data = node.VideoPayload();
    const uint32_t timestamp = node.Descriptor().timestamp;
    // One XviD call for each header and VOP: a video object layer header comes back on
    // its own, and a packed bitstream carries a reference and a B-VOP in one frame.
    for (int call = 0; call < kMaxPicturesPerFrame && !data.empty() && run; ++call) {
        XvidDecodeResult result;
        const int32_t used = XvidCall(data, timestamp, result);
        if (used < 0)
            return;
        pass.waitKey = false;
        if (result.type == -1)
            SetSize(result.layerWidth, result.layerHeight);
        else if (result.type > 0)
            PresentXvid(result, taken, pass);
        data = data.subspan(size_t(used));
        if (used == 0 || ReadVops(data).first == VopType::kNone)
            return;
        if (!Wanted(taken.serial))
            return;
    }
}

bool VideoDecoder::Core::TakeH264Pictures(const uint8_t *data, uint32_t length, uint32_t timestamp,
                                          uint32_t flags, Taken &taken, Pass &pass)
{
    for (int picture = 0; picture < kMaxPicturesPerFrame && run; ++picture) {
        platform::H264DecOutput out;
        int32_t r;
        {
            std::lock_guard guard(pictureLock);
            if (!h264)
                return false;
            try {
                r = h264->Frame(data, length, timestamp, out, flags);
            } catch (...) {
                Recreate();
                return false;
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
            return r == platform::kH264NoPicture;
        const auto pictureTime = uint32_t(out.timestamp);
        if (!Pace(pictureTime, taken, pass))
            return false;
        const bool field = out.pictureKind != platform::kH264Frame;
        const int32_t w = int32_t(out.width);
        const int32_t h = int32_t(out.height) * (field ? 2 : 1);
        SetSize(w, h);
        if (!field) {
            Present({out.y, out.u, out.v, int32_t(out.yStride), int32_t(out.uvStride), w, h,
                     pictureTime},
                    PictureSource::kH264, taken, pass);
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
                         pictureTime},
                        PictureSource::kH264, taken, pass);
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
            Present({deinterlacer.Y(), deinterlacer.U(), deinterlacer.V(), w, w / 2, w, h,
                     pictureTime},
                    PictureSource::kDeinterlacer, taken, pass);
    }
    return true;
}

void VideoDecoder::Core::DecodeH264(Taken &taken, Pass &pass)
{
    const format::FrameNode &node = *taken.node;
    const std::span<const uint8_t> payload = node.VideoPayload();
    pass.waitKey = false;
    synced = true;
    TakeH264Pictures(payload.data(), uint32_t(payload.size()), node.Descriptor().timestamp, 0,
                     taken, pass);
}

void VideoDecoder::Core::Drain(Taken &taken, Pass &pass)
{
    if (videoCodec == format::kVideoDivx) {
        XvidDecodeResult result;
        {
            std::lock_guard guard(pictureLock);
            if (!xvid)
                return;
            try {
                result = xvid->Flush();
            } catch (...) {
                Recreate();
                return;
            }
        }
        if (result.type > 0)
            PresentXvid(result, taken, pass);
        return;
    }
    TakeH264Pictures(nullptr, 0, 0, platform::kH264End, taken, pass);
}

void VideoDecoder::Core::DiscardHeld()
{
    std::lock_guard guard(pictureLock);
    try {
        if (xvid)
            xvid->Discard();
        if (h264) {
            platform::H264DecOutput unused;
            h264->Frame(nullptr, 0, 0, unused, platform::kH264Discard);
        }
    } catch (...) {
        Recreate();
    }
}

} // namespace qelvano::engine
