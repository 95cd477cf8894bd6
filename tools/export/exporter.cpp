// One export from the first frame read to the commit of its outputs. Its steps (parts,
// pictures, sound, the re-encoded start of an exact cut, the commit) share the one
// state of the Exporter class, so they stay together in one file.
#include "tools/export/exporter.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <utility>

#include "tools/common/atomic_file.h"
#include "tools/common/exit_status.h"
#include "tools/common/file_check.h"
#include "tools/common/time_text.h"
#include "tools/export/container_writer.h"
#include "tools/export/file_hash.h"
#include "tools/export/recoder.h"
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

// "2024-05-01T12:00:00.000Z" for milliseconds since 1970 (UTC).
std::string IsoTime(int64_t unixMs)
{
    const std::time_t seconds = std::time_t(unixMs / 1000);
    std::tm t{};
    if (!gmtime_r(&seconds, &t))
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(unixMs % 1000));
    return text;
}

std::string CommitProblem(int error)
{
    return error == EEXIST ? "exists (-y replaces it)" : std::strerror(error);
}

// Where the recording comes from, for each output's metadata.
struct SourceIdentity {
    std::string name;                 // the recording's file name
    std::optional<int64_t> modifiedMs; // its file's modification time, ms since 1970
    std::optional<uint32_t> lastPicture; // the recorder's timestamp of its last picture
};

// One output file being written.
struct Part {
    std::string path;
    std::optional<tools::AtomicFile> file; // written here, moved to path at the end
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

// A part written whole, waiting for the end of the export to take its name.
struct FinishedPart {
    tools::AtomicFile file;
    ExportPart summary;
};

class Exporter {
public:
    Exporter(const ExportOptions &o, RecordingSource &source, SourceIdentity identity)
        : o_(o), source_(source), identity_(std::move(identity))
    {
    }

    ExportResult Run();

private:
    bool Frame(const SourceFrame &f);
    // One picture; `audio` is sound that travels in the same frame, which tells the
    // sound's form when a part begins with it.
    bool Picture(std::span<const uint8_t> payload, int64_t time, bool key,
                 std::span<const uint8_t> audio = {});
    bool Sound(const SourceFrame &f);
    bool OpenPart(int64_t time, std::span<const uint8_t> payload, const VideoParams &video);
    bool FinishPart();
    bool Commit();
    SoundParams SoundForPart(std::span<const uint8_t> firstAudio);
    Metadata MetadataFor(int64_t time) const;
    // The exact cut's start: the frames from the key frame before `from`, with the
    // picture that is to come first found among them.
    bool BeginExactly(const std::deque<SourceFrame> &frames);
    bool Recode(const SourceFrame &f);
    bool EndRecoding();
    bool WriteEncoded(std::vector<EncodedPicture> &pictures);
    void Note(const std::string &text)
    {
        if (o_.note)
            o_.note(text);
    }
    bool OutputFailure(const std::string &text)
    {
        result_.status = tools::kExitOutput;
        result_.error = text;
        return false;
    }

