// qelvano-info: what a recording holds, in its user's terms: duration, codecs by name,
// picture and key-frame counts, the key-frame interval, damaged stretches, and whether
// the library plays it (the library's own file player opens it). --json gives the same
// for scripts, with the player's first and last timestamps and time index besides.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/stream_header.h"
#include "player/file_player.h"
#include "tools/common/cli.h"
#include "tools/common/time_text.h"
#include "tools/info/json_writer.h"
#include "tools/info/recording_scan.h"

namespace {

using namespace qelvano;
using namespace qelvano::tools;

constexpr const char kUsage[] =
    "usage: qelvano-info [options] RECORDING\n"
    "Tells what a recording holds: its duration, its video and sound by name, pictures\n"
    "and key frames, the key-frame interval, damaged stretches, and whether the library\n"
    "plays it.\n"
    "\n"
    "  --json         the same as one JSON object, for scripts (also the recorder's\n"
    "                 first and last timestamps and the player's time index)\n"
    "  -f, --frames   also list every frame: byte offset, time, kind, bytes, key\n"
    "  -h, --help     this text\n";

// Takes the bytes lowest first: 0x34363248 gives 'H', '2', '6', '4' from 0x48, 0x32, 0x36 and
// 0x34. The result has four characters whatever the code, with a dot for a byte that is not
// printable ASCII.
std::string FourCCText(uint32_t code)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char(code >> (8 * i));
        // Where char is signed, a byte of 0x80 or more is negative and fails the first test; where
        // it is unsigned, it fails the second.
        s += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return s;
}

std::string VideoCodecName(uint32_t code)
{
    if (code == format::kVideoDivx)
        return "MPEG-4 Part 2";
    if (code == format::kVideoH264)
        return "H.264";
    return "unknown ('" + FourCCText(code) + "')";
}

std::string SoundCodecName(const format::StreamHeader &h)
{
    switch (h.audioCodec) {
    case format::kAudioMpeg: return "MPEG audio";
    case format::kAudioG722: return "G.722";
    case format::kAudioVoice: return "G.711 u-law voice frames";
    default: return "unknown (code " + std::to_string(h.audioCodec) + ")";
    }
}

// Why the library's file player does not open the file, in the user's words.
std::string OpenProblem(int32_t code)
{
    switch (code) {
    case QELVANO_ERR_OPEN: return "it cannot be opened";
    case QELVANO_ERR_SIZE: return "shorter than 4096 bytes, the least a recording has";
    case QELVANO_ERR_HEADER: return "no recorder header, or no picture found near its start or end";
    case QELVANO_ERR_VERSION: return "its header is of a version the library does not know";
    default: return "refused";
    }
}

// What the walk over the frames adds to the scan: the times between pictures and key
// frames, and the frames for --frames.
struct FrameStats {
    std::vector<uint32_t> pictureSteps;  // ms between consecutive pictures, in file order
    std::vector<uint32_t> keyStepsMs;    // ms between consecutive key pictures
    // Pictures from one key picture to the next. It grows together with keyStepsMs, so both are
    // empty or neither is; PrintText relies on that when it reads keyIntervalPictures after
    // testing keyIntervalMs alone.
    std::vector<uint64_t> keyStepsPictures;
    std::optional<uint32_t> lastPicture, lastKey, firstKey;
    // The number of pictures seen so far, and the value it had when the last key picture came,
    // which is that picture's number counted from 0.
    uint64_t pictures = 0, picturesAtLastKey = 0;
    std::vector<info::ScannedFrame> frames;

    // Takes frames in file order, as ScanRecording hands them over; in another order the steps
    // would mean nothing. Sound frames may go into the listing but take no part in the picture
    // statistics.
    void Add(const info::ScannedFrame &f, bool keepFrames)
    {
        if (keepFrames)
            frames.push_back(f);
        const format::FrameHeader &h = f.header;
        if (!h.IsVideo())
            return;
        // Unsigned subtraction stays right when the 32-bit timestamp wraps: from 0xFFFFFFF0 to
        // 0x00000018 is a step of 40 ms. The first picture has none before it and adds no step.
        if (lastPicture)
            pictureSteps.push_back(h.timestamp - *lastPicture);
        lastPicture = h.timestamp;
        if (h.IsKey()) {
            // With key pictures at numbers 0, 12 and 24 this adds the steps 12 and 12; the first
            // key picture just sets the starting point.
            if (lastKey) {
                keyStepsMs.push_back(h.timestamp - *lastKey);
                keyStepsPictures.push_back(pictures - picturesAtLastKey);
            }
            lastKey = h.timestamp;
            if (!firstKey)
                firstKey = h.timestamp;
            picturesAtLastKey = pictures;
        }
        // Counted last, so that in the lines above pictures is still this picture's own number
        // from 0.
        ++pictures;
    }
};

