/*
 * Turns cut video and sound units into the bytes of one recording, working in two passes over a
 * shared plan. WriteRecording checks the options, joins the pictures of the streams into one list
 * and has Interleave order them with the sound. The first pass makes a frame header for each
 * planned frame, from which the stream header takes its totals; the second writes the bytes, so
 * index k means the same frame in the plan and in rec.frames. Cuts and garbage go in during the
 * second pass, while length overrides, bit flips and the final truncation are applied to the
 * finished bytes, in that order. A failure sets rec.error and returns at once, possibly with
 * frames or bytes already filled in, so callers must look at the error first.
 */
#include "tools/mux/recording_writer.h"

#include <algorithm>
#include <array>
#include <limits>

namespace qelvano::mux {
namespace {

using format::FrameForm;
using format::FrameHeader;

// One picture of the recording: its bytes and the video stream it comes from.
struct Picture {
    // Points into the bytes of the VideoInput and owns nothing, so the input has to outlive the
    // call.
    const uint8_t *data;
    size_t size;
    bool key;
    size_t stream;
    uint32_t sequence; // 0 at a key picture, counting up within its stream
};

// One frame of the file before it is written. The two times differ just for a picture stamped
// earlier than one before it: time decides the position, stamp goes into the frame header.
struct Planned {
    uint64_t time;     // ms from the start, unwrapped: where the frame goes in the file
    bool video;
    size_t unit;       // index into the pictures or the sound frames
    uint64_t stamp;    // ms from the start: its timestamp
};

// Pictures first, then sound frames, ordered by time; a picture goes before sound of
// the same time, so that sound follows the picture it belongs to. Pictures keep their
// order: one stamped earlier than the one before it (a B-frame) goes where that one
// went.
std::vector<Planned> Interleave(std::span<const Picture> pictures,
                                const AudioInput *audio, const MuxOptions &o)
{
    std::vector<Planned> plan;
    // Running maximum of the stamps, which keeps pictures in their given order through the sort.
    // Stamps 0, 120, 40, 80 get the times 0, 120, 120, 120.
    uint64_t latest = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Computed from the index rather than by adding up a rounded duration, so rounding errors
        // don't build up: at 30000/1001 the pictures fall at 33, 66 and 100 ms after the first.
        // The caller has ruled out a rateNum of 0.
        const uint64_t stamp =
            o.pictureTimes.empty() ? uint64_t(i) * 1000 * o.rateDen / o.rateNum : o.pictureTimes[i];
        latest = i == 0 ? stamp : std::max(latest, stamp);
        plan.push_back({latest, true, i, stamp});
    }
    if (audio) {
        // Counts samples, not milliseconds, for the same reason: frames of 1152 samples at 44100
        // Hz start at 0, 26, 52 and 78 ms. The division relies on the caller's check of the sample
        // rate.
        uint64_t samples = 0;
        const uint64_t rate = uint64_t(audio->stream.format.sampleRate);
        for (size_t j = 0; j < audio->stream.frames.size(); ++j) {
            plan.push_back({samples * 1000 / rate, false, j, samples * 1000 / rate});
            samples += uint64_t(audio->stream.format.samples);
        }
    }
    // The sort must be stable: pictures sharing a time, as B-frames do, compare equal and would
    // otherwise lose their order.
    std::stable_sort(plan.begin(), plan.end(), [](const Planned &a, const Planned &b) {
        return a.time != b.time ? a.time < b.time : a.video > b.video;
    });
    return plan;
}

// The header of the recording while `video` plays; the options' overrides apply to the
// first stream only.
format::StreamHeader MakeStreamHeader(const VideoInput &video, bool first,
                                      const AudioInput *audio, const MuxOptions &o)
{
    format::StreamHeader h;
    h.SetMagic();
    h.version = o.version;
    h.videoCodec = first ? o.videoCodec.value_or(video.codec) : video.codec;
    h.secondCodec = h.videoCodec;
    h.width = first ? o.width.value_or(video.stream.size.width) : video.stream.size.width;
    h.height = first ? o.height.value_or(video.stream.size.height) : video.stream.size.height;
    if (audio) {
        const elementary::MpegAudioHeader &a = audio->stream.format;
        h.audioCodec = format::kAudioMpeg;
        h.hasAudio = 1;
        h.channels = uint16_t(a.channels);
        h.audioBitRate = uint16_t(a.bitRate);
        h.sampleRate = uint32_t(a.sampleRate);
    }
    // These two overrides don't depend on `first`, and they apply even without a sound stream, so
    // a header can announce sound that the recording doesn't have.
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
        // A linear congruential generator modulo 2^32. The state is the caller's and carries on
        // from one run of garbage to the next, so a given seed reproduces the same file. The byte
        // is taken from the top because the low bits of such a generator repeat after short
        // periods.
        state = state * 1664525u + 1013904223u;
        uint8_t b = uint8_t(state >> 24);
        if (b == 0x01)
            b = 0x02;
        out.push_back(b);
    }
}

} // namespace

