// qelvano-export: a recording into MP4, Matroska or MOV, with the source's identity in
// the output's metadata and the output's SHA-256 for a chain of custody.
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tools/common/cli.h"
#include "tools/common/time_text.h"
#include "tools/export/container_writer.h"
#include "tools/export/exporter.h"
#include "tools/export/progress_bar.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace qelvano;
using namespace qelvano::tools;

// Turns the command line into one ExportOptions, makes a single call to exporter::Export and
// reports what came back. main parses and checks every argument before it touches signals or
// libav, then hands Export three callbacks: one to poll for a stop, one for progress, one for
// notes. The signal handler and the export meet only in g_stop. After a successful export come the
// summary and then the hash lines, which go to stdout so that they can be piped or redirected
// apart from the progress bar on stderr.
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
    "Each output's metadata names its source: title the recording's file name, comment\n"
    "where in the recording it begins (also on the recorder's clock), creation_time the\n"
    "wall-clock time of its first picture (the recording's file was last written at its\n"
    "end). The SHA-256 of each output is printed on stdout as sha256sum prints it.\n"
    "\n"
    "  --from TIME     begin at the last key frame at or before TIME\n"
    "  --to TIME       end before the first frame at or after TIME\n"
    "                  TIME counts from the recording's first picture: SECONDS[.FRACTION],\n"
    "                  MM:SS[.FRACTION] or HH:MM:SS[.FRACTION]\n"
    "  --exact         begin at the picture shown at --from (the last at or before it):\n"
    "                  the pictures from it to the next key frame are encoded again\n"
    "                  (H.264 with libx264, MPEG-4 Part 2 with libavcodec), the rest copied\n"
    "  --hash-file     also write each output's SHA-256 to OUTPUT.sha256, for sha256sum -c\n"
    "  -y              replace outputs that exist\n"
    "  -n              never replace an output (the default; the export refuses instead)\n"
    "  -q, --quiet     no progress bar and no notes (errors and hashes are still printed)\n"
    "  -h, --help      this text\n"
    "Outputs are written beside their names and take them only when the whole export\n"
    "succeeded: a failure or an interruption leaves none behind.\n";

// A handler may portably write only a flag of this kind; printing or freeing memory there could
// corrupt whatever the signal interrupted. Exporter::Run reads it through options.cancelled before
// each frame, so a signal that arrives after the last frame was read no longer stops the export.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Where each output begins and ends in the recording, and what it holds.
void PrintSummary(const exporter::ExportOptions &o, const exporter::ExportResult &r)
{
    // Needs at least one part. main calls this only on kExitOk, and Exporter::Run turns an export
    // without finished parts into an error.
    const exporter::ExportPart &first = r.parts.front();
    const exporter::ExportPart &last = r.parts.back();
    if (o.from || o.to) {
        std::string from = ClockText(first.firstPictureMs);
        // Times are milliseconds from the recording's first picture. With --from at 12500 and the
        // nearest earlier key frame at 10000, the copy starts at 10000 and the text names both;
        // when they are equal, one time is enough.
        if (o.from && *o.from != first.firstPictureMs)
            from += std::string(o.exact ? " (the picture shown at " : " (the key frame before ") +
                    ClockText(*o.from) + ")";
        std::string to = ClockText(last.lastPictureMs);
        if (o.to)
            to += " (the last picture before " + ClockText(*o.to) + ")";
        PrintError("cut from " + from + " to " + to);
    }
    for (const exporter::ExportPart &p : r.parts) {
        char text[512];
        // A very long path cuts the line short at the buffer's end instead of overrunning it. The
        // strings behind the c_str() calls live until the whole call is done. With 12 re-encoded
        // pictures the bracket reads "(13 key, 12 encoded again)".
        std::snprintf(text, sizeof text,
                      "wrote %s: %" PRIu64 " pictures (%" PRIu64 " key%s), %" PRIu64
                      " sound frames, %s to %s of the recording",
                      p.path.c_str(), p.pictures, p.keyFrames,
                      p.encodedPictures ? (", " + std::to_string(p.encodedPictures) + " encoded again").c_str() : "",
                      p.soundFrames, ClockText(p.firstPictureMs).c_str(), ClockText(p.lastPictureMs).c_str());
        PrintError(text);
    }
    if (r.skippedRuns)
        PrintError("skipped " + std::to_string(r.skippedBytes) + " damaged bytes in " +
                   std::to_string(r.skippedRuns) + " places");
    if (r.clockJumps)
        PrintError("the recording's clock jumped " + std::to_string(r.clockJumps) +
                   " times (a picture stamped before its predecessor or more than 10 s after it); "
                   "the output goes on one picture step later at each");
    // Counts pictures dropped while waiting for a key frame, both at the recording's start and
    // after a damaged stretch.
    if (r.picturesLeftOut)
        PrintError("left out " + std::to_string(r.picturesLeftOut) + " pictures that had no key frame before them");
}

} // namespace