// The middle value, or nothing for an empty vector. An even count gives the upper of the two
// middle values: {40, 40, 41, 80} gives 41, at index 2. One long gap does not pull it up as it
// would a mean: {40, 40, 40, 5000} gives 40. The vector is taken by value because nth_element
// reorders it, which leaves the caller's steps in file order.
template <class T> std::optional<T> Median(std::vector<T> v)
{
    if (v.empty())
        return std::nullopt;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Everything the output says, gathered once for both forms.
struct Report {
    std::string path;
    info::ScanResult scan;
    FrameStats stats;
    // Starts as a failure, so Plays() is false until main stores what Open returned.
    int32_t openCode = QELVANO_ERR_OPEN;
    uint32_t first = 0, last = 0, duration = 0; // the player's, when it opens the file
    int64_t dataOffset = 0;
    player::TimeIndex index{};
    // Medians over the whole file, set after the scan. The key intervals stay empty with fewer
    // than two key pictures, the picture step with fewer than two pictures.
    std::optional<uint32_t> keyIntervalMs, pictureStepMs;
    std::optional<uint64_t> keyIntervalPictures;

    bool Plays() const { return openCode == QELVANO_OK; }
    bool HasSound() const { return scan.header.hasAudio != 0; }
    // A recorder timestamp as time from the recording's start.
    int64_t Since(uint32_t timestamp) const
    {
        // A file the player refuses has no first timestamp from it, so times then count from the
        // first picture the scan found, or from 0 when it found none.
        const uint32_t origin = Plays() ? first : scan.firstVideoTimestamp.value_or(0);
        // The difference is cut to 32 bits before it widens, so a wrap after the start does no
        // harm: origin 0xFFFFFF00 and timestamp 0x00000100 give 512 ms. The result is never
        // negative.
        return int64_t(uint32_t(timestamp - origin));
    }
    // A median step of 40 ms gives 25. The result is 0 when there is no step or the median is 0,
    // which also avoids dividing by zero; PrintText then leaves the rate out and PrintJson writes
    // 0.000.
    double PicturesPerSecond() const { return pictureStepMs && *pictureStepMs ? 1000.0 / *pictureStepMs : 0; }
};

std::string ChannelsText(uint16_t channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

void PrintLine(const char *label, const std::string &value)
{
    // The label fills 12 columns, so a line with an empty label continues under the values of the
    // line before.
    std::printf("%-12s %s\n", label, value.c_str());
}

void PrintText(const Report &r)
{
    const format::StreamHeader &h = r.scan.header;
    char text[256];
    PrintLine("file:", r.path);
    PrintLine("size:", std::to_string(r.scan.fileSize) + " bytes");
    if (r.Plays())
        PrintLine("duration:", ClockText(r.duration));
    std::snprintf(text, sizeof text, "%s, %ux%u", VideoCodecName(h.videoCodec).c_str(),
                  unsigned(h.width), unsigned(h.height));
    std::string video = text;
    if (r.PicturesPerSecond() > 0) {
        // Four significant digits without trailing zeros: a step of 40 ms prints 25, one of 33 ms
        // prints 30.3.
        std::snprintf(text, sizeof text, ", %.4g pictures/s", r.PicturesPerSecond());
        video += text;
    }
    PrintLine("video:", video);
    // The parenthesis opened here stays open while the optional parts are added, and is closed
    // where the line is printed.
    std::string pictures = std::to_string(r.scan.videoFrames) + " (" +
                           std::to_string(r.scan.keyFrames) + " key frames";
    if (r.keyIntervalMs) {
        std::snprintf(text, sizeof text, ", one every %.3f s or %" PRIu64 " pictures",
                      *r.keyIntervalMs / 1000.0, *r.keyIntervalPictures);
        pictures += text;
    }
    // Pictures before the first key frame cannot be shown: say where showing begins.
    if (r.stats.firstKey && r.scan.firstVideoTimestamp && *r.stats.firstKey != *r.scan.firstVideoTimestamp)
        pictures += ", the first at " + ClockText(r.Since(*r.stats.firstKey));
    PrintLine("pictures:", pictures + ")");
    if (r.HasSound()) {
        std::snprintf(text, sizeof text, "%s, %" PRIu32 " Hz, %s, %u kbit/s, %" PRIu64 " frames",
                      SoundCodecName(h).c_str(), h.sampleRate, ChannelsText(h.channels).c_str(),
                      unsigned(h.audioBitRate), r.scan.soundFrames);
        PrintLine("sound:", text);
    } else {
        PrintLine("sound:", "none");
    }
    const auto &damage = r.scan.damage;
    // A cut-off last frame is kept apart from the damage list, so both must be clear to print
    // "none". With a cut-off frame alone the heading reads 0 bytes skipped in 0 stretches, and the
    // detail follows below.
    if (damage.empty() && !r.scan.truncatedSize) {
        PrintLine("damage:", "none");
    } else {
        PrintLine("damage:", std::to_string(r.scan.skippedBytes) + " bytes skipped in " +
                                 std::to_string(damage.size()) + " stretches");
        for (const info::DamagedStretch &d : damage) {
            // The string ClockText returns lives until the end of this whole statement, so its
            // c_str() is still valid inside snprintf.
            std::snprintf(text, sizeof text, "%" PRIu64 " bytes at byte %" PRIu64 "%s%s", d.bytes,
                          d.offset, d.afterTimestamp ? ", after the picture at " : "",
                          d.afterTimestamp ? ClockText(r.Since(*d.afterTimestamp)).c_str() : "");
            PrintLine("", text);
        }
        if (r.scan.truncatedSize) {
            std::snprintf(text, sizeof text,
                          "the last frame is cut short: %" PRIu64 " of %" PRId64 " bytes at byte %" PRIu64,
                          r.scan.truncatedHave, r.scan.truncatedSize, r.scan.truncatedOffset);
            PrintLine("", text);
        }
    }
    PrintLine("plays:", r.Plays() ? "yes" : "no: " + OpenProblem(r.openCode));
    if (!r.stats.frames.empty()) {
        std::printf("\n%12s %12s  %-6s %9s %6s %s\n", "byte", "time", "kind", "video", "sound", "key");
        for (const info::ScannedFrame &f : r.stats.frames) {
            const format::FrameHeader &fh = f.header;
            std::printf("%12" PRIu64 " %12s  %-6s %9" PRId32 " %6u %s\n", f.offset,
                        ClockText(r.Since(fh.timestamp)).c_str(), fh.IsVideo() ? "video" : "sound",
                        std::max<int32_t>(fh.videoLength, 0), unsigned(fh.audioLength),
                        fh.IsKey() ? "key" : "");
        }
    }
}

// Writes the name in either case, with null for a missing value, so a script finds the member
// whether or not the recording could fill it.
template <class T> void OptionalInt(info::JsonWriter &j, std::string_view key, const std::optional<T> &v)
{
    j.Key(key);
    if (v)
        j.Int(int64_t(*v));
    else
        j.Null();
}

void PrintJson(const Report &r)
{
    const format::StreamHeader &h = r.scan.header;
    info::JsonWriter j(stdout);
    j.BeginObject();
    j.Member("file", r.path);
    j.Member("size_bytes", r.scan.fileSize);
    j.Member("plays", r.Plays());
    j.Key("problem");
    if (r.Plays())
        j.Null();
    else
        j.String(OpenProblem(r.openCode));
    j.Member("header_version", h.version);
    // These members are left out, not set to null, when the player refused the file: the report
    // then holds nothing but their defaults.
    if (r.Plays()) {
        j.Member("duration_ms", r.duration);
        j.Member("duration", ClockText(r.duration));
        j.Member("first_timestamp_ms", r.first);
        j.Member("last_timestamp_ms", r.last);
        j.Member("data_offset", r.dataOffset);
        j.Key("time_index");
        j.BeginArray();
        for (const auto &e : r.index) {
            j.BeginObject();
            j.Member("offset", e.offset);
            j.Member("timestamp_ms", e.timestamp);
            j.EndObject();
        }
        j.EndArray();
    }
    j.Key("video");
    j.BeginObject();
    j.Member("codec", VideoCodecName(h.videoCodec));
    j.Member("fourcc", FourCCText(h.videoCodec));
    j.Member("width", h.width);
    j.Member("height", h.height);
    j.Member("pictures", r.scan.videoFrames);
    j.Member("key_frames", r.scan.keyFrames);
    OptionalInt(j, "key_frame_interval_ms", r.keyIntervalMs);
    j.Key("first_key_frame_ms");
    // Counted from the recording's start, unlike the first and last picture timestamps below,
    // which are the recorder's own values.
    if (r.stats.firstKey)
        j.Int(r.Since(*r.stats.firstKey));
    else
        j.Null();
    OptionalInt(j, "key_frame_interval_pictures", r.keyIntervalPictures);
    j.Key("pictures_per_second");
    j.Double(r.PicturesPerSecond(), 3);
    OptionalInt(j, "first_picture_timestamp_ms", r.scan.firstVideoTimestamp);
    OptionalInt(j, "last_picture_timestamp_ms", r.scan.lastVideoTimestamp);
    j.EndObject();
    j.Key("sound");
    // Decided by the header's flag, not by the sound frames found: a recording with the flag set
    // and no sound frames still gets an object, with frames 0.
    if (r.HasSound()) {
        j.BeginObject();
        j.Member("codec", SoundCodecName(h));
        j.Member("code", h.audioCodec);
        j.Member("sample_rate", h.sampleRate);
        j.Member("channels", h.channels);
        j.Member("bit_rate_kbps", h.audioBitRate);
        j.Member("frames", r.scan.soundFrames);
        j.EndObject();
    } else {
        j.Null();
    }
    j.Member("embedded_headers", r.scan.embeddedHeaders);
    j.Key("damage");
    j.BeginObject();
    j.Member("skipped_bytes", r.scan.skippedBytes);
    j.Key("stretches");
    j.BeginArray();
    for (const info::DamagedStretch &d : r.scan.damage) {
        j.BeginObject();
        j.Member("offset", d.offset);
        j.Member("bytes", d.bytes);
        j.Key("after_ms");
        // There is no such time when the damage comes before the first whole picture.
        if (d.afterTimestamp)
            j.Int(r.Since(*d.afterTimestamp));
        else
            j.Null();
        j.EndObject();
    }
    j.EndArray();
    j.Key("truncated_last_frame");
    if (r.scan.truncatedSize) {
        j.BeginObject();
        j.Member("offset", r.scan.truncatedOffset);
        j.Member("bytes", r.scan.truncatedHave);
        j.Member("size", r.scan.truncatedSize);
        j.EndObject();
    } else {
        j.Null();
    }
    j.EndObject();
    if (!r.stats.frames.empty()) {
        j.Key("frames");
        j.BeginArray();
        for (const info::ScannedFrame &f : r.stats.frames) {
            const format::FrameHeader &fh = f.header;
            j.BeginObject();
            j.Member("offset", f.offset);
            j.Member("timestamp_ms", fh.timestamp);
            j.Member("kind", fh.IsVideo() ? "video" : "sound");
            j.Member("video_bytes", std::max<int32_t>(fh.videoLength, 0));
            j.Member("sound_bytes", fh.audioLength);
            j.Member("key", fh.IsKey());
            j.Member("embedded_header", fh.HasEmbeddedHeader());
            j.EndObject();
        }
        j.EndArray();
    }
    j.EndObject();
}

} // namespace

// Scans the file frame by frame, then lets the player open it, and prints one report from both.
// The scan comes first because it tells unreadable files and files without a recorder header
// apart, each with its own exit status, before the player is tried.
int main(int argc, char **argv)
{
    SetProgramName("qelvano-info");
    bool frames = false, json = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kExitStatusHelp, stdout);
            return kExitOk;
        } else if (arg == "-f" || arg == "--frames") {
            frames = true;
        } else if (arg == "--json") {
            // A lone "-" is too short to be an option here and is taken as a file name.
            json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + std::string(arg) + "'");
        } else if (path) {
            return UsageError("one recording at a time");
        } else {
            path = argv[i];
        }
    }
    if (!path)
        return UsageError("no recording given");

    Report r;
    r.path = path;
    // The scan calls Add during its walk, so frames must have its final value by now; the
    // statistics are complete when ScanRecording returns.
    r.scan = info::ScanRecording(path, [&](const info::ScannedFrame &f) { r.stats.Add(f, frames); });
    // Tested before the header, since a file that could not be opened also has headerRead false
    // and would otherwise be reported as not a recording.
    if (!r.scan.error.empty())
        return Fail(kExitInput, r.path + ": " + r.scan.error);
    if (!r.scan.headerRead || !r.scan.header.MagicMatches())
        return Fail(kExitNotRecording, r.path + ": not a recording (no recorder header)");

    // What the library makes of it: its own file player's Open.
    player::FilePlayer player(0);
    r.openCode = player.Open(path);
    // Without a successful Open the defaults stay in place, and the printers test Plays() before
    // they show these values.
    if (r.Plays()) {
        r.first = player.FirstTimestamp();
        r.last = player.LastTimestamp();
        r.duration = player.Duration();
        r.dataOffset = player.DataOffset();
        r.index = player.Index();
    }
    r.keyIntervalMs = Median(r.stats.keyStepsMs);
    r.keyIntervalPictures = Median(r.stats.keyStepsPictures);
    r.pictureStepMs = Median(r.stats.pictureSteps);

    if (json)
        PrintJson(r);
    else
        PrintText(r);
    // The full report is already out, even for a file the player refuses; the error line and the
    // exit status come on top of it.
    if (!r.Plays()) {
        PrintError(r.path + ": the library does not play it: " + OpenProblem(r.openCode));
        return kExitNotRecording;
    }
    return kExitOk;
}
