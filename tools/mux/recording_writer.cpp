#include "tools/mux/recording_writer.h"

#include <algorithm>
#include <limits>

namespace qelvano::mux {
namespace {

using format::FrameForm;
using format::FrameHeader;

struct Planned {
    uint64_t time;     // ms from the start, unwrapped
    bool video;
    size_t unit;       // index into the pictures or the sound frames
};

// Pictures first, then sound frames, ordered by time; a picture goes before sound of
// the same time, so that sound follows the picture it belongs to.
std::vector<Planned> Interleave(std::span<const elementary::Unit> pictures,
                                const AudioInput *audio, const MuxOptions &o)
{
    std::vector<Planned> plan;
    for (size_t i = 0; i < pictures.size(); ++i)
        plan.push_back({uint64_t(i) * 1000 * o.rateDen / o.rateNum, true, i});
    if (audio) {
        uint64_t samples = 0;
        const uint64_t rate = uint64_t(audio->stream.format.sampleRate);
        for (size_t j = 0; j < audio->stream.frames.size(); ++j) {
            plan.push_back({samples * 1000 / rate, false, j});
            samples += uint64_t(audio->stream.format.samples);
        }
    }
    std::stable_sort(plan.begin(), plan.end(), [](const Planned &a, const Planned &b) {
        return a.time != b.time ? a.time < b.time : a.video > b.video;
    });
    return plan;
}

format::StreamHeader MakeStreamHeader(const VideoInput &video, const AudioInput *audio,
                                      const MuxOptions &o)
{
    format::StreamHeader h;
    h.SetMagic();
    h.version = o.version;
    h.videoCodec = o.videoCodec.value_or(video.codec);
    h.secondCodec = h.videoCodec;
    h.width = o.width.value_or(video.stream.size.width);
    h.height = o.height.value_or(video.stream.size.height);
    if (audio) {
        const elementary::MpegAudioHeader &a = audio->stream.format;
        h.audioCodec = format::kAudioMpeg;
        h.hasAudio = 1;
        h.channels = uint16_t(a.channels);
        h.audioBitRate = uint16_t(a.bitRate);
        h.sampleRate = uint32_t(a.sampleRate);
    }
    if (o.audioCodec)
        h.audioCodec = *o.audioCodec;
    if (o.hasAudio)
        h.hasAudio = *o.hasAudio;
    return h;
}

// Garbage that holds no sync pattern, so that it is damage between frames and never a
// frame of its own.
void AppendGarbage(std::vector<uint8_t> &out, size_t count, uint32_t &state)
{
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        uint8_t b = uint8_t(state >> 24);
        if (b == 0x01)
            b = 0x02;
        out.push_back(b);
    }
}

} // namespace

