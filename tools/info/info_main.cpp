// qelvano-info: prints what the library reads in a recording: its header, the first and
// last timestamps, duration and time index as the file player finds them on opening,
// and the frames counted by a walk over the whole file.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "format/stream_header.h"
#include "player/file_player.h"
#include "tools/info/recording_scan.h"

namespace {

using namespace qelvano;

// Goes to stdout when asked for and to stderr after the complaint when the arguments are wrong, so
// that a piped report never holds unrequested help.
constexpr const char kUsage[] =
    "usage: qelvano-info [--frames] RECORDING\n"
    "Prints a recording's header, its first and last timestamps, duration and time index\n"
    "as the library's file player finds them, and its frame counts.\n"
    "\n"
    "  -f, --frames   also list every frame (offset, form, timestamp, lengths, key,\n"
    "                 sequence, embedded header)\n"
    "  -h, --help     this text\n"
    "Exit status: 0 the library opens the recording; 1 it does not (the reason is\n"
    "printed); 2 bad usage.\n";

// Shows the code as four characters, lowest byte first, then as a number: 0x34363248 gives "H264
// (0x34363248)". The number tells codes apart whose unprintable bytes all show as dots.
std::string FourCCText(uint32_t code)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char(code >> (8 * i));
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second.
        s += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, " (0x%08" PRIx32 ")", code);
    return s + hex;
}

const char *OpenFailure(int32_t code)
{
    switch (code) {
    case QELVANO_ERR_OPEN: return "cannot be opened";
    case QELVANO_ERR_SIZE: return "shorter than 4096 bytes";
    case QELVANO_ERR_HEADER: return "bad header, or no first or last timestamp found";
    case QELVANO_ERR_VERSION: return "unknown header version";
    default: return "refused";
    }
}

// Prints the fields as stored, with a wrong magic too, so that a refused file can still be looked
// at. The carried values appear for version 2 alone.
void PrintHeader(const format::StreamHeader &h)
{
    std::printf("magic: %s\n", h.MagicMatches() ? "valid" : "wrong");
    std::printf("version: %" PRIu32 " (header %zu bytes)\n", h.version, h.Size());
    std::printf("video codec: %s\n", FourCCText(h.videoCodec).c_str());
    std::printf("second codec: %s\n", FourCCText(h.secondCodec).c_str());
    std::printf("picture size: %ux%u\n", unsigned(h.width), unsigned(h.height));
    std::printf("audio codec: %u\n", unsigned(h.audioCodec));
    std::printf("has audio: %u\n", unsigned(h.hasAudio));
    std::printf("channels: %u\n", unsigned(h.channels));
    std::printf("sample rate: %" PRIu32 "\n", h.sampleRate);
    std::printf("audio bit rate: %u\n", unsigned(h.audioBitRate));
    std::printf("header frame count: %" PRIu32 "\n", h.frameCount);
    std::printf("header timestamps: %" PRIu32 " %" PRIu32 "\n", h.firstTimestamp,
                h.lastTimestamp);
    if (h.version == 2)
        std::printf("header carried values: %" PRIu32 " %" PRIu32 "\n", h.firstCarried,
                    h.lastCarried);
}

// Callback for ScanRecording, which calls it during the walk; the frame lines therefore come out
// before the size and header lines.
void PrintFrame(const info::ScannedFrame &f)
{
    const format::FrameHeader &h = f.header;
    std::printf("frame: %" PRIu64 " %s %" PRIu32 " %" PRId32 " %u %d %" PRIu32 " %d\n", f.offset,
                h.form == format::FrameForm::Short ? "short" : "long", h.timestamp,
                h.videoLength, unsigned(h.audioLength), h.IsKey() ? 1 : 0, h.Sequence(),
                h.HasEmbeddedHeader() ? 1 : 0);
}

} // namespace

int main(int argc, char **argv)
{
    bool frames = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-f" || arg == "--frames") {
            frames = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone "-" lands here too, so it cannot stand for stdin. An empty argument passes on
            // and counts as a path.
            std::fprintf(stderr, "qelvano-info: unknown option '%s'\n\n%s", argv[i], kUsage);
            return 2;
        } else if (path) {
            std::fprintf(stderr, "qelvano-info: one recording at a time\n\n%s", kUsage);
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        std::fprintf(stderr, "qelvano-info: no recording given\n\n%s", kUsage);
        return 2;
    }

    std::printf("file: %s\n", path);
    // Without --frames the null function pointer makes an empty std::function, which ScanRecording
    // tests before calling.
    const info::ScanResult scan = info::ScanRecording(path, frames ? PrintFrame : nullptr);
    if (!scan.error.empty()) {
        std::fprintf(stderr, "qelvano-info: %s: %s\n", path, scan.error.c_str());
        return 1;
    }
    std::printf("size: %" PRIu64 "\n", scan.fileSize);
    // A file too short for a header is no error to the scan: headerRead stays false and the run
    // goes on to the player's Open.
    if (scan.headerRead)
        PrintHeader(scan.header);

    // What the library makes of it: the file player's own Open.
    player::FilePlayer player(0);
    // The code is kept and acted on at the end, so that the frame counts below are printed for a
    // file the library refuses as well.
    const int32_t code = player.Open(path);
    if (code == QELVANO_OK) {
        std::printf("data offset: %" PRId64 "\n", player.DataOffset());
        std::printf("first timestamp: %" PRIu32 "\n", player.FirstTimestamp());
        std::printf("last timestamp: %" PRIu32 "\n", player.LastTimestamp());
        std::printf("duration: %" PRIu32 "\n", player.Duration());
        const player::TimeIndex &index = player.Index();
        for (size_t i = 0; i < index.size(); ++i)
            std::printf("index %zu: %" PRId64 " %" PRIu32 "\n", i, index[i].offset,
                        index[i].timestamp);
    }

    // The scan starts its walk at the header's size whatever the magic says, so its counts are
    // shown only when magic and version confirm that starting point.
    if (scan.headerRead && scan.header.MagicMatches() && scan.header.VersionKnown()) {
        std::printf("video frames: %" PRIu64 "\n", scan.videoFrames);
        std::printf("key frames: %" PRIu64 "\n", scan.keyFrames);
        std::printf("sound frames: %" PRIu64 "\n", scan.soundFrames);
        std::printf("embedded headers: %" PRIu64 "\n", scan.embeddedHeaders);
        // The scan sets both values at the first picture frame, so testing one covers the other.
        // They follow file order and need not be the smallest and largest.
        if (scan.firstVideoTimestamp)
            std::printf("video timestamps in file order: %" PRIu32 " %" PRIu32 "\n",
                        *scan.firstVideoTimestamp, *scan.lastVideoTimestamp);
        std::printf("skipped bytes: %" PRIu64 " in %" PRIu64 " places\n", scan.skippedBytes,
                    scan.skippedRuns);
        // truncatedSize is both the flag and the announced size. A frame at 9000 announcing 5000
        // bytes in a file of 12000 prints "at 9000, 3000 of 5000 bytes"; those 3000 are not among
        // the skipped bytes.
        if (scan.truncatedSize)
            std::printf("truncated last frame: at %" PRIu64 ", %" PRIu64 " of %" PRId64
                        " bytes\n",
                        scan.truncatedOffset, scan.truncatedHave, scan.truncatedSize);
    }

    if (code != QELVANO_OK) {
        std::printf("open: %" PRId32 " (%s)\n", code, OpenFailure(code));
        std::fprintf(stderr, "qelvano-info: %s: the library does not open it: %s\n", path,
                     OpenFailure(code));
        return 1;
    }
    std::printf("open: 0\n");
    return 0;
}
