// The H.264 decoder library over libavcodec's H.264 decoder.
//
// Each instance owns one single-threaded decoder context. A call with data cuts the
// frame's data into its access units (usually one) and queues each as a packet; libavcodec
// decodes at most one picture per packet, so a frame holding several pictures is sent one
// packet at a time, as the decoder asks for more. The call returns the first picture
// libavcodec gives; calls without data return the bottom field of an interlaced picture,
// then every further picture of the data sent, then "no picture". The last two pictures
// returned stay referenced in the instance, so their planes are read in place, also after
// calls that return none.
//
// Each packet carries its frame's timestamp as its pts; libavcodec hands it through its
// reordering with the picture (best_effort_timestamp), so that a picture held back comes
// out with its own frame's timestamp. The end of the stream sends libavcodec's null
// packet and returns what it still holds; a discard flushes its buffers.
//
// The size limits and the pixel format are checked where libavcodec asks for a picture
// buffer: a picture outside the limits or not in 8-bit 4:2:0 is never allocated, and its
// decode fails.
#include "platform/h264_decoder.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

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

// The offsets where the access units of data begin after the first, in order. An access
// unit ends before the first delimiter, parameter set, SEI or prefix NAL unit that follows
// one of its slices, or before a slice that starts a new picture (first_mb_in_slice 0,
// whose Exp-Golomb code is the single bit 1). Bytes before the first start code stay
// with the first unit.
void FindAccessUnits(std::span<const uint8_t> data, std::vector<size_t> &starts)
{
    starts.clear();
    bool sliceSeen = false;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i + 2] > 1) {
            i += 2; // no start code can begin at i, i + 1 or i + 2
            continue;
        }
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t type = data[i + 3] & 0x1F;
        const bool slice = type >= 1 && type <= 5;
        const bool firstSlice = (type == 1 || type == 2 || type == 5) && i + 4 < data.size() &&
                                (data[i + 4] & 0x80) != 0;
        const bool beginsUnit = firstSlice || type == 6 || type == 7 || type == 8 || type == 9 ||
                                (type >= 14 && type <= 18);
        if (sliceSeen && beginsUnit) {
            starts.push_back(i);
            sliceSeen = false;
        }
        sliceSeen = sliceSeen || slice;
        i += 2; // on to the NAL header byte
    }
}

} // namespace

struct H264Decoder {
    CodecContext context;
    // The picture returned last, and the one before it: each is held until two more
    // pictures have been returned, so that the caller can keep showing (or capturing)
    // one picture while the next is decoded and waits for its time.
    Frame picture;
    Frame previous;
    Frame received; // where libavcodec's next picture is taken
    // The access units of the data given last, padded as libavcodec's bitstream reader
    // needs; those from next on are still to be sent. The packets are reused.
    std::vector<Packet> units;
    size_t unitCount = 0;
    size_t next = 0;
    std::vector<size_t> starts; // scratch of FindAccessUnits
    uint32_t maxWidthMbs = 0;
    uint32_t maxHeightMbs = 0;
    bool bottomFieldPending = false; // the top field of frame has been returned
    bool ending = false;  // kH264End: the null packet goes after the data still queued
    bool endSent = false; // the null packet was sent: libavcodec takes no data until flushed
    uint64_t timestamp = 0; // of the data given last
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
    output.timestamp = static_cast<uint64_t>(frame.best_effort_timestamp);
}

// Takes the next picture libavcodec gives for the data sent into decoder.received,
// sending the queued access units one at a time as libavcodec asks for data.
int32_t Receive(H264Decoder &decoder)
{
    AVCodecContext *context = decoder.context.get();
    AVFrame &frame = *decoder.received;
    int rc;
    while ((rc = avcodec_receive_frame(context, &frame)) == AVERROR(EAGAIN)) {
        if (decoder.next == decoder.unitCount) {
            if (!decoder.ending || decoder.endSent)
                return kH264NoPicture;
            decoder.endSent = true;
            if (avcodec_send_packet(context, nullptr) < 0)
                return kH264Failure;
            continue;
        }
        AVPacket &packet = *decoder.units[decoder.next++];
        rc = avcodec_send_packet(context, &packet);
        av_packet_unref(&packet);
        if (rc < 0)
            return kH264Failure;
    }
    if (rc == AVERROR_EOF) {
        // Everything held has come out: the decoder takes a new stream.
        avcodec_flush_buffers(context);
        decoder.ending = decoder.endSent = false;
        return kH264NoPicture;
    }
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
    if (frame.best_effort_timestamp == AV_NOPTS_VALUE)
        frame.best_effort_timestamp = frame.pts != AV_NOPTS_VALUE
                                          ? frame.pts
                                          : static_cast<int64_t>(decoder.timestamp);
    return kH264Picture;
}