int main(int argc, char **argv)
{
    SetProgramName("qelvano-export");
    exporter::ExportOptions options;
    // Not replacing is already the default, so -n changes no option; it is remembered only to
    // catch its use together with -y.
    bool quiet = false, never = false;
    std::string inputs[2];
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kExitStatusHelp, stdout);
            return kExitOk;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "-y") {
            options.replace = true;
        } else if (arg == "-n") {
            never = true;
        } else if (arg == "--exact") {
            options.exact = true;
        } else if (arg == "--hash-file") {
            options.hashFile = true;
        } else if (arg == "--from" || arg == "--to") {
            // Checked before ++i below steps onto the value. The value is taken whatever it looks
            // like, so "--from -5" passes "-5" to ParseClock and not to the option tests.
            if (i + 1 >= argc)
                return UsageError("option " + std::string(arg) + " needs a time");
            const std::optional<int64_t> t = ParseClock(argv[++i]);
            if (!t)
                return UsageError(std::string(arg) + ": not a time: '" + argv[i] + "'");
            (arg == "--from" ? options.from : options.to) = *t;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + std::string(arg) + "'");
        } else if (given == 2) {
            // Also keeps given within the two slots of inputs. A lone "-" counts as a name, while
            // a file name that starts with a dash has to be written as "./-name".
            return UsageError("one recording and one output, not more");
        } else {
            inputs[given++] = argv[i];
        }
    }
    if (given < 2)
        return UsageError(given == 0 ? "no recording given" : "no output given");
    if (options.replace && never)
        return UsageError("-y and -n contradict each other");
    // Tested after the loop because the two options may come in either order. Equal times are
    // refused too.
    if (options.from && options.to && *options.to <= *options.from)
        return UsageError("--to must come after --from");
    options.input = inputs[0];
    options.output = inputs[1];
    if (!exporter::ContainerFor(options.output))
        return UsageError(options.output + ": the name must end in .mp4, .m4v, .mkv or .mov");

    // The default action would end the process on the spot, without running the destructors that
    // own the temporary outputs. With the handler, Export returns by its normal path with
    // kExitInterrupted.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    options.cancelled = [] { return g_stop != 0; };
    av_log_set_level(AV_LOG_ERROR);
    exporter::ProgressBar bar(stderr, !quiet);
    // Holds bar by reference, so bar must outlive the Export call. Run calls this once every 256
    // frames and once more at the end with the full file size.
    options.progress = [&](uint64_t done, uint64_t total) { bar.Update(done, total); };
    if (!quiet)
        options.note = [&](const std::string &text) { bar.Note(std::string(ProgramName()) + ": " + text); };

    const exporter::ExportResult r = exporter::Export(options);
    // Comes before the status check so that an error message, too, starts on a line without the
    // bar.
    bar.Clear();
    if (r.status != kExitOk)
        return Fail(r.status, r.error);
    if (!quiet)
        PrintSummary(options, r);
    // Two spaces between hash and name make the line readable to sha256sum -c. The path is printed
    // as the part carries it, whereas the .sha256 file holds the bare file name. --quiet does not
    // suppress these lines.
    for (const exporter::ExportPart &p : r.parts)
        std::printf("%s  %s\n", p.sha256.c_str(), p.path.c_str());
    // Redirected stdout is buffered, so a full disk may show only at this flush. The outputs
    // already have their names by then; the status tells a calling script that the hash list is
    // incomplete.
    return std::fflush(stdout) == 0 ? kExitOk : kExitOutput;
}