    const ExportOptions &o_;
    RecordingSource &source_;
    const SourceIdentity identity_;
    ExportResult result_;
    format::StreamHeader header_; // as the latest embedded header left it
    std::unique_ptr<Part> part_;
    std::vector<FinishedPart> finished_;
    int partNumber_ = 0;
    // An exact cut's start: the pictures up to the next key frame go through the recoder.
    std::unique_ptr<Recoder> recoder_;
    bool recoderFed_ = false; // it took the interval's key frame
    int64_t cutTime_ = 0;     // the first picture to write (recording time)
    std::deque<std::vector<uint8_t>> encoded_; // the writer holds the latest payload back
    std::optional<int64_t> origin_; // time of the recording's first picture
    bool waitingForKey_ = true;
    bool started_ = false; // the cut's start was reached
    bool ended_ = false;   // the cut's end was reached
    std::deque<SourceFrame> gop_; // frames from the latest key frame before the cut's start
    bool soundNoted_ = false;
    bool soundHeaderChanged_ = false;
};

SoundParams Exporter::SoundForPart(std::span<const uint8_t> firstAudio)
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
    std::span<const uint8_t> payload = firstAudio.empty() ? source_.PeekSound(kSoundLookahead) : firstAudio;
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

Metadata Exporter::MetadataFor(int64_t time) const
{
    // The source's name, where in it the output begins (also on the recorder's clock),
    // and the wall-clock time of that picture: the recording's file was last written at
    // its end, so its start lies its duration before its modification time.
    const int64_t fromStart = time - *origin_;
    Metadata m;
    m.emplace_back("title", identity_.name);
    m.emplace_back("comment", identity_.name + " from " + tools::ClockText(fromStart) +
                                  " of the recording (recorder clock " +
                                  std::to_string(uint32_t(time)) + " ms)");
    if (identity_.modifiedMs && identity_.lastPicture) {
        const uint32_t duration = *identity_.lastPicture - uint32_t(*origin_);
        m.emplace_back("creation_time", IsoTime(*identity_.modifiedMs - duration + fromStart));
    }
    return m;
}

bool Exporter::OpenPart(int64_t time, std::span<const uint8_t> firstAudio, const VideoParams &video)
{
    ++partNumber_;
    part_ = std::make_unique<Part>();
    Part &p = *part_;
    p.path = PartPath(o_.output, partNumber_);
    if (const std::string problem = tools::OutputProblem(p.path); !problem.empty())
        return OutputFailure(p.path + ": " + problem);
    if (!o_.replace && std::filesystem::exists(p.path))
        return OutputFailure(p.path + ": exists (-y replaces it)");
    std::string error;
    p.file = tools::AtomicFile::Create(p.path, error);
    if (!p.file)
        return OutputFailure(p.path + ": " + error);
    p.video = video;
    p.sound = SoundForPart(firstAudio);
    p.offset = time;
    p.summary.path = p.path;
    p.summary.firstPictureMs = time - *origin_;
    if (p.sound.kind == SoundKind::G722 || p.sound.kind == SoundKind::Voice) {
        p.decoder = SoundDecoder::Create(p.sound.kind);
        if (!p.decoder) {
            Note("sound left out: its decoder cannot be made");
            p.sound = SoundParams{};
        }
    }
    p.writer = ContainerWriter::Open(p.file->TempPath(), *ContainerFor(o_.output), video, p.sound,
                                     MetadataFor(time), error);
    if (!p.writer)
        return OutputFailure(p.path + ": " + error);
    return true;
}

bool Exporter::FinishPart()
{
    if (!part_)
        return true;
    std::unique_ptr<Part> p = std::move(part_);
    if (!p->writer->Finish())
        return OutputFailure(p->path + ": " + p->writer->Error());
    if (p->writer->AdjustedTimes())
        Note(p->path + ": " + std::to_string(p->writer->AdjustedTimes()) +
             " pictures did not follow their predecessor in time and were moved 1 ms past it");
    p->writer.reset();
    std::string error;
    p->summary.sha256 = Sha256OfFile(p->file->TempPath(), error);
    if (p->summary.sha256.empty())
        return OutputFailure(p->path + ": cannot be read back for its hash: " + error);
    p->summary.lastPictureMs = p->lastPicture.value_or(0) + p->offset - *origin_;
    finished_.push_back({std::move(*p->file), p->summary});
    return true;
}

bool Exporter::Commit()
{
    // Only now do the outputs take their names: all of them, or (on a failure) none
    // but those already moved.
    for (FinishedPart &f : finished_) {
        if (const int e = f.file.Commit(o_.replace))
            return OutputFailure(f.summary.path + ": " + CommitProblem(e));
        std::string error;
        if (o_.hashFile) {
            const std::string hashPath = f.summary.path + ".sha256";
            std::optional<tools::AtomicFile> hash = tools::AtomicFile::Create(hashPath, error);
            if (!hash)
                return OutputFailure(hashPath + ": " + error);
            {
                std::ofstream out(hash->TempPath(), std::ios::trunc);
                out << f.summary.sha256 << "  " << std::filesystem::path(f.summary.path).filename().string()
                    << "\n";
                out.close();
                if (!out)
                    return OutputFailure(hashPath + ": " + tools::WriteProblem(hashPath));
            }
            if (const int e = hash->Commit(o_.replace))
                return OutputFailure(hashPath + ": " + CommitProblem(e));
        }
        result_.parts.push_back(f.summary);
    }
    return true;
}

bool Exporter::Picture(std::span<const uint8_t> payload, int64_t time, bool key,
                       std::span<const uint8_t> audio)
{
    if (!key && waitingForKey_) {
        ++result_.picturesLeftOut;
        return true;
    }
    const std::optional<VideoCodec> codec = VideoCodecOf(header_.videoCodec);
    if (!codec) {
        // Only reachable through an embedded header: the file header was checked.
        Note("video codec changes to '" + VideoCodecName(header_.videoCodec) + "' at " +
             Seconds(time - *origin_) + ", which cannot be exported: the export ends there");
        ended_ = true;
        return true;
    }
    if (key) {
        VideoParams video = ReadVideoParams(*codec, payload, header_);
        if (part_ && video.extradata.empty() && video.codec == part_->video.codec)
            video = part_->video; // a key frame without the stream's headers: as before
        // The sound is looked at again where an embedded header changed it.
        const SoundParams sound =
            part_ && std::exchange(soundHeaderChanged_, false) ? SoundForPart({})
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
            Note(what + " at " + Seconds(time - *origin_) + ": " + from + " ends there, " +
                 PartPath(o_.output, partNumber_ + 1) + " goes on");
        }
        if (!part_ && !OpenPart(time, audio, video))
            return false;
        waitingForKey_ = false;
    }
    Part &p = *part_;
    int64_t ms = time - p.offset;
    if (p.lastPicture) {
        // A step back or a leap forward is the recording's clock jumping (or a damaged
        // stamp): the output goes on one step after the previous picture from there.
        const int64_t delta = ms - *p.lastPicture;
        if (delta <= 0 || delta > kMaxPictureStepMs) {
            ms = *p.lastPicture + p.step;
            p.offset = time - ms;
            ++result_.clockJumps;
        } else {
            p.step = delta;
        }
    }
    p.lastPicture = ms;
    if (!p.writer->WriteVideo(payload, ms, key))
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
        if (recoder_ && !EndRecoding())
            return false;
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
    if (video && recoder_)
        return Recode(f);
    if (video)
        return Picture(f.video, f.time, f.header.IsKey(), f.audio);
    if (!f.audio.empty() && header_.hasAudio && (!recoder_ || f.time >= cutTime_))
        return Sound(f);
    return true;
}

