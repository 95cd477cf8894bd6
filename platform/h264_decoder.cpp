// The H.264 decoder library over libavcodec's H.264 decoder.
//
// Each instance owns one single-threaded decoder context. A call with data sends the
// frame's data as one packet and returns the first picture libavcodec gives for it; calls
// without data return the bottom field of an interlaced picture, then every further
// picture libavcodec gives, then "no picture". The picture stays referenced in the
// instance until the next call, so its planes are read in place.
//
// The size limits and the pixel format are checked where libavcodec asks for a picture
// buffer: a picture outside the limits or not in 8-bit 4:2:0 is never allocated, and its
// decode fails.
#include "platform/h264_decoder.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace qelvano::platform {
namespace {

struct ContextDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using CodecContext = std::unique_ptr<AVCodecContext, ContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

constexpr int kMacroblock = 16;

bool IsPlanar420(int format)
{
    // yuvj420p is yuv420p with full-range levels: the same planes.
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

bool IsInterlaced(const AVFrame &frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    return (frame.flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    return frame.interlaced_frame != 0;
#endif
}

bool IsDamaged(const AVFrame &frame)
{
    return frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

} // namespace

struct H264Decoder {
    CodecContext context;
    Frame frame;   // the picture returned last, referenced until the next call
    Packet packet; // the frame's data, padded as libavcodec's bitstream reader needs
    uint32_t maxWidthMbs = 0;
    uint32_t maxHeightMbs = 0;
    bool bottomFieldPending = false; // the top field of frame has been returned
};

namespace {

// libavcodec's picture allocation: refuses pictures this instance does not take.
// frame->width and height are the coded size here, whole macroblocks.
int GetBuffer(AVCodecContext *context, AVFrame *frame, int flags)
{
    const auto &decoder = *static_cast<const H264Decoder *>(context->opaque);
    const auto mbs = [](int pixels) {
        return (static_cast<uint32_t>(pixels) + kMacroblock - 1) / kMacroblock;
    };
    if (!IsPlanar420(frame->format) || frame->width <= 0 || frame->height <= 0 ||
        (decoder.maxWidthMbs != 0 && mbs(frame->width) > decoder.maxWidthMbs) ||
        (decoder.maxHeightMbs != 0 && mbs(frame->height) > decoder.maxHeightMbs))
        return AVERROR(EINVAL);
    return avcodec_default_get_buffer2(context, frame, flags);
}

// Fills output with the held picture: the whole frame, or one of its fields.
void Describe(const AVFrame &frame, uint32_t kind, H264DecOutput &output)
{
    output = {};
    const bool field = kind != kH264Frame;
    const int line = kind == kH264BottomField ? 1 : 0; // first line of the picture
    output.y = frame.data[0] + line * frame.linesize[0];
    output.u = frame.data[1] + line * frame.linesize[1];
    output.v = frame.data[2] + line * frame.linesize[2];
    output.width = static_cast<uint32_t>(frame.width);
    output.height = static_cast<uint32_t>(field ? frame.height / 2 : frame.height);
    output.yStride = static_cast<uint32_t>(frame.linesize[0] * (field ? 2 : 1));
    output.uvStride = static_cast<uint32_t>(frame.linesize[1] * (field ? 2 : 1));
    output.pictureKind = kind;
    output.errorFlag = IsDamaged(frame) ? 1 : 0;
}

// Takes the next picture libavcodec gives for the data sent, into decoder.frame.
int32_t Receive(H264Decoder &decoder, H264DecOutput &output)
{
    AVFrame &frame = *decoder.frame;
    const int rc = avcodec_receive_frame(decoder.context.get(), &frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
        return kH264NoPicture;
    if (rc < 0)
        return kH264Failure;
    // Planes the output record cannot describe are never handed out. Strides must be
    // positive (libavcodec's own buffers always are).
    if (!IsPlanar420(frame.format) || frame.width <= 0 || frame.height <= 0 ||
        frame.linesize[0] <= 0 || frame.linesize[1] <= 0 ||
        frame.linesize[2] != frame.linesize[1]) {
        av_frame_unref(&frame);
        return kH264Failure;
    }
    // Fields are returned as separate pictures when both have whole chroma lines.
    if (IsInterlaced(frame) && frame.height % 4 == 0) {
        decoder.bottomFieldPending = true;
        Describe(frame, kH264TopField, output);
    } else {
        Describe(frame, kH264Frame, output);
    }
    return kH264Picture;
}

// Sends one frame's data. Pictures of earlier data that the caller did not take are
// dropped first, as libavcodec takes no new data while it holds any.
int32_t Send(H264Decoder &decoder, const uint8_t *data, uint32_t length)
{
    AVCodecContext *context = decoder.context.get();
    AVFrame &frame = *decoder.frame;
    while (avcodec_receive_frame(context, &frame) == 0)
        av_frame_unref(&frame);
    AVPacket &packet = *decoder.packet;
    if (av_new_packet(&packet, static_cast<int>(length)) < 0)
        return kH264Failure;
    std::memcpy(packet.data, data, length);
    const int rc = avcodec_send_packet(context, &packet);
    av_packet_unref(&packet);
    return rc < 0 ? kH264Failure : kH264Picture;
}

} // namespace

H264Decoder *Hi264DecCreate(const H264DecAttributes &attributes) noexcept
{
    // libavcodec's own software decoder, never a hardware wrapper registered for H.264.
    const AVCodec *codec = avcodec_find_decoder_by_name("h264");
    if (codec == nullptr)
        return nullptr;
    std::unique_ptr<H264Decoder> decoder;
    try {
        decoder = std::make_unique<H264Decoder>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    decoder->maxWidthMbs = attributes.maxWidthMbs;
    decoder->maxHeightMbs = attributes.maxHeightMbs;
    decoder->context.reset(avcodec_alloc_context3(codec));
    decoder->frame.reset(av_frame_alloc());
    decoder->packet.reset(av_packet_alloc());
    if (!decoder->context || !decoder->frame || !decoder->packet)
        return nullptr;
    AVCodecContext &context = *decoder->context;
    context.thread_count = 1;
    context.thread_type = 0;
    context.opaque = decoder.get();
    context.get_buffer2 = GetBuffer;
    if (avcodec_open2(&context, codec, nullptr) < 0)
        return nullptr;
    return decoder.release();
}

int32_t Hi264DecFrame(H264Decoder *decoder, const uint8_t *data, uint32_t length,
                      uint64_t /*timestamp*/, H264DecOutput *output, uint32_t /*flags*/) noexcept
{
    // A packet's size is an int, padding included.
    constexpr uint32_t kMaxLength = INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE;
    if (decoder == nullptr || output == nullptr || (data == nullptr && length > 0) ||
        length > kMaxLength)
        return kH264Failure;
    *output = {};
    if (length == 0 && decoder->bottomFieldPending) {
        decoder->bottomFieldPending = false;
        Describe(*decoder->frame, kH264BottomField, *output);
        return kH264Picture;
    }
    decoder->bottomFieldPending = false;
    av_frame_unref(decoder->frame.get());
    if (length > 0) {
        const int32_t sent = Send(*decoder, data, length);
        if (sent != kH264Picture)
            return sent;
    }
    return Receive(*decoder, *output);
}

void Hi264DecDestroy(H264Decoder *decoder) noexcept
{
    std::unique_ptr<H264Decoder> owned(decoder);
}

} // namespace qelvano::platform
