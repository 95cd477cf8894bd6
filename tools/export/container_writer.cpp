/*
 * Writes one video stream and at most one sound stream into a container through libavformat. Open
 * sets up the streams and writes the header; packets then go through Mux, which converts their
 * times and hands them to the interleaving queue. A picture leaves one call late, because the next
 * one's time gives its duration. Decoded sound becomes PCM packets at once or gathers in
 * aacPending_ until an encoder frame is full. The paths share packet_, so it is cleared between
 * uses. Finish has to come last: the destructor closes the file but writes no held picture,
 * pending samples or trailer.
 */
#include "tools/export/container_writer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace qelvano::exporter {
namespace {

constexpr AVRational kMillisecond{1, 1000};

// Only the path's characters are lowered, so suffix has to be given in lower case: "A.MP4" matches
// ".mp4".
bool EndsWith(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// AAC bit rate for speech-band sound: 5 bits per sample and channel (below the format's
// limit of 6), at most 128 kbit/s.
int64_t AacBitRate(const SoundParams &s)
{
    // 8000 Hz mono gives 40000 bit/s; 44100 Hz stereo would give 441000 and is cut to 128000.
    return std::min<int64_t>(5LL * s.sampleRate * s.channels, 128000);
}

} // namespace

std::optional<Container> ContainerFor(const std::string &path)
{
    if (EndsWith(path, ".mp4") || EndsWith(path, ".m4v"))
        return Container::Mp4;
    if (EndsWith(path, ".mkv"))
        return Container::Matroska;
    if (EndsWith(path, ".mov"))
        return Container::Mov;
    return std::nullopt;
}

const char *ContainerName(Container c)
{
    switch (c) {
    case Container::Mp4: return "mp4";
    case Container::Matroska: return "matroska";
    case Container::Mov: return "mov";
    }
    return "";
}

ContainerWriter::~ContainerWriter() = default;

// Returns false so that a caller can record the error and leave in one statement. libav's text is
// added only for negative codes; 0 means there is none to add.
bool ContainerWriter::Fail(const std::string &what, int code)
{
    error_ = what + (code < 0 ? ": " + AvError(code) : std::string());
    return false;
}

std::unique_ptr<ContainerWriter> ContainerWriter::Open(const std::string &path,
                                                       Container container,
                                                       const VideoParams &video,
                                                       const SoundParams &sound,
                                                       const Metadata &metadata,
                                                       std::string &error)
{
    std::unique_ptr<ContainerWriter> w(new ContainerWriter());
    w->sound_ = sound;
    // Copies the message out before the return destroys w, which frees whatever has been built so
    // far.
    auto fail = [&](const std::string &what, int code) {
        w->Fail(what, code);
        error = w->error_;
        return nullptr;
    };

    AVFormatContext *raw = nullptr;
    int r = avformat_alloc_output_context2(&raw, nullptr, ContainerName(container), path.c_str());
    if (r < 0 || !raw)
        return fail("cannot make the output", r);
    w->output_.reset(raw);
    AVFormatContext *out = w->output_.get();
    for (const auto &[key, value] : metadata)
        if (av_dict_set(&out->metadata, key.c_str(), value.c_str(), 0) < 0)
            return fail("out of memory", AVERROR(ENOMEM));
    w->packet_.reset(av_packet_alloc());
    if (!w->packet_)
        return fail("out of memory", AVERROR(ENOMEM));

    // Video: copied, with the stream's own headers as the codec's extradata.
    AVStream *vs = avformat_new_stream(out, nullptr);
    if (!vs)
        return fail("cannot add the video stream", AVERROR(ENOMEM));
    vs->time_base = kMillisecond;
    AVCodecParameters *vp = vs->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = video.codec == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
    vp->width = video.width;
    vp->height = video.height;
    vp->format = AV_PIX_FMT_YUV420P;
    if (!video.extradata.empty()) {
        // Allocated with libav's allocator because avformat_free_context frees it along with the
        // stream. libav requires the zeroed padding after the data, which extradata_size leaves
        // out.
        vp->extradata = static_cast<uint8_t *>(
            av_mallocz(video.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!vp->extradata)
            return fail("out of memory", AVERROR(ENOMEM));
        std::memcpy(vp->extradata, video.extradata.data(), video.extradata.size());
        vp->extradata_size = int(video.extradata.size());
    }
    w->videoStream_ = vs;

    if (sound.kind != SoundKind::None) {
        AVStream *as = avformat_new_stream(out, nullptr);
        if (!as)
            return fail("cannot add the sound stream", AVERROR(ENOMEM));
        // One tick per sample, so sound times are plain sample positions.
        as->time_base = AVRational{1, sound.sampleRate};
        AVCodecParameters *ap = as->codecpar;
        if (sound.kind == SoundKind::Mpeg) {
            ap->codec_type = AVMEDIA_TYPE_AUDIO;
            ap->codec_id = sound.mpegLayer == 3   ? AV_CODEC_ID_MP3
                           : sound.mpegLayer == 2 ? AV_CODEC_ID_MP2
                                                  : AV_CODEC_ID_MP1;
            ap->sample_rate = sound.sampleRate;
            av_channel_layout_default(&ap->ch_layout, sound.channels);
        } else if (container == Container::Mp4) {
            const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
            if (!codec)
                return fail("libavcodec has no AAC encoder", 0);
            w->aac_.reset(avcodec_alloc_context3(codec));
            if (!w->aac_)
                return fail("out of memory", AVERROR(ENOMEM));
            AVCodecContext *c = w->aac_.get();
            c->sample_fmt = AV_SAMPLE_FMT_FLTP;
            c->sample_rate = sound.sampleRate;
            av_channel_layout_default(&c->ch_layout, sound.channels);
            c->bit_rate = AacBitRate(sound);
            c->time_base = AVRational{1, sound.sampleRate};
            // Such containers keep the codec's setup in their header, not in the packets. The flag
            // must be set before avcodec_open2, which then fills the extradata that
            // avcodec_parameters_from_context copies to the stream.
            if (out->oformat->flags & AVFMT_GLOBALHEADER)
                c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            r = avcodec_open2(c, codec, nullptr);
            if (r < 0)
                return fail("cannot open the AAC encoder", r);
            r = avcodec_parameters_from_context(ap, c);
            if (r < 0)
                return fail("cannot describe the AAC stream", r);
            w->aacFrame_.reset(av_frame_alloc());
            if (!w->aacFrame_)
                return fail("out of memory", AVERROR(ENOMEM));
        } else {
            ap->codec_type = AVMEDIA_TYPE_AUDIO;
            ap->codec_id = AV_CODEC_ID_PCM_S16LE;
            ap->sample_rate = sound.sampleRate;
            av_channel_layout_default(&ap->ch_layout, sound.channels);
            ap->bits_per_coded_sample = 16;
            // Bytes for one sample of all channels: 4 for stereo.
            ap->block_align = 2 * sound.channels;
            ap->bit_rate = int64_t(sound.sampleRate) * 16 * sound.channels;
        }
        w->soundStream_ = as;
    }

    // The file is opened only once the streams are set up, so an earlier failure leaves an
    // existing file at path as it was.
    r = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0)
        return fail("cannot create the file", r);
    r = avformat_write_header(out, nullptr);
    if (r < 0)
        return fail("cannot write the container header", r);
    return w;
}

bool ContainerWriter::Mux(AVPacket *packet, AVStream *stream, AVRational from)
{
    packet->stream_index = stream->index;
    // The stream's time base is read here, not assumed, because avformat_write_header may replace
    // the one Open asked for. Position 44100 at 1/44100 becomes 1000 in a stream that counts
    // milliseconds.
    av_packet_rescale_ts(packet, from, stream->time_base);
    const int r = av_interleaved_write_frame(output_.get(), packet);
    if (r < 0)
        return Fail("cannot write a packet", r);
    return true;
}

// Writes the held picture, if there is one, lasting until nextMs. A picture held at 80 with nextMs
// 120 gets 40 ms, and that duration is kept for the last picture, which has no successor.
bool ContainerWriter::FlushHeldPicture(int64_t nextMs)
{
    if (!holding_)
        return true;
    // Cleared before the write, so a picture that fails is not sent again by a later call.
    holding_ = false;
    if (nextMs > heldMs_)
        lastDuration_ = nextMs - heldMs_;
    AVPacket *p = packet_.get();
    av_packet_unref(p);
    // Points into the source's bytes; the interleaving queue takes its own copy.
    p->data = const_cast<uint8_t *>(heldPayload_.data());
    p->size = int(heldPayload_.size());
    p->pts = p->dts = heldMs_;
    p->duration = lastDuration_;
    p->flags = heldKey_ ? AV_PKT_FLAG_KEY : 0;
    ++pictures_;
    const bool ok = Mux(p, videoStream_, kMillisecond);
    av_packet_unref(p);
    return ok;
}

bool ContainerWriter::WriteVideo(std::span<const uint8_t> payload, int64_t ms, bool key)
{
    // The comparison is with the time as adjusted, so a run of equal times keeps rising: 100, 100,
    // 100 becomes 100, 101, 102, with two counted.
    if (lastMs_ && ms <= *lastMs_) {
        ms = *lastMs_ + 1;
        ++adjusted_;
    }
    lastMs_ = ms;
    // Must run before the held fields are overwritten: it still needs the previous payload and
    // time, and ms ends that picture.
    if (!FlushHeldPicture(ms))
        return false;
    heldPayload_ = payload;
    heldMs_ = ms;
    heldKey_ = key;
    holding_ = true;
    return true;
}

// The packet only borrows the caller's bytes: no buffer reference is set, so unreferencing it does
// not free them.
bool ContainerWriter::WriteMpegAudio(std::span<const uint8_t> frame, int64_t pts, int samples)
{
    AVPacket *p = packet_.get();
    av_packet_unref(p);
    p->data = const_cast<uint8_t *>(frame.data());
    p->size = int(frame.size());
    p->pts = p->dts = pts;
    p->duration = samples;
    p->flags = AV_PKT_FLAG_KEY;
    const bool ok = Mux(p, soundStream_, AVRational{1, sound_.sampleRate});
    av_packet_unref(p);
    return ok;
}

bool ContainerWriter::WritePcmPacket(std::span<const int16_t> samples, int64_t pts)
{
    AVPacket *p = packet_.get();
    av_packet_unref(p);
    p->data = reinterpret_cast<uint8_t *>(const_cast<int16_t *>(samples.data()));
    p->size = int(samples.size() * sizeof(int16_t));
    p->pts = p->dts = pts;
    // samples counts both channels of stereo, the duration does not: 1600 values in stereo last
    // 800 ticks.
    p->duration = int64_t(samples.size()) / sound_.channels;
    p->flags = AV_PKT_FLAG_KEY;
    const bool ok = Mux(p, soundStream_, AVRational{1, sound_.sampleRate});
    av_packet_unref(p);
    return ok;
}

bool ContainerWriter::WritePcm(std::span<const int16_t> samples, int64_t pts)
{
    // Without a sound stream the samples are dropped and the call still succeeds.
    if (!soundStream_ || samples.empty())
        return true;
    // Sound is one continuous run of samples: a gap becomes silence, written a second at
    // a time; samples stamped before the end of the previous ones follow them.
    if (pcmEnd_ && pts > *pcmEnd_) {
        const std::vector<int16_t> second(size_t(sound_.sampleRate) * size_t(sound_.channels), 0);
        // AppendPcm moves pcmEnd_ forward, which ends the loop. At 8000 Hz, with the end at 8000
        // and pts 20000, it writes 8000 and then 4000 samples of silence.
        while (pts > *pcmEnd_) {
            const int64_t n = std::min<int64_t>(pts - *pcmEnd_, sound_.sampleRate);
            if (!AppendPcm(std::span(second).first(size_t(n) * size_t(sound_.channels)), *pcmEnd_))
                return false;
        }
    }
    // The first call has no end to follow and starts at its own pts, with no silence before it.
    return AppendPcm(samples, pcmEnd_.value_or(pts));
}

bool ContainerWriter::AppendPcm(std::span<const int16_t> samples, int64_t pts)
{
    if (!pcmEnd_)
        aacNextPts_ = pts; // the encoder's samples run on from here
    pcmEnd_ = pts + int64_t(samples.size()) / sound_.channels;
    if (!aac_)
        return WritePcmPacket(samples, pts);
    aacPending_.insert(aacPending_.end(), samples.begin(), samples.end());
    return EncodeAac(false);
}

// Encodes the whole frames in aacPending_ and leaves the rest for the next call; flush also
// encodes the rest and ends the encoder. In mono with 1024-sample frames, 2500 pending samples
// give two frames and leave 452.
bool ContainerWriter::EncodeAac(bool flush)
{
    AVCodecContext *c = aac_.get();
    const int channels = sound_.channels;
    const size_t frameSamples = size_t(c->frame_size) * size_t(channels);
    size_t used = 0;
    // Takes packets until the encoder wants more input (EAGAIN) or has ended (EOF); both count as
    // success. One frame sent may yield no packet or several.
    auto drain = [&]() {
        for (;;) {
            AVPacket *p = packet_.get();
            const int r = avcodec_receive_packet(c, p);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return Fail("the AAC encoder failed", r);
            if (!Mux(p, soundStream_, c->time_base))
                return false;
            av_packet_unref(p);
        }
    };
    while (aacPending_.size() - used >= frameSamples ||
           (flush && aacPending_.size() > used)) {
        const size_t n = std::min(frameSamples, aacPending_.size() - used);
        AVFrame *f = aacFrame_.get();
        // The encoder may still hold the previous buffer, so a new one is allocated for this
        // frame. Unreferencing also resets the fields, and av_frame_get_buffer needs format,
        // sample count and layout set again first.
        av_frame_unref(f);
        f->format = c->sample_fmt;
        f->sample_rate = c->sample_rate;
        const size_t count = n / size_t(channels);
        // A short last frame: as it is where the encoder takes one, else padded with silence.
        const bool small = (c->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        f->nb_samples = small ? int(count) : c->frame_size;
        int r = av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        if (r >= 0)
            r = av_frame_get_buffer(f, 0);
        if (r < 0)
            return Fail("out of memory", r);
        const int16_t *in = aacPending_.data() + used;
        // Splits interleaved 16-bit samples into one float plane per channel, scaled to -1.0 up to
        // just under 1.0: 16384 becomes 0.5.
        for (int ch = 0; ch < channels; ++ch) {
            float *plane = reinterpret_cast<float *>(f->data[ch]);
            for (size_t i = 0; i < size_t(f->nb_samples); ++i)
                plane[i] =
                    i < count ? float(in[i * size_t(channels) + size_t(ch)]) / 32768.0f : 0.0f;
        }
        f->pts = aacNextPts_;
        // Advances by a full frame even after a short one, which is harmless as only the last
        // frame can be short.
        aacNextPts_ += c->frame_size;
        used += n;
        r = avcodec_send_frame(c, f);
        if (r < 0)
            return Fail("the AAC encoder refused samples", r);
        if (!drain())
            return false;
    }
    // Removed once after the loop, since in points into the vector while frames are being filled.
    aacPending_.erase(aacPending_.begin(), aacPending_.begin() + ptrdiff_t(used));
    if (flush) {
        // A null frame tells the encoder that no more input comes, so that drain gets the packets
        // it has delayed. EOF here means it was already told.
        const int r = avcodec_send_frame(c, nullptr);
        if (r < 0 && r != AVERROR_EOF)
            return Fail("the AAC encoder failed", r);
        return drain();
    }
    return true;
}

bool ContainerWriter::Finish()
{
    // Reuses the previous duration for the last picture, or the initial 40 ms when there was only
    // one. Picture and encoder packets must be out before the trailer, which completes the file.
    if (!FlushHeldPicture(heldMs_ + lastDuration_))
        return false;
    if (aac_ && !EncodeAac(true))
        return false;
    const int r = av_write_trailer(output_.get());
    if (r < 0)
        return Fail("cannot finish the container", r);
    // Closed here so that a late write error is reported. avio_closep also nulls pb, so the
    // deleter does not close it again.
    const int closed = avio_closep(&output_->pb);
    if (closed < 0)
        return Fail("cannot close the output", closed);
    return true;
}

} // namespace qelvano::exporter