bool Exporter::BeginExactly(const std::deque<SourceFrame> &frames)
{
    // The picture shown at `from`: the last at or before it (the first of all when none).
    const int64_t from = *origin_ + *o_.from;
    std::optional<int64_t> cut;
    for (const SourceFrame &g : frames)
        if (g.header.IsVideo() && (g.time <= from || !cut))
            cut = g.time;
    cutTime_ = cut.value_or(from);
    const SourceFrame &key = frames.front();
    if (!key.header.IsKey() || key.time == cutTime_)
        return true; // begins at a key frame: copied as it is
    const std::optional<VideoCodec> codec = VideoCodecOf(header_.videoCodec);
    std::string error;
    if (codec)
        recoder_ = Recoder::Create(ReadVideoParams(*codec, key.video, header_), error);
    if (!recoder_)
        return OutputFailure("--exact: cannot encode the pictures from " + tools::ClockText(cutTime_ - *origin_) +
                             " to the next key frame: " + (codec ? error : "unknown video codec"));
    recoderFed_ = false;
    return true;
}

bool Exporter::WriteEncoded(std::vector<EncodedPicture> &pictures)
{
    for (EncodedPicture &e : pictures) {
        // The writer holds a picture back until the next one gives its duration.
        encoded_.push_back(std::move(e.bytes));
        while (encoded_.size() > 2)
            encoded_.pop_front();
        if (!Picture(encoded_.back(), e.ms, e.key))
            return false;
        if (part_)
            ++part_->summary.encodedPictures;
    }
    return true;
}

