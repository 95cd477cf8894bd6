/*
 * Turns the command line into an Options value, or into a message saying what is wrong with it,
 * and holds the usage text. ParseOptions walks the arguments once from left to right and fills a
 * local Options, which moves into the result only after the last check, so a caller that finds
 * options set knows that no check failed. ParseTime converts the time given with --snapshot-at to
 * milliseconds. No path is opened or tested here.
 */
#include "tools/play/options.h"

#include <cstdlib>
#include <string_view>

namespace qelvano::play {

const char kUsage[] =
    "usage: qelvano-play [options] RECORDING...\n"
    "Plays recordings in one X11 window, one tile per recording (or, without a display,\n"
    "headless with a progress bar).\n"
    "\n"
    "  --stream              push the recording through the live-stream input at\n"
    "                        real-time pace in random pieces, as a network client would\n"
    "  --headless            no window: decode with the callback only (also without $DISPLAY)\n"
    "  --loop                start again at the end instead of quitting\n"
    "  --snapshot-at TIME FILE  save the picture at TIME (seconds, or m:ss) as a BMP\n"
    "  --audio-out FILE.wav  play the sound into FILE.wav instead of the sound card\n"
    "  --record FILE.qvr     record what plays into a new recording\n"
    "  --asf FILE.asf        record what plays into an ASF file\n"
    "  -h, --help            this text\n"
    "\n"
    "Keys: space pause/resume, . single step, [ ] slower/faster, Backspace normal speed,\n"
    "left/right seek 5 s, up/down seek 60 s, s snapshot, m mute, 9/0 volume down/up,\n"
    "f fullscreen, q or Esc quit.\n"
    "Exit status: 0 played to the end or quit; 1 bad usage; 2 a recording is missing or\n"
    "cannot be read; 3 a recording is not one the library plays; 4 no X server.\n";

// The parts between colons are folded in base 60: "1:02:03" goes 1, then 1 * 60 + 2 = 62, then 62
// * 60 + 3 = 3723 seconds, so 3723000 ms. A part may exceed 59: "1:90" is 150 seconds.
std::optional<uint32_t> ParseTime(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    double seconds = 0;
    size_t at = 0;
    while (true) {
        const size_t colon = text.find(':', at);
        const std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        char *end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        // The empty part needs its own test: strtod reads nothing from it and leaves end at the
        // terminator, which would pass as 0. This is what turns away "1:" and ":30".
        if (part.empty() || *end != '\0' || v < 0)
            return std::nullopt;
        seconds = seconds * 60 + v;
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    // The upper bound is tested before the conversion, because a double too large for uint32_t has
    // no defined result there.
    if (seconds * 1000 > double(UINT32_MAX))
        return std::nullopt;
    // Adding 0.5 rounds to the nearest millisecond, as the conversion alone would cut the fraction
    // off.
    return uint32_t(seconds * 1000 + 0.5);
}

ParseResult ParseOptions(int argc, char **argv)
{
    ParseResult r;
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. The next
        // argument is taken whatever it looks like: "--record --loop" records into a file named
        // "--loop".
        auto value = [&](std::string &out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            r.help = true;
            return r;
        } else if (a == "--stream") {
            o.stream = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--snapshot-at") {
            std::string time;
            if (!value(time) || !value(o.snapshotPath)) {
                r.error = "--snapshot-at needs a time and a file";
                return r;
            }
            const auto ms = ParseTime(time);
            if (!ms) {
                r.error = "--snapshot-at: not a time: " + time;
                return r;
            }
            o.snapshotAtMs = *ms;
        } else if (a == "--audio-out") {
            if (!value(o.audioOut)) {
                r.error = "--audio-out needs a file";
                return r;
            }
        } else if (a == "--record") {
            if (!value(o.record)) {
                r.error = "--record needs a file";
                return r;
            }
        } else if (a == "--asf") {
            if (!value(o.asf)) {
                r.error = "--asf needs a file";
                return r;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            r.error = "unknown option " + std::string(a);
            return r;
        } else {
            // A lone "-" lands here too, since an option needs something after its dash.
            o.recordings.emplace_back(a);
        }
    }
    if (o.recordings.empty()) {
        r.error = "no recording given";
        return r;
    }
    // Checked after the loop because --stream may stand before or after the recordings.
    if (o.stream && o.recordings.size() > 1) {
        r.error = "--stream plays one recording";
        return r;
    }
    r.options = std::move(o);
    return r;
}

} // namespace qelvano::play