// Returns the next picture: it becomes the held picture, the one before is let go.
int32_t Next(H264Decoder &decoder, H264DecOutput &output)
{
    const int32_t rc = Receive(decoder);
    if (rc != kH264Picture)
        return rc;
    av_frame_unref(decoder.previous.get());
    av_frame_move_ref(decoder.previous.get(), decoder.picture.get());
    AVFrame &frame = *decoder.picture;
    av_frame_move_ref(&frame, decoder.received.get());
    // Fields are returned as separate pictures when both have whole chroma lines.
    if (IsInterlaced(frame) && frame.height % 4 == 0) {
        decoder.bottomFieldPending = true;
        Describe(frame, kH264TopField, output);
    } else {
        Describe(frame, kH264Frame, output);
    }
    return kH264Picture;
}

// Decodes what is left of the data given last, its pictures unseen: they are dropped,
// but they may be references of the pictures to come.
void DropRest(H264Decoder &decoder)
{
    // An end not taken to its last picture: what it still held is dropped.
    if (decoder.endSent)
        avcodec_flush_buffers(decoder.context.get());
    decoder.ending = decoder.endSent = false;
    for (;;) {
        const size_t sent = decoder.next;
        const int32_t rc = Receive(decoder);
        // A failure that sent nothing is the decoder's own: asking again gives it again.
        if (rc == kH264NoPicture || (rc == kH264Failure && decoder.next == sent))
            break;
        av_frame_unref(decoder.received.get());
    }
    decoder.bottomFieldPending = false;
}

// Drops the pictures held back and the data still queued.
void Discard(H264Decoder &decoder)
{
    for (; decoder.next < decoder.unitCount; ++decoder.next)
        av_packet_unref(decoder.units[decoder.next].get());
    avcodec_flush_buffers(decoder.context.get());
    decoder.bottomFieldPending = false;
    decoder.ending = decoder.endSent = false;
}

// Queues the access units of one frame's data, each stamped with timestamp.
bool Queue(H264Decoder &decoder, std::span<const uint8_t> data, uint64_t timestamp)
{
    FindAccessUnits(data, decoder.starts);
    decoder.starts.push_back(data.size());
    decoder.unitCount = decoder.next = 0;
    size_t begin = 0;
    for (const size_t end : decoder.starts) {
        if (decoder.unitCount == decoder.units.size()) {
            Packet added(av_packet_alloc());
            if (!added)
                return false;
            decoder.units.push_back(std::move(added));
        }
        AVPacket &packet = *decoder.units[decoder.unitCount];
        if (av_new_packet(&packet, static_cast<int>(end - begin)) < 0)
            return false;
        std::memcpy(packet.data, data.data() + begin, end - begin);
        packet.pts = static_cast<int64_t>(timestamp);
        ++decoder.unitCount;
        begin = end;
    }
    return true;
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
    decoder->picture.reset(av_frame_alloc());
    decoder->previous.reset(av_frame_alloc());
    decoder->received.reset(av_frame_alloc());
    if (!decoder->context || !decoder->picture || !decoder->previous || !decoder->received)
        return nullptr;
    AVCodecContext &context = *decoder->context;
    context.thread_count = 1;
    context.thread_type = 0;
    context.opaque = decoder.get();
    context.get_buffer2 = GetBuffer;
    // The library writes no log: this context's messages (damage reports on every broken
    // picture) are pushed below any level a host may set, without touching the
    // process-wide level a host that uses FFmpeg itself relies on.
    context.log_level_offset = AV_LOG_MAX_OFFSET;
    if (avcodec_open2(&context, codec, nullptr) < 0)
        return nullptr;
    return decoder.release();
}

int32_t Hi264DecFrame(H264Decoder *decoder, const uint8_t *data, uint32_t length,
                      uint64_t timestamp, H264DecOutput *output, uint32_t flags) noexcept
{
    // A packet's size is an int, padding included.
    constexpr uint32_t kMaxLength = INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE;
    const bool flagsUsable =
        flags == 0 || (length == 0 && (flags == kH264End || flags == kH264Discard));
    if (decoder == nullptr || output == nullptr || (data == nullptr && length > 0) ||
        length > kMaxLength || !flagsUsable)
        return kH264Failure;
    *output = {};
    if (flags == kH264Discard) {
        Discard(*decoder);
        return kH264NoPicture;
    }
    if (length == 0 && decoder->bottomFieldPending) {
        decoder->bottomFieldPending = false;
        Describe(*decoder->picture, kH264BottomField, *output);
        return kH264Picture;
    }
    decoder->bottomFieldPending = false;
    if (length > 0) {
        DropRest(*decoder);
        decoder->timestamp = timestamp;
        try {
            if (!Queue(*decoder, {data, length}, timestamp))
                return kH264Failure;
        } catch (const std::bad_alloc &) {
            return kH264Failure;
        }
    }
    if (flags == kH264End)
        decoder->ending = true;
    return Next(*decoder, *output);
}

void Hi264DecDestroy(H264Decoder *decoder) noexcept
{
    std::unique_ptr<H264Decoder> owned(decoder);
}

} // namespace qelvano::platform
