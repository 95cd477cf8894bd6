/*
 * Turns the command line into an Options value, an error text or a request for help. ParseOptions
 * walks the arguments once and checks each value as it is read; the rules on how options combine
 * come after the loop, when all of them are known, so the order on the command line doesn't matter
 * to those rules. The first problem found ends the parsing, and the result carries options only
 * when every check has passed. UsageText joins the text here with the exit status help from
 * tools/common.
 */
#include "tools/play/options.h"

#include <string_view>

#include "tools/common/exit_status.h"
#include "tools/common/time_text.h"
#include "tools/play/picture_file.h"

namespace qelvano::play {

namespace {

const char kUsage[] =
    "usage: qelvano-play [options] RECORDING...\n"
    "Plays recordings in one X11 window, one tile per recording, or without a display\n"
    "headless with a progress bar.\n"
    "\n"
    "  --stream               push the recording through the live-stream input at\n"
    "                         real-time pace in random pieces, as a network client would\n"
    "  --headless             no window: decode with the callback only (also without\n"
    "                         $DISPLAY)\n"
    "  --loop                 start again at the end instead of quitting\n"
    "  --snapshot-at TIME FILE  write the picture shown at TIME (the last picture at or\n"
    "                         before it) to FILE, .bmp or .png, and quit at once\n"
    "  --snapshot-format bmp|png  the format of the s key's snapshots (default bmp)\n"
    "  --audio-out FILE.wav   play the sound into FILE.wav instead of the sound card\n"
    "  --record FILE.qvr      record the first recording, from its first picture, into a\n"
    "                         new recording\n"
    "  --asf FILE.asf         the same into an ASF file\n"
    "  --osd-level N          0 no on-screen display, 1 messages on change (default),\n"
    "                         2 the time always, 3 time, speed, state and seek bar always\n"
    "  --stretch              pictures fill their tiles (default: their shape is kept)\n"
    "  -h, --help             this text\n"
    "TIME counts from the recording's first picture: SECONDS[.FRACTION], MM:SS[.FRACTION]\n"
    "or HH:MM:SS[.FRACTION]. Outputs that exist are replaced; each is checked before\n"
    "playing, and what was written is printed on exit.\n"
    "\n"
    "Keys: space pause/resume, . single step, [ ] slower/faster, Backspace normal speed,\n"
    "left/right seek 5 s, down/up seek 60 s, s snapshot (NAME-MILLISECONDS.bmp of the\n"
    "picture shown), m mute, 9/0 volume down/up, o OSD level, a keep aspect/stretch,\n"
    "f fullscreen, q or Esc quit; a click on the seek bar seeks there.\n";

} // namespace

std::string UsageText() { return std::string(kUsage) + tools::kExitStatusHelp; }

ParseResult ParseOptions(int argc, char **argv)
{
    ParseResult r;
    Options o;
    // Failures return through here while r.options is still unset, so missing options without the
    // help flag mean an error; what o has gathered so far is dropped.
    auto fail = [&](std::string message) {
        r.error = std::move(message);
        return r;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop doesn't
        // read it again as an option or a recording. The argument is taken as it stands, a leading
        // dash included.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // Help skips the arguments after it and the combination checks below, but an error in an
        // earlier argument has already returned by now.
        if (a == "-h" || a == "--help") {
            r.help = true;
            return r;
        } else if (a == "--stream") {
            o.stream = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--stretch") {
            o.stretch = true;
        } else if (a == "--snapshot-at") {
            std::string time;
            // The left call runs first, so the time is the first argument taken and the file the
            // second.
            if (!value(time) || !value(o.snapshotPath))
                return fail("--snapshot-at needs a time and a file");
            const auto ms = tools::ParseClock(time);
            // The milliseconds must fit the 32 bits of snapshotAtMs, which hold about 49.7 days;
            // the test has to come before the narrowing cast below.
            if (!ms || *ms > int64_t(UINT32_MAX))
                return fail("--snapshot-at: not a time: '" + time + "'");
            // Only the yes or no of the lookup counts here; the format itself is not kept.
            PictureFormat format;
            if (!PictureFormatFor(o.snapshotPath, format))
                return fail("--snapshot-at: the file's name must end in .bmp or .png: '" + o.snapshotPath + "'");
            o.snapshotAtMs = uint32_t(*ms);
        } else if (a == "--snapshot-format") {
            if (!value(v) || (v != "bmp" && v != "png"))
                return fail("--snapshot-format: bmp or png");
            o.snapshotFormat = v;
        } else if (a == "--osd-level") {
            // The length is tested before v[0] is read, so an empty value is refused without
            // touching it, and so is "10".
            if (!value(v) || v.size() != 1 || v[0] < '0' || v[0] > '3')
                return fail("--osd-level: 0, 1, 2 or 3");
            o.osdLevel = v[0] - '0';
        } else if (a == "--audio-out") {
            if (!value(o.audioOut))
                return fail("--audio-out needs a file");
        } else if (a == "--record") {
            if (!value(o.record))
                return fail("--record needs a file");
        } else if (a == "--asf") {
            if (!value(o.asf))
                return fail("--asf needs a file");
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option '" + std::string(a) + "'");
        } else {
            // Arguments without a leading dash land here, and so do a lone "-" and an empty one,
            // which are too short for the branch above.
            o.recordings.emplace_back(a);
        }
    }
    if (o.recordings.empty())
        return fail("no recording given");
    if (o.stream && o.recordings.size() > 1)
        return fail("--stream plays one recording");
    // Tests whether a time was given, not its value, so a time of 0 brings these rules in too.
    if (o.snapshotAtMs) {
        if (o.recordings.size() > 1)
            return fail("--snapshot-at takes one recording");
        if (o.stream || o.loop || !o.record.empty() || !o.asf.empty() || !o.audioOut.empty())
            return fail("--snapshot-at writes one picture and quits: it goes with none of "
                        "--stream, --loop, --record, --asf, --audio-out");
    }
    if (o.loop && (!o.record.empty() || !o.asf.empty()))
        return fail("--loop goes with neither --record nor --asf (a recording would run on "
                    "through every pass)");
    r.options = std::move(o);
    return r;
}

} // namespace qelvano::play
