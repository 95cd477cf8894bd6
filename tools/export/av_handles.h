// Owning handles for the libavformat and libavcodec objects the exporter uses: each C
// handle wrapped once, freed by its own library call.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace qelvano::exporter {

struct CodecContextDeleter {
    void operator()(AVCodecContext *c) const noexcept { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const noexcept { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const noexcept { av_frame_free(&f); }
};
// An output context together with its opened file: the file is closed, then the
// context freed.
struct OutputContextDeleter {
    void operator()(AVFormatContext *f) const noexcept
    {
        if (f->pb && !(f->oformat->flags & AVFMT_NOFILE))
            avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// libav's text for an error code.
inline std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace qelvano::exporter
