/*
 * Runs recorded pictures through a decoder and, where asked, on through an encoder of the same
 * codec. Create readies the decoder; Push sends one payload in, takes out the pictures that are
 * ready and hands them to the encoder, whose packets Drain copies to the caller's list. Flush
 * comes last and collects what the encoder still holds. Both directions share one packet and one
 * frame, so each step must be done with them before the next begins.
 */
#include "tools/export/recoder.h"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

namespace qelvano::exporter {

namespace {
// Both codecs count in milliseconds, so a stamp of 1500 goes in and comes out as 1500 without
// rescaling.
constexpr AVRational kMillisecond{1, 1000};
} // namespace

Recoder::~Recoder() = default;

// Returns false in every case, so a caller can record the error and leave in one statement;
// libavcodec's own text is added only for a negative code.
bool Recoder::Fail(const std::string &what, int code)
{
    error_ = what + (code < 0 ? ": " + AvError(code) : std::string());
    return false;
}

std::unique_ptr<Recoder> Recoder::Create(const VideoParams &source, std::string &error)
{
    std::unique_ptr<Recoder> r(new Recoder());
    r->codec_ = source.codec;
    const AVCodecID id = source.codec == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
    // The encoder is looked for first, so that a missing one is said before any work.
    const AVCodec *encoder = source.codec == VideoCodec::H264 ? avcodec_find_encoder_by_name("libx264")
                                                              : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!encoder) {
        error = source.codec == VideoCodec::H264
                    ? "libavcodec has no libx264 to encode the pictures before the first key frame"
                    : "libavcodec has no MPEG-4 Part 2 encoder";
        return nullptr;
    }
    const AVCodec *decoder = avcodec_find_decoder(id);
    r->decoder_.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    r->packet_.reset(av_packet_alloc());
    r->frame_.reset(av_frame_alloc());
    if (!r->decoder_ || !r->packet_ || !r->frame_) {
        error = "libavcodec has no decoder for the stream, or no memory";
        return nullptr;
    }
    AVCodecContext *d = r->decoder_.get();
    // Frame threading would hold pictures back for later calls.
    d->thread_count = 1;
    d->flags |= AV_CODEC_FLAG_LOW_DELAY; // recorders send no reordered pictures
    d->pkt_timebase = kMillisecond;
    if (!source.extradata.empty()) {
        // The context frees extradata itself, so it must come from libavutil's allocator; the
        // zeroed padding is there because bitstream readers may read past the end.
        d->extradata = static_cast<uint8_t *>(av_mallocz(source.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!d->extradata) {
            error = "out of memory";
            return nullptr;
        }
        std::memcpy(d->extradata, source.extradata.data(), source.extradata.size());
        d->extradata_size = int(source.extradata.size());
    }
    if (const int e = avcodec_open2(d, decoder, nullptr); e < 0) {
        error = "cannot open the decoder: " + AvError(e);
        return nullptr;
    }
    return r;
}

// Runs at the first picture to encode, since size, aspect ratio and colour range are taken from
// the decoded picture.
bool Recoder::OpenEncoder(const AVFrame &picture)
{
    const AVCodec *codec = codec_ == VideoCodec::H264 ? avcodec_find_encoder_by_name("libx264")
                                                      : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_)
        return Fail("out of memory", AVERROR(ENOMEM));
    AVCodecContext *e = encoder_.get();
    e->width = picture.width;
    e->height = picture.height;
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->sample_aspect_ratio = picture.sample_aspect_ratio;
    e->color_range = picture.color_range;
    e->time_base = kMillisecond;
    // Without B-frames packets leave in the order the pictures went in.
    e->max_b_frames = 0;
    e->gop_size = 1 << 20; // one key frame, the first; the copy brings the next
    e->thread_count = 1;
    // The stream's headers in front of the key frame, as the recording carries them.
    if (codec_ == VideoCodec::H264) {
        av_opt_set(e->priv_data, "preset", "medium", 0);
        av_opt_set(e->priv_data, "tune", "zerolatency", 0);
        av_opt_set(e->priv_data, "crf", "14", 0);
        av_opt_set(e->priv_data, "forced-idr", "1", 0);
    } else {
        e->flags |= AV_CODEC_FLAG_QSCALE;
        // The quality is given in lambda units: quantiser 2 becomes 118 * 2 = 236.
        e->global_quality = FF_QP2LAMBDA * 2;
    }
    if (const int r = avcodec_open2(e, codec, nullptr); r < 0)
        return Fail("cannot open the encoder", r);
    return true;
}

bool Recoder::Drain(std::vector<EncodedPicture> &out)
{
    for (;;) {
        AVPacket *p = packet_.get();
        const int r = avcodec_receive_packet(encoder_.get(), p);
        // EAGAIN means the encoder wants another picture, EOF that it is flushed; neither is a
        // failure.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return Fail("the encoder failed", r);
        EncodedPicture picture;
        picture.bytes.assign(p->data, p->data + p->size);
        picture.ms = p->pts;
        picture.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(picture));
        av_packet_unref(p);
    }
}

bool Recoder::Push(std::span<const uint8_t> payload, int64_t ms, bool encode, std::vector<EncodedPicture> &out)
{
    AVPacket *p = packet_.get();
    av_packet_unref(p);
    // The packet only borrows the payload: it has no buffer reference, so the unref below clears
    // its fields and frees nothing.
    p->data = const_cast<uint8_t *>(payload.data());
    p->size = int(payload.size());
    p->pts = p->dts = ms;
    int r = avcodec_send_packet(decoder_.get(), p);
    av_packet_unref(p);
    // A payload rejected as invalid data does not end the export; the loop below takes whatever
    // pictures are ready, perhaps none.
    if (r < 0 && r != AVERROR_INVALIDDATA)
        return Fail("the decoder failed", r);
    for (;;) {
        AVFrame *f = frame_.get();
        r = avcodec_receive_frame(decoder_.get(), f);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return Fail("the decoder failed", r);
        // Without encode the picture is dropped, but decoding it has left the references that
        // later pictures need.
        if (encode) {
            if (!encoder_ && !OpenEncoder(*f))
                return false;
            f->pts = f->best_effort_timestamp;
            // The decoded frame still carries its type from the recording; NONE clears it so that
            // the encoder chooses for itself.
            f->pict_type = first_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            first_ = false;
            r = avcodec_send_frame(encoder_.get(), f);
            if (r < 0)
                return Fail("the encoder refused a picture", r);
            ++encoded_;
            if (!Drain(out))
                return false;
        }
        av_frame_unref(f);
    }
}

bool Recoder::Flush(std::vector<EncodedPicture> &out)
{
    if (!encoder_)
        return true;
    // A null frame starts draining, after which the encoder accepts no more pictures; a repeated
    // Flush gets EOF and adds nothing.
    const int r = avcodec_send_frame(encoder_.get(), nullptr);
    if (r < 0 && r != AVERROR_EOF)
        return Fail("the encoder failed", r);
    return Drain(out);
}

} // namespace qelvano::exporter