Recording WriteRecording(const VideoInput &video, const AudioInput *audio, const MuxOptions &o)
{
    Recording rec;
    if (o.rateNum == 0 || o.rateDen == 0) {
        rec.error = "the frame rate must be above 0";
        return rec;
    }
    if (o.version != 1 && o.version != 2) {
        rec.error = "the header version must be 1 or 2";
        return rec;
    }
    if (!o.embedAtPictures.empty() && o.form != FrameForm::Long) {
        rec.error = "embedded headers need long frame headers";
        return rec;
    }
    if (audio && audio->stream.format.sampleRate <= 0) {
        rec.error = "the sound stream has no sample rate";
        return rec;
    }
    if (o.firstPicture >= video.stream.pictures.size()) {
        rec.error = "the stream has " + std::to_string(video.stream.pictures.size()) +
                    " pictures: none is left from picture " + std::to_string(o.firstPicture);
        return rec;
    }
    // Sequence numbers over the whole stream: 0 at a key picture, counting up.
    std::vector<uint32_t> sequences;
    for (const elementary::Unit &u : video.stream.pictures)
        sequences.push_back(u.key || sequences.empty() ? 0 : sequences.back() + 1);
    const std::span<const elementary::Unit> pictures =
        std::span(video.stream.pictures).subspan(o.firstPicture);
    if (!o.embedAtPictures.empty() && *o.embedAtPictures.rbegin() >= pictures.size()) {
        rec.error = "embedded header at picture " + std::to_string(*o.embedAtPictures.rbegin()) +
                    ", but the stream has " + std::to_string(pictures.size()) + " pictures";
        return rec;
    }

    const std::vector<Planned> plan = Interleave(pictures, audio, o);
    rec.header = MakeStreamHeader(video, audio, o);

    // Frame headers first, so that the stream header can carry the totals.
    for (size_t k = 0; k < plan.size(); ++k) {
        const Planned &p = plan[k];
        const uint32_t ts = uint32_t(o.startTimestamp + p.time);
        const elementary::Unit &u = p.video ? pictures[p.unit] : audio->stream.frames[p.unit];
        if (p.video && u.size > size_t(std::numeric_limits<int32_t>::max())) {
            rec.error = "picture " + std::to_string(p.unit) + " is too large for a frame";
            return rec;
        }
        if (!p.video && u.size > 0xFFFF) {
            rec.error = "sound frame " + std::to_string(p.unit) + " is too large for a frame";
            return rec;
        }
        const int32_t videoLength = p.video ? int32_t(u.size) : 0;
        const uint16_t audioLength = p.video ? 0 : uint16_t(u.size);
        const bool key = p.video && u.key;
        const uint32_t seq = p.video ? sequences[o.firstPicture + p.unit] : 0;
        FrameRecord fr;
        fr.picture = p.video ? p.unit : 0;
        fr.header = o.form == FrameForm::Short
                        ? format::MakeShortHeader(ts, videoLength, audioLength, key, seq)
                        : format::MakeLongHeader(ts, uint32_t(k), videoLength, audioLength, key,
                                                 seq, p.video && o.embedAtPictures.count(p.unit));
        rec.frames.push_back(fr);
    }
    if (!rec.frames.empty()) {
        rec.header.frameCount = uint32_t(rec.frames.size());
        rec.header.firstTimestamp = rec.frames.front().header.timestamp;
        rec.header.lastTimestamp = rec.frames.back().header.timestamp;
        if (o.version == 2 && o.form == FrameForm::Long) {
            rec.header.firstCarried = rec.frames.front().header.carried;
            rec.header.lastCarried = rec.frames.back().header.carried;
        }
    }

    for (const Garbage &g : o.garbage)
        if (g.afterFrame >= rec.frames.size()) {
            rec.error = "garbage after frame " + std::to_string(g.afterFrame) +
                        ", but the recording has " + std::to_string(rec.frames.size()) + " frames";
            return rec;
        }

    // The embedded header announces the channel as the file header does, in the 60-byte
    // form.
    format::StreamHeader embedded = rec.header;
    embedded.version = 1;
    uint8_t embeddedBytes[format::kStreamHeaderV1Size];
    format::SerializeStreamHeader(embedded, embeddedBytes);

    std::vector<uint8_t> &out = rec.bytes;
    out.resize(rec.header.Size());
    format::SerializeStreamHeader(rec.header, out);
    std::vector<uint64_t> frameEnds;
    uint32_t state = o.seed;
    for (size_t k = 0; k < plan.size(); ++k) {
        FrameRecord &fr = rec.frames[k];
        fr.offset = out.size();
        uint8_t head[format::kLongHeaderSize];
        const size_t headLength = format::SerializeFrameHeader(fr.header, head);
        out.insert(out.end(), head, head + headLength);
        if (fr.header.HasEmbeddedHeader())
            out.insert(out.end(), embeddedBytes, embeddedBytes + sizeof embeddedBytes);
        const elementary::Unit &u =
            plan[k].video ? pictures[plan[k].unit] : audio->stream.frames[plan[k].unit];
        const uint8_t *src = (plan[k].video ? video.bytes : audio->bytes).data() + u.offset;
        out.insert(out.end(), src, src + u.size);
        frameEnds.push_back(out.size());
        for (const Garbage &g : o.garbage)
            if (g.afterFrame == k)
                AppendGarbage(out, g.count, state);
    }

    for (const BitFlip &f : o.flips) {
        if (f.frame >= rec.frames.size() ||
            f.offset >= frameEnds[f.frame] - rec.frames[f.frame].offset) {
            rec.error = "bit flip at frame " + std::to_string(f.frame) + " byte " +
                        std::to_string(f.offset) + " lies outside the recording's frames";
            return rec;
        }
        out[rec.frames[f.frame].offset + f.offset] ^= f.mask;
    }
    if (o.truncateLast) {
        if (rec.frames.empty() || o.truncateLast >= frameEnds.back() - rec.frames.back().offset) {
            rec.error = "cannot cut " + std::to_string(o.truncateLast) +
                        " bytes: the last frame is shorter";
            return rec;
        }
        // Whatever follows the last frame (garbage) goes with the cut.
        out.resize(frameEnds.back() - o.truncateLast);
    }
    return rec;
}

} // namespace qelvano::mux