Recording WriteRecording(std::span<const VideoInput> videos, const AudioInput *audio,
                         const MuxOptions &o)
{
    Recording rec;
    if (videos.empty()) {
        rec.error = "no video stream";
        return rec;
    }
    // Checked even when pictureTimes replaces the frame rate.
    if (o.rateNum == 0 || o.rateDen == 0) {
        rec.error = "the frame rate must be above 0";
        return rec;
    }
    if (o.version != 1 && o.version != 2) {
        rec.error = "the header version must be 1 or 2";
        return rec;
    }
    if ((!o.embedAtPictures.empty() || !o.embedOverrides.empty()) && o.form != FrameForm::Long) {
        rec.error = "embedded headers need long frame headers";
        return rec;
    }
    if (audio && audio->stream.format.sampleRate <= 0) {
        rec.error = "the sound stream has no sample rate";
        return rec;
    }
    if (videos.size() > 1 && o.form != FrameForm::Long) {
        rec.error = "a change of video stream needs long frame headers (for its embedded header)";
        return rec;
    }
    // The pictures of all streams in order, with sequence numbers over each whole stream.
    std::vector<Picture> all;
    std::set<size_t> streamStarts; // the picture (of the recording) where a later stream begins
    for (size_t s = 0; s < videos.size(); ++s) {
        const VideoInput &v = videos[s];
        // The first stream is exempt, as a recording may begin between key pictures. An empty
        // later stream is refused too, before front() is called on it.
        if (s > 0 && (v.stream.pictures.empty() || !v.stream.pictures.front().key)) {
            rec.error = "video stream " + std::to_string(s + 1) + " does not begin with a key picture";
            return rec;
        }
        for (const elementary::Unit &u : v.stream.pictures) {
            const bool sameStream = !all.empty() && all.back().stream == s;
            // Numbered before firstPicture is applied, so a recording begun in mid-stream keeps
            // the true count: key, P, P, key, P gives 0, 1, 2, 0, 1, and with firstPicture 2 the
            // first number written is 2. A stream's first picture gets 0 even if it isn't a key
            // picture.
            const uint32_t seq = u.key || !sameStream ? 0 : all.back().sequence + 1;
            all.push_back({v.bytes.data() + u.offset, u.size, u.key, s, seq});
        }
    }
    // Also catches input without a single picture, so pictures.front() below is valid.
    if (o.firstPicture >= all.size()) {
        rec.error = "the stream has " + std::to_string(all.size()) +
                    " pictures: none is left from picture " + std::to_string(o.firstPicture);
        return rec;
    }
    // A view into `all`, which must not grow from here on. Picture numbers from now on count from
    // firstPicture.
    const std::span<const Picture> pictures = std::span(all).subspan(o.firstPicture);
    // Starts at 1 because the file header already describes the stream the recording opens with.
    // Streams of 3 and 2 pictures with firstPicture 1 give the start 2; with firstPicture 3 there
    // is none.
    for (size_t i = 1; i < pictures.size(); ++i)
        if (pictures[i].stream != pictures[i - 1].stream)
            streamStarts.insert(i);
    // An override implies an embedded header at its picture, even if embedAtPictures doesn't list
    // it. The set is sorted, so its last element is enough for the range check.
    std::set<size_t> embedAt = o.embedAtPictures;
    for (const auto &[picture, override] : o.embedOverrides)
        embedAt.insert(picture);
    if (!embedAt.empty() && *embedAt.rbegin() >= pictures.size()) {
        rec.error = "embedded header at picture " + std::to_string(*embedAt.rbegin()) +
                    ", but the stream has " + std::to_string(pictures.size()) + " pictures";
        return rec;
    }

    if (!o.pictureTimes.empty() && o.pictureTimes.size() < pictures.size()) {
        rec.error = std::to_string(o.pictureTimes.size()) + " picture times for " +
                    std::to_string(pictures.size()) + " pictures";
        return rec;
    }
    const std::vector<Planned> plan = Interleave(pictures, audio, o);
    // Describes the stream of the first picture kept, which is a later one if firstPicture skips
    // the whole first stream; the overrides of codec and size then don't apply.
    rec.header = MakeStreamHeader(videos[pictures.front().stream],
                                  pictures.front().stream == 0, audio, o);

    // Frame headers first, so that the stream header can carry the totals.
    for (size_t k = 0; k < plan.size(); ++k) {
        const Planned &p = plan[k];
        // The sum is 64 bits wide and the cast wraps it: a start of 0xFFFFFFF0 plus 40 ms gives
        // 0x18. Ordering is already settled by the unwrapped times.
        const uint32_t ts = uint32_t(o.startTimestamp + p.stamp);
        const size_t size = p.video ? pictures[p.unit].size : audio->stream.frames[p.unit].size;
        // The video length is a signed 32-bit value and the sound length an unsigned 16-bit one,
        // so larger units would be silently changed by the casts below.
        if (p.video && size > size_t(std::numeric_limits<int32_t>::max())) {
            rec.error = "picture " + std::to_string(p.unit) + " is too large for a frame";
            return rec;
        }
        if (!p.video && size > 0xFFFF) {
            rec.error = "sound frame " + std::to_string(p.unit) + " is too large for a frame";
            return rec;
        }
        const int32_t videoLength = p.video ? int32_t(size) : 0;
        const uint16_t audioLength = p.video ? 0 : uint16_t(size);
        const bool key = p.video && pictures[p.unit].key;
        const uint32_t seq = p.video ? pictures[p.unit].sequence : 0;
        // The test for video matters: a sound frame's unit counts sound frames and could equal a
        // listed picture number.
        const bool embed =
            p.video && (embedAt.count(p.unit) || streamStarts.count(p.unit));
        FrameRecord fr;
        // Sound frames get 0 as well, so the header has to be consulted to tell them from picture
        // 0.
        fr.picture = p.video ? p.unit : 0;
        fr.header = o.form == FrameForm::Short
                        ? format::MakeShortHeader(ts, videoLength, audioLength, key, seq)
                        : format::MakeLongHeader(ts, uint32_t(k), videoLength, audioLength, key,
                                                 seq, embed);
        rec.frames.push_back(fr);
    }
    if (!rec.frames.empty()) {
        rec.header.frameCount = uint32_t(rec.frames.size());
        rec.header.firstTimestamp = rec.frames.front().header.timestamp;
        // Taken from the last frame in file order, which isn't necessarily the latest stamp when
        // pictures are stored out of time order.
        rec.header.lastTimestamp = rec.frames.back().header.timestamp;
        if (o.version == 2 && o.form == FrameForm::Long) {
            rec.header.firstCarried = rec.frames.front().header.carried;
            rec.header.lastCarried = rec.frames.back().header.carried;
        }
    }

    for (const Cut &c : o.cuts)
        if (c.frame >= rec.frames.size()) {
            rec.error = "cut of frame " + std::to_string(c.frame) + ", but the recording has " +
                        std::to_string(rec.frames.size()) + " frames";
            return rec;
        }
    for (const LengthOverride &l : o.lengths)
        if (l.frame >= rec.frames.size()) {
            rec.error = "length of frame " + std::to_string(l.frame) + ", but the recording has " +
                        std::to_string(rec.frames.size()) + " frames";
            return rec;
        }
    for (const Garbage &g : o.garbage)
        if (g.afterFrame >= rec.frames.size()) {
            rec.error = "garbage after frame " + std::to_string(g.afterFrame) +
                        ", but the recording has " + std::to_string(rec.frames.size()) + " frames";
            return rec;
        }

    // An embedded header announces the channel as the file header does, in the 60-byte
    // form, with the codec and picture size of the video stream its picture belongs to.
    std::vector<format::StreamHeader> embeddedHeaders(videos.size());
    for (size_t s = 0; s < videos.size(); ++s) {
        format::StreamHeader &embedded = embeddedHeaders[s];
        // Starts from the finished file header, so that the totals and sound fields are carried
        // over, then takes codec and size from the stream itself. Version 1 makes it fit the fixed
        // array it is serialized into below.
        embedded = rec.header;
        const format::StreamHeader own = MakeStreamHeader(videos[s], s == 0, audio, o);
        embedded.version = 1;
        embedded.videoCodec = own.videoCodec;
        embedded.secondCodec = own.secondCodec;
        embedded.width = own.width;
        embedded.height = own.height;
    }

    std::vector<uint8_t> &out = rec.bytes;
    out.resize(rec.header.Size());
    format::SerializeStreamHeader(rec.header, out);
    // Where each frame ends, after its cuts and before any garbage; flips and truncation are
    // measured against it.
    std::vector<uint64_t> frameEnds;
    uint32_t state = o.seed;
    for (size_t k = 0; k < plan.size(); ++k) {
        FrameRecord &fr = rec.frames[k];
        fr.offset = out.size();
        uint8_t head[format::kLongHeaderSize];
        const size_t headLength = format::SerializeFrameHeader(fr.header, head);
        out.insert(out.end(), head, head + headLength);
        if (fr.header.HasEmbeddedHeader()) {
            // A copy, so that an override at one picture doesn't leak into later embedded headers
            // of the same stream.
            format::StreamHeader embedded = embeddedHeaders[pictures[plan[k].unit].stream];
            if (const auto it = o.embedOverrides.find(plan[k].unit); it != o.embedOverrides.end()) {
                if (it->second.codec)
                    embedded.videoCodec = embedded.secondCodec = *it->second.codec;
                embedded.width = it->second.width.value_or(embedded.width);
                embedded.height = it->second.height.value_or(embedded.height);
            }
            std::array<uint8_t, format::kStreamHeaderV1Size> e;
            format::SerializeStreamHeader(embedded, e);
            out.insert(out.end(), e.begin(), e.end());
        }
        if (plan[k].video) {
            const Picture &pic = pictures[plan[k].unit];
            out.insert(out.end(), pic.data, pic.data + pic.size);
        } else {
            const elementary::Unit &u = audio->stream.frames[plan[k].unit];
            out.insert(out.end(), audio->bytes.data() + u.offset,
                       audio->bytes.data() + u.offset + u.size);
        }
        for (const Cut &c : o.cuts)
            if (c.frame == k) {
                // The limit is everything after the frame header, an embedded header included.
                // Several cuts of one frame add up: with 100 bytes there, 60 and 40 pass, but 60
                // and 41 fail.
                if (c.count > out.size() - fr.offset - headLength) {
                    rec.error = "cannot cut " + std::to_string(c.count) + " bytes of frame " +
                                std::to_string(k) + ": its payload is shorter";
                    return rec;
                }
                out.resize(out.size() - c.count);
            }
        frameEnds.push_back(out.size());
        for (const Garbage &g : o.garbage)
            if (g.afterFrame == k)
                AppendGarbage(out, g.count, state);
    }

    for (const LengthOverride &l : o.lengths) {
        const FrameRecord &fr = rec.frames[l.frame];
        // Byte position of the video length within the frame header, written low byte first: 1000
        // becomes E8 03 00 00. Just the bytes change; the FrameRecord keeps the true length.
        const size_t field = fr.header.form == FrameForm::Short ? 8 : 20;
        for (size_t i = 0; i < 4; ++i)
            out[fr.offset + field + i] = uint8_t(uint32_t(l.videoLength) >> (8 * i));
    }
    for (const BitFlip &f : o.flips) {
        // The frame number is tested first, since it indexes both arrays. Offsets count from the
        // frame header and stop at the shortened end, so garbage can't be flipped.
        if (f.frame >= rec.frames.size() ||
            f.offset >= frameEnds[f.frame] - rec.frames[f.frame].offset) {
            rec.error = "bit flip at frame " + std::to_string(f.frame) + " byte " +
                        std::to_string(f.offset) + " lies outside the recording's frames";
            return rec;
        }
        out[rec.frames[f.frame].offset + f.offset] ^= f.mask;
    }
    // Comes last because the steps above write at recorded offsets, which might no longer exist
    // after shrinking. At least one byte of the last frame must remain, though the cut may reach
    // into its header; 0 leaves the file and any trailing garbage as they are.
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
