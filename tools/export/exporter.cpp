#include "tools/export/exporter.h"

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <utility>

#include "tools/export/container_writer.h"
#include "tools/export/recording_source.h"
#include "tools/export/sound_decoder.h"
#include "tools/export/stream_params.h"

namespace qelvano::exporter {
namespace {

// Sound stamps may wander from the sample count by this much before the sound stream
// takes the stamp (a gap in the recording's sound) instead of its own count.
constexpr int64_t kSoundGapMs = 200;
// A step between pictures longer than this is a jump of the recording's clock.
constexpr int64_t kMaxPictureStepMs = 10000;
// Sound stamped further than this from the latest picture does not move the sound.
constexpr int64_t kMaxSoundDriftMs = 2000;
// How far ahead of a part's first picture its sound format is looked for.
constexpr size_t kSoundLookahead = 1000;

std::string Seconds(int64_t ms)
{
    char text[40];
    const int64_t magnitude = ms < 0 ? -ms : ms;
    std::snprintf(text, sizeof text, "%s%" PRId64 ".%03d s", ms < 0 ? "-" : "", magnitude / 1000,
                  int(magnitude % 1000));
    return text;
}

// "320x240 H.264"
std::string Describe(const VideoParams &v)
{
    return std::to_string(v.width) + "x" + std::to_string(v.height) +
           (v.codec == VideoCodec::H264 ? " H.264" : " MPEG-4");
}

const char *SoundName(const SoundParams &s)
{
    switch (s.kind) {
    case SoundKind::None: return "none";
    case SoundKind::Mpeg: return "MPEG audio";
    case SoundKind::G722: return "G.722";
    case SoundKind::Voice: return "voice codec";
    }
    return "";
}

// One output file being written.
struct Part {
    std::string path, temp;
    std::unique_ptr<ContainerWriter> writer;
    VideoParams video;
    SoundParams sound;
    // Output time = recording time - offset: the part's first picture at 0, moved on
    // where the recording's clock jumps.
    int64_t offset = 0;
    std::optional<int64_t> lastPicture; // output time of the latest picture
    int64_t step = 40;                  // the latest plausible step between pictures
    ExportPart summary;
    // Sound: the sample position of the next sample, once the first sound arrived.
    std::optional<int64_t> soundNext;
    std::unique_ptr<SoundDecoder> decoder;
    MpegAudioFramer framer;
    std::vector<int16_t> pcm;
};

class Exporter {
public:
    Exporter(const ExportOptions &o, RecordingSource &source) : o_(o), source_(source) {}

    ExportResult Run();

private:
    bool Frame(const SourceFrame &f);
    bool Picture(const SourceFrame &f);
    bool Sound(const SourceFrame &f);
    bool OpenPart(const SourceFrame &f, const VideoParams &video);
    bool FinishPart();
    SoundParams SoundForPart(const SourceFrame &first);
    void Note(const std::string &text)
    {
        if (o_.note)
            o_.note(text);
    }
    bool OutputFailure(const std::string &text)
    {
        result_.status = ExportStatus::BadOutput;
        result_.error = text;
        return false;
    }