bool Exporter::Recode(const SourceFrame &f)
{
    // The next key frame ends the encoded stretch: from there the recording is copied.
    if (f.header.IsKey() && recoderFed_) {
        if (!EndRecoding())
            return false;
        return Picture(f.video, f.time, true, f.audio);
    }
    recoderFed_ = true;
    std::vector<EncodedPicture> out;
    if (!recoder_->Push(f.video, f.time, f.time >= cutTime_, out))
        return OutputFailure("--exact: " + recoder_->Error());
    return WriteEncoded(out);
}

bool Exporter::EndRecoding()
{
    std::vector<EncodedPicture> out;
    const bool flushed = recoder_->Flush(out);
    const std::string error = recoder_->Error();
    recoder_.reset();
    if (!flushed)
        return OutputFailure("--exact: " + error);
    return WriteEncoded(out);
}

ExportResult Exporter::Run()
{
    header_ = source_.Header();
    if (!VideoCodecOf(header_.videoCodec)) {
        result_.status = tools::kExitNotRecording;
        result_.error = "video codec '" + VideoCodecName(header_.videoCodec) +
                        "' is neither DIVX (MPEG-4 Part 2) nor H264";
        return result_;
    }
    uint64_t frames = 0;
    while (!ended_) {
        if (o_.cancelled && o_.cancelled()) {
            result_.status = tools::kExitInterrupted;
            result_.error = "interrupted: no output written";
            return result_;
        }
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
            if (o_.exact && !gop_.empty() && !BeginExactly(gop_))
                return result_;
            for (const SourceFrame &g : gop_)
                if (!Frame(g))
                    return result_;
            gop_.clear();
            continue;
        }
        if (!Frame(*f))
            return result_;
    }
    if (recoder_ && !EndRecoding())
        return result_;
    if (!FinishPart())
        return result_;
    if (o_.progress)
        o_.progress(source_.FileSize(), source_.FileSize());
    result_.skippedBytes = source_.SkippedBytes();
    result_.skippedRuns = source_.SkippedRuns();
    if (finished_.empty()) {
        result_.status = tools::kExitNotRecording;
        result_.error = o_.from || o_.to ? "no key frame within the range: nothing to export"
                                         : "no key frame found: nothing to export";
        return result_;
    }
    Commit();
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
    auto fail = [&](int status, std::string error) {
        result.status = status;
        result.error = std::move(error);
        return result;
    };
    if (!ContainerFor(options.output))
        return fail(tools::kExitUsage, options.output + ": the name must end in .mp4, .m4v, .mkv or .mov");
    if (std::string problem = tools::InputProblem(options.input); !problem.empty())
        return fail(tools::kExitInput, options.input + ": " + problem);
    std::error_code ec;
    if (std::filesystem::equivalent(options.input, options.output, ec))
        return fail(tools::kExitOutput, options.output + ": is the recording itself");
    // Refused before any work: an output that is there, or that cannot be one.
    std::vector<std::string> outputs = {options.output};
    if (options.hashFile)
        outputs.push_back(options.output + ".sha256");
    for (const std::string &path : outputs) {
        if (std::string problem = tools::OutputProblem(path); !problem.empty())
            return fail(tools::kExitOutput, path + ": " + problem);
        if (!options.replace && std::filesystem::exists(path, ec))
            return fail(tools::kExitOutput, path + ": exists (-y replaces it)");
    }
    std::string error;
    std::optional<RecordingSource> source = RecordingSource::Open(options.input, error);
    if (!source)
        return fail(tools::kExitNotRecording, options.input + ": " + error);
    SourceIdentity identity;
    identity.name = std::filesystem::path(options.input).filename().string();
    struct stat st;
    if (::stat(options.input.c_str(), &st) == 0)
        identity.modifiedMs = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    identity.lastPicture = source->LastPictureTimestamp();
    Exporter exporter(options, *source, std::move(identity));
    return exporter.Run();
}

} // namespace qelvano::exporter
