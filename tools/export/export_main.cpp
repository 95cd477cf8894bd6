// qelvano-export: a recording into MP4, Matroska or MOV.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tools/export/exporter.h"
#include "tools/export/progress_bar.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace qelvano;

// Printed to stdout for --help and to stderr by Usage. The exit statuses listed at its end must
// stay in step with the 2 that Usage returns and with the values of ExportStatus, which main
// returns as they are.
constexpr const char kUsage[] =
    "usage: qelvano-export [options] RECORDING OUTPUT\n"
    "Writes a recording (or a native-format capture) into MP4, Matroska or MOV, chosen by\n"
    "OUTPUT's extension (.mp4 .m4v, .mkv, .mov), through libavformat.\n"
    "\n"
    "Video (MPEG-4 Part 2, H.264) is copied with its key frames and the recording's\n"
    "millisecond times (continued across the wrap of the 32-bit clock); MPEG audio is\n"
    "copied; G.722 and voice-codec sound is decoded and stored as 16-bit PCM (.mkv, .mov)\n"
    "or encoded to AAC (.mp4). The output begins at a key frame; damaged stretches are\n"
    "skipped up to the next key frame, as playback skips them. Where the recording changes\n"
    "its picture size or codecs, the output ends there and OUTPUT-2, OUTPUT-3, ... go on\n"
    "(e.g. out-2.mp4). Where the recording's clock steps back or leaps more than 10 s, the\n"
    "output goes on one picture step later; gaps in decoded sound become silence.\n"
    "\n"
    "  --from TIME     begin at the last key frame at or before TIME\n"
    "  --to TIME       end before the first frame at or after TIME\n"
    "                  TIME counts from the recording's first picture: SECONDS[.FRACTION],\n"
    "                  MM:SS[.FRACTION] or HH:MM:SS[.FRACTION]\n"
    "  -q, --quiet     no progress bar and no notes (errors are still printed)\n"
    "  -h, --help      this text\n"
    "An existing OUTPUT is replaced; a failed export leaves none behind.\n"
    "Exit status: 0 written; 1 the recording is missing, unreadable, not a recording or\n"
    "holds nothing to export; 2 bad usage; 3 the output cannot be written.\n";

// Milliseconds of a TIME argument; nothing when it is not one.
std::optional<int64_t> ParseTime(std::string_view text)
{
    // Colon-separated fields are folded from left to right in base 60: "1:02:03.5" makes 1, 62 and
    // 3723 seconds, then 3723500 ms.
    int64_t total = 0;
    int fields = 0;
    size_t pos = 0;
    for (;;) {
        size_t end = text.find(':', pos);
        const std::string_view field =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        const bool last = end == std::string_view::npos;
        // Refuses an empty text, a stray colon as in "1::5" or "5:", and a fourth field.
        if (field.empty() || ++fields > 3)
            return std::nullopt;
        int64_t whole = 0, fraction = 0, scale = 1000;
        size_t i = 0;
        for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
            whole = whole * 10 + (field[i] - '0');
            // Tested after each digit, so a long number cannot overflow; even as hours, 100000000
            // comes to about 3.6e14 ms, well within 64 bits.
            if (whole > 100000000)
                return std::nullopt;
        }
        // A field must begin with a digit, which rules out signs and ".5".
        if (i == 0)
            return std::nullopt;
        if (i < field.size()) {
            // Only the last field may have a fraction, and the point needs a digit after it:
            // "1.5:00" and "5." are refused.
            if (!last || field[i] != '.' || i + 1 == field.size())
                return std::nullopt;
            for (++i; i < field.size(); ++i) {
                if (field[i] < '0' || field[i] > '9')
                    return std::nullopt;
                // The first three digits are worth 100, 10 and 1 ms; later ones are checked but
                // dropped, so "1.2345" gives 1234.
                if (scale > 1) {
                    scale /= 10;
                    fraction += (field[i] - '0') * scale;
                }
            }
        }
        // The first field has no limit of 60, so "90:00" is an hour and a half and a lone "90" is
        // ninety seconds, while "1:75:00" is refused.
        if (fields > 1 && whole >= 60 && !last)
            return std::nullopt; // minutes of HH:MM:SS
        if (fields > 1 && last && whole >= 60)
            return std::nullopt; // seconds after a colon
        total = total * 60 + whole;
        if (last)
            return total * 1000 + fraction;
        pos = end + 1;
    }
}