    const ExportOptions &o_;
    RecordingSource &source_;
    ExportResult result_;
    format::StreamHeader header_; // as the latest embedded header left it
    std::unique_ptr<Part> part_;
    int partNumber_ = 0;
    std::optional<int64_t> origin_; // time of the recording's first picture
    bool waitingForKey_ = true;
    bool started_ = false; // the cut's start was reached
    bool ended_ = false;   // the cut's end was reached
    std::deque<SourceFrame> gop_; // frames from the latest key frame before the cut's start
    bool soundNoted_ = false;
    bool soundHeaderChanged_ = false;
};

SoundParams Exporter::SoundForPart(const SourceFrame &first)
{
    std::string why;
    SoundParams s = SoundOf(header_, &why);
    if (!why.empty() && !soundNoted_) {
        Note("sound left out: " + why);
        soundNoted_ = true;
    }
    if (s.kind == SoundKind::None)
        return s;
    // A sound stream only when the recording has sound near the start of the part, and
    // for MPEG audio in the form its first frame says.
    std::span<const uint8_t> payload =
        first.audio.empty() ? source_.PeekSound(kSoundLookahead) : first.audio;
    if (payload.empty())
        return SoundParams{};
    if (s.kind == SoundKind::Mpeg) {
        MpegAudioFramer framer;
        framer.Push(payload);
        MpegAudioFrame frame;
        if (!framer.Next(frame)) {
            if (!soundNoted_)
                Note("sound left out: no MPEG audio frame in the first sound payload");
            soundNoted_ = true;
            return SoundParams{};
        }
        s.sampleRate = frame.header.sampleRate;
        s.channels = frame.header.channels;
        s.mpegLayer = frame.header.layer;
    }
    return s;
}

bool Exporter::OpenPart(const SourceFrame &f, const VideoParams &video)
{
    ++partNumber_;
    part_ = std::make_unique<Part>();
    Part &p = *part_;
    p.path = PartPath(o_.output, partNumber_);
    p.temp = p.path + ".part";
    p.video = video;
    p.sound = SoundForPart(f);
    p.offset = f.time;
    p.summary.path = p.path;
    if (p.sound.kind == SoundKind::G722 || p.sound.kind == SoundKind::Voice) {
        p.decoder = SoundDecoder::Create(p.sound.kind);
        if (!p.decoder) {
            Note("sound left out: its decoder cannot be made");
            p.sound = SoundParams{};
        }
    }
    std::string error;
    p.writer = ContainerWriter::Open(p.temp, *ContainerFor(o_.output), video, p.sound, error);
    if (!p.writer) {
        std::error_code ignored;
        std::filesystem::remove(p.temp, ignored);
        return OutputFailure(p.path + ": " + error);
    }
    return true;
}

bool Exporter::FinishPart()
{
    if (!part_)
        return true;
    Part &p = *part_;
    const bool ok = p.writer->Finish();
    std::error_code ec;
    if (!ok) {
        const std::string error = p.path + ": " + p.writer->Error();
        p.writer.reset();
        std::filesystem::remove(p.temp, ec);
        part_.reset();
        return OutputFailure(error);
    }
    if (p.writer->AdjustedTimes())
        Note(p.path + ": " + std::to_string(p.writer->AdjustedTimes()) +
             " pictures did not follow their predecessor in time and were moved 1 ms past it");
    p.writer.reset();
    std::filesystem::rename(p.temp, p.path, ec);
    if (ec) {
        std::filesystem::remove(p.temp, ec);
        part_.reset();
        return OutputFailure("cannot rename " + p.temp + " to " + p.path);
    }
    p.summary.lastPictureMs = p.lastPicture.value_or(0);
    result_.parts.push_back(p.summary);
    part_.reset();
    return true;
}

bool Exporter::Picture(const SourceFrame &f)
{
    const bool key = f.header.IsKey();
    if (!key && waitingForKey_) {
        ++result_.picturesLeftOut;
        return true;
    }
    const std::optional<VideoCodec> codec = VideoCodecOf(header_.videoCodec);
    if (!codec) {
        // Only reachable through an embedded header: the file header was checked.
        Note("video codec changes to '" + VideoCodecName(header_.videoCodec) + "' at " +
             Seconds(f.time - *origin_) + ", which cannot be exported: the export ends there");
        ended_ = true;
        return true;
    }
    if (key) {
        VideoParams video = ReadVideoParams(*codec, f.video, header_);
        if (part_ && video.extradata.empty() && video.codec == part_->video.codec)
            video = part_->video; // a key frame without the stream's headers: as before
        // The sound is looked at again where an embedded header changed it.
        const SoundParams sound =
            part_ && std::exchange(soundHeaderChanged_, false) ? SoundForPart(f)
            : part_                                            ? part_->sound
                                                               : SoundParams{};
        if (part_ && (!video.SameStream(part_->video) || !sound.SameStream(part_->sound))) {
            const std::string from = part_->path;
            const std::string what = !video.SameStream(part_->video)
                                         ? "the picture changes from " + Describe(part_->video) +
                                               " to " + Describe(video)
                                         : std::string("the sound changes from ") +
                                               SoundName(part_->sound) + " to " + SoundName(sound);
            if (!FinishPart())
                return false;
            Note(what + " at " + Seconds(f.time - *origin_) + ": " + from + " ends there, " +
                 PartPath(o_.output, partNumber_ + 1) + " goes on");
        }
        if (!part_ && !OpenPart(f, video))
            return false;
        waitingForKey_ = false;
    }
    Part &p = *part_;
    int64_t ms = f.time - p.offset;
    if (p.lastPicture) {
        // A step back or a leap forward is the recording's clock jumping (or a damaged
        // stamp): the output goes on one step after the previous picture from there.
        const int64_t delta = ms - *p.lastPicture;
        if (delta <= 0 || delta > kMaxPictureStepMs) {
            ms = *p.lastPicture + p.step;
            p.offset = f.time - ms;
            ++result_.clockJumps;
        } else {
            p.step = delta;
        }
    }
    p.lastPicture = ms;
    if (!p.writer->WriteVideo(f.video, ms, key))
        return OutputFailure(p.path + ": " + p.writer->Error());
    ++p.summary.pictures;
    p.summary.keyFrames += key;
    return true;
}

bool Exporter::Sound(const SourceFrame &f)
{
    if (!part_ || part_->sound.kind == SoundKind::None || waitingForKey_)
        return true;
    Part &p = *part_;
    const int64_t ms = f.time - p.offset;
    if (ms < 0 && !p.soundNext)
        return true; // sound from before the part's first picture
    const int rate = p.sound.sampleRate;
    const int64_t stamp = ms * rate / 1000;
    // The sound stream counts its own samples and follows the stamps only across a gap,
    // and only a stamp near the latest picture's time: sound travels beside its pictures,
    // so one far from them is damaged or from before a jump of the clock.
    const bool plausible = !p.lastPicture || std::abs(ms - *p.lastPicture) <= kMaxSoundDriftMs;
    if (!p.soundNext || (plausible && stamp > *p.soundNext + kSoundGapMs * rate / 1000))
        p.soundNext = std::max<int64_t>(stamp, 0);
    ++p.summary.soundFrames;
    if (p.sound.kind == SoundKind::Mpeg) {
        p.framer.Push(f.audio);
        MpegAudioFrame frame;
        while (p.framer.Next(frame)) {
            if (!p.writer->WriteMpegAudio(frame.bytes, *p.soundNext, frame.header.samples))
                return OutputFailure(p.path + ": " + p.writer->Error());
            *p.soundNext += frame.header.samples;
        }
        return true;
    }
    p.pcm.clear();
    const size_t n = p.decoder->Decode(f.audio, p.pcm);
    if (n == 0)
        return true;
    if (!p.writer->WritePcm(p.pcm, *p.soundNext))
        return OutputFailure(p.path + ": " + p.writer->Error());
    *p.soundNext += int64_t(n) / p.sound.channels;
    return true;
}

bool Exporter::Frame(const SourceFrame &f)
{
    if (f.afterDamage) {
        waitingForKey_ = true;
        Note("damage at byte " + std::to_string(f.offset) + ": resumed at the next key frame");
    }
    if (!f.embedded.empty()) {
        const format::StreamHeader embedded = format::ParseStreamHeader(f.embedded);
        if (embedded.MagicMatches()) {
            soundHeaderChanged_ |= embedded.hasAudio != header_.hasAudio ||
                                   embedded.audioCodec != header_.audioCodec ||
                                   embedded.sampleRate != header_.sampleRate ||
                                   embedded.channels != header_.channels;
            header_ = embedded;
        }
    }
    const bool video = f.header.IsVideo();
    if (video && !origin_)
        origin_ = f.time;
    if (!origin_)
        return true; // sound before the first picture
    const int64_t at = f.time - *origin_;
    if (o_.to && at >= *o_.to) {
        ended_ = true;
        return true;
    }
    if (video)
        return Picture(f);
    if (!f.audio.empty() && header_.hasAudio)
        return Sound(f);
    return true;
}

ExportResult Exporter::Run()
{
    header_ = source_.Header();
    if (!VideoCodecOf(header_.videoCodec)) {
        result_.status = ExportStatus::BadInput;
        result_.error = "video codec '" + VideoCodecName(header_.videoCodec) +
                        "' is neither DIVX (MPEG-4 Part 2) nor H264";
        return result_;
    }
    uint64_t frames = 0;
    while (!ended_) {
        std::optional<SourceFrame> f = source_.Next();
        if (!f)
            break;
        if (o_.progress && (++frames & 255) == 0)
            o_.progress(source_.Position(), source_.FileSize());
        if (!started_ && o_.from) {
            // Before the cut's start: keep the frames from the latest key frame on, and
            // begin with them once a picture reaches the start.
            if (f->afterDamage)
                gop_.clear();
            if (f->header.IsVideo() && !origin_)
                origin_ = f->time;
            if (f->header.IsKey())
                gop_.clear();
            if (f->header.IsKey() || !gop_.empty())
                gop_.push_back(*f);
            else if (f->header.IsVideo())
                ++result_.picturesLeftOut;
            if (!(f->header.IsVideo() && origin_ && f->time - *origin_ >= *o_.from))
                continue;
            started_ = true;
            for (const SourceFrame &g : gop_)
                if (!Frame(g))
                    return result_;
            gop_.clear();
            continue;
        }
        if (!Frame(*f))
            return result_;
    }
    if (!FinishPart())
        return result_;
    if (o_.progress)
        o_.progress(source_.FileSize(), source_.FileSize());
    result_.skippedBytes = source_.SkippedBytes();
    result_.skippedRuns = source_.SkippedRuns();
    if (result_.parts.empty()) {
        result_.status = ExportStatus::BadInput;
        result_.error = o_.from || o_.to ? "no key frame within the range: nothing to export"
                                         : "no key frame found: nothing to export";
    }
    return result_;
}

} // namespace

std::string PartPath(const std::string &output, int part)
{
    if (part <= 1)
        return output;
    const std::filesystem::path p(output);
    return (p.parent_path() / (p.stem().string() + "-" + std::to_string(part) +
                               p.extension().string()))
        .string();
}

ExportResult Export(const ExportOptions &options)
{
    ExportResult result;
    if (!ContainerFor(options.output)) {
        result.status = ExportStatus::BadOutput;
        result.error = options.output + ": the name must end in .mp4, .mkv or .mov";
        return result;
    }
    std::string error;
    std::optional<RecordingSource> source = RecordingSource::Open(options.input, error);
    if (!source) {
        result.status = ExportStatus::BadInput;
        result.error = options.input + ": " + error;
        return result;
    }
    std::error_code ec;
    if (std::filesystem::equivalent(options.input, options.output, ec)) {
        result.status = ExportStatus::BadOutput;
        result.error = options.output + ": is the recording itself";
        return result;
    }
    Exporter exporter(options, *source);
    return exporter.Run();
}

} // namespace qelvano::exporter