// Returns the exit status for bad usage so that main can return the call directly.
int Usage(const std::string &message)
{
    std::fprintf(stderr, "qelvano-export: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    exporter::ExportOptions options;
    bool quiet = false;
    std::string inputs[2];
    int given = 0;
    // Arguments are handled from left to right, and the first that is wrong or asks for help ends
    // the program. Options may stand before, between or after the two names.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--from" || arg == "--to") {
            if (i + 1 >= argc)
                return Usage("option " + std::string(arg) + " needs a time");
            // Takes the next argument whatever it looks like, so in "--from --quiet" the second
            // word is reported as not being a time.
            const std::optional<int64_t> t = ParseTime(argv[++i]);
            if (!t)
                return Usage(std::string(arg) + ": not a time: '" + argv[i] + "'");
            (arg == "--from" ? options.from : options.to) = *t;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option '" + std::string(arg) + "'");
        } else if (given == 2) {
            return Usage("one recording and one output, not more");
        } else {
            inputs[given++] = argv[i];
        }
    }
    if (given < 2)
        return Usage(given == 0 ? "no recording given" : "no output given");
    // Equal times are refused too, since --to is exclusive and the range would be empty.
    if (options.from && options.to && *options.to <= *options.from)
        return Usage("--to must come after --from");
    options.input = inputs[0];
    options.output = inputs[1];

    // Keeps libav's own warnings and information off stderr, where the progress bar and notes go.
    av_log_set_level(AV_LOG_ERROR);
    exporter::ProgressBar bar(stderr, !quiet);
    // The callbacks refer to bar, which therefore has to outlive the Export call.
    options.progress = [&](uint64_t done, uint64_t total) { bar.Update(done, total); };
    // When quiet, the note callback stays unset; the exporter tests it before each use.
    if (!quiet)
        options.note = [&](const std::string &text) { bar.Note("qelvano-export: " + text); };

    const exporter::ExportResult r = exporter::Export(options);
    // Done before anything below prints to stderr, the stream the bar was given.
    bar.Clear();
    // The error is printed even with --quiet, and the status value itself becomes the exit code.
    if (r.status != exporter::ExportStatus::Ok) {
        std::fprintf(stderr, "qelvano-export: %s\n", r.error.c_str());
        return int(r.status);
    }
    if (!quiet) {
        // One line for each finished file, as a recording may be split into several. The time is
        // put together from whole seconds and three-digit milliseconds: 61040 prints as 61.040 s.
        for (const exporter::ExportPart &p : r.parts)
            std::fprintf(stderr,
                         "qelvano-export: wrote %s: %" PRIu64 " pictures (%" PRIu64
                         " key), %" PRIu64 " sound frames, last picture at %" PRId64
                         ".%03d s\n",
                         p.path.c_str(), p.pictures, p.keyFrames, p.soundFrames,
                         p.lastPictureMs / 1000, int(p.lastPictureMs % 1000));
        // This and the next two notes appear only when their count is not zero; they do not change
        // the exit status, which stays 0.
        if (r.skippedRuns)
            std::fprintf(stderr,
                         "qelvano-export: skipped %" PRIu64 " damaged bytes in %" PRIu64
                         " places\n",
                         r.skippedBytes, r.skippedRuns);
        if (r.clockJumps)
            std::fprintf(stderr,
                         "qelvano-export: the recording's clock jumped %" PRIu64
                         " times (a picture stamped before its predecessor or more than 10 s\n"
                         "after it); the output goes on one picture step later at each\n",
                         r.clockJumps);
        if (r.picturesLeftOut)
            std::fprintf(stderr,
                         "qelvano-export: left out %" PRIu64
                         " pictures that had no key frame before them\n",
                         r.picturesLeftOut);
    }
    return 0;
}
