// qelvano-mux: writes a recording in the container format from an elementary video
// stream and, optionally, an MPEG audio stream.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bits.h"
#include "tools/common/atomic_file.h"
#include "tools/common/cli.h"
#include "tools/common/file_check.h"
#include "tools/mux/recording_writer.h"

namespace {

using namespace qelvano;
using namespace qelvano::tools;

// Parse prints this for --help, with kExitStatusHelp after it; an option added to Parse needs its
// line here.
constexpr const char kUsage[] =
    "usage: qelvano-mux [options] -v VIDEO -o OUTPUT\n"
    "Writes a recording from an elementary video stream and, optionally, MPEG audio.\n"
    "\n"
    "  -v, --video FILE          MPEG-4 Part 2 (.m4v) or H.264 Annex B (.h264, .264);\n"
    "                            repeatable: the streams play one after the other, each\n"
    "                            later one from a key picture that carries an embedded\n"
    "                            header with its codec and size (needs --form long)\n"
    "      --video-format F      m4v or h264, for every stream (default: from the name)\n"
    "      --pack-bframes        MPEG-4: lay B-VOPs out as a packed bitstream (DivX's:\n"
    "                            a reference with the B-VOP after it in one picture, a\n"
    "                            not-coded VOP in its own slot), one picture per slot\n"
    "  -a, --audio FILE          MPEG audio (.mp2, .mp3); one sound frame per audio frame\n"
    "  -o, --output FILE         the recording to write\n"
    "  -r, --rate N[/D]          pictures per second (default 25)\n"
    "      --start MS            timestamp of the first picture (default 0; may wrap)\n"
    "      --timestamps FILE     the time of each picture in file order, one number (ms\n"
    "                            from --start) a line, in place of the frame rate: for\n"
    "                            B-frames, stored in decoding order with their own times\n"
    "      --first-picture N     leave out the stream's pictures before picture N (from 0),\n"
    "                            so that the recording may begin in mid-GOP\n"
    "      --form short|long     frame header form (default short)\n"
    "      --version 1|2         stream header version (default 1)\n"
    "      --embed-header LIST   pictures (from 0, comma-separated) followed by a\n"
    "                            60-byte stream header; needs --form long\n"
    "      --size WxH            picture size in the header (default: from the stream)\n"
    "      --video-codec CODE    four characters (default DIVX or H264)\n"
    "      --audio-codec N       audio codec code (default 85 with sound)\n"
    "      --audio-flag 0|1      has-audio flag (default 1 with sound, else 0)\n"
    "damage:\n"
    "      --garbage FRAME:COUNT COUNT bytes of garbage after frame FRAME (file order,\n"
    "                            from 0); repeatable\n"
    "      --flip FRAME:BYTE[:MASK]  XOR byte BYTE of frame FRAME (its header at 0)\n"
    "                            with MASK (default 0x01); repeatable\n"
    "      --truncate N          cut N bytes off the end of the last frame\n"
    "      --cut FRAME:COUNT     leave COUNT bytes off the end of frame FRAME's payload,\n"
    "                            its header unchanged; repeatable\n"
    "      --video-length FRAME:N  frame FRAME's header announces video length N (may be\n"
    "                            absurd or negative); repeatable\n"
    "      --embed-size PICTURE:WxH  an embedded header at picture PICTURE that says the\n"
    "                            size WxH (needs --form long); repeatable\n"
    "      --embed-codec PICTURE:CODE  an embedded header at picture PICTURE that says the\n"
    "                            four-character codec CODE (needs --form long); repeatable\n"
    "      --seed N              seed of the garbage bytes (default 1)\n"
    "  -l, --list                print the frames written\n"
    "  -h, --help                this text\n"
    "An existing OUTPUT is replaced; a failure leaves none behind.\n";

// Thrown by the parsing helpers for text they cannot accept. main catches it in two places: from
// the command line it becomes a usage error, from the --timestamps file an input failure that
// names the file.
struct BadArgument {
    std::string message;
};

// Reads the whole text as one number or throws BadArgument with what in front. T sets the range:
// as uint8_t "255" passes and "256" does not, and "-1" passes for a signed type alone. Spaces, a
// plus sign, an empty text or anything after the digits are refused.
template <typename T> T Number(std::string_view text, std::string_view what)
{
    int base = 10;
    // "0x1F" gives 31. A bare "0x" is too short for this branch; it is read as decimal, stops at
    // the x and is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw BadArgument{std::string(what) + ": not a number in range: '" + std::string(text) + "'"};
    return value;
}

// Splits "a:b:c" (or "a,b,c") into its parts.
std::vector<std::string_view> Fields(std::string_view text, char sep)
{
    // There is at least one part, so callers may read the first without a test. Empty parts are
    // kept: "a::b" gives "a", "" and "b", and Number later refuses the empty one. The parts are
    // views into text, so they last no longer than what it points to.
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos)
            return parts;
        from = at + 1;
    }
}

struct Arguments {
    std::vector<std::string> videos;
    std::string audio, output, videoFormat, timestamps;
    bool list = false;
    bool packBFrames = false;
    // Filled by Parse and, for the picture times, by main, then handed to WriteRecording.
    mux::MuxOptions options;
};

// m4v or h264: --video-format, else from the file name.
std::string VideoFormat(const Arguments &a, const std::string &video)
{
    // Extensions are compared exactly, case included, so a name ending in .M4V needs
    // --video-format.
    if (!a.videoFormat.empty())
        return a.videoFormat;
    const std::string ext = std::filesystem::path(video).extension().string();
    if (ext == ".m4v" || ext == ".cmp")
        return "m4v";
    if (ext == ".h264" || ext == ".264" || ext == ".avc")
        return "h264";
    throw BadArgument{"cannot tell the video format from '" + video +
                     "': give --video-format m4v|h264"};
}

// Goes through the arguments once, from left to right, and throws BadArgument at the first one it
// cannot accept. An option with a single value takes the last one given, while -v, --garbage,
// --flip, --cut and --video-length add to a list. What is missing altogether is found after the
// loop.
Arguments Parse(int argc, char **argv)
{
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It is taken as it stands, even with a leading dash. Each call uses up one argument, so a
        // branch must call it once.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                throw BadArgument{"option " + std::string(arg) + " needs a value"};
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kExitStatusHelp, stdout);
            // Leaves at once, so --help works without -v and -o.
            std::exit(0);
        } else if (arg == "-v" || arg == "--video") {
            a.videos.emplace_back(value());
        } else if (arg == "--video-format") {
            a.videoFormat = value();
            if (a.videoFormat != "m4v" && a.videoFormat != "h264")
                throw BadArgument{"--video-format: m4v or h264, not '" + a.videoFormat + "'"};
        } else if (arg == "-a" || arg == "--audio") {
            a.audio = value();
        } else if (arg == "-o" || arg == "--output") {
            a.output = value();
        } else if (arg == "-r" || arg == "--rate") {
            // "30000/1001" gives 30000 and 1001; "25" gives 25 over 1.
            const auto f = Fields(value(), '/');
            if (f.size() > 2)
                throw BadArgument{"--rate: N or N/D"};
            a.options.rateNum = Number<uint32_t>(f[0], "--rate");
            a.options.rateDen = f.size() == 2 ? Number<uint32_t>(f[1], "--rate") : 1;
            if (a.options.rateNum == 0 || a.options.rateDen == 0)
                throw BadArgument{"--rate: must be above 0"};
        } else if (arg == "--start") {
            a.options.startTimestamp = Number<uint32_t>(value(), "--start");
        } else if (arg == "--pack-bframes") {
            a.packBFrames = true;
        } else if (arg == "--timestamps") {
            a.timestamps = value();
        } else if (arg == "--first-picture") {
            a.options.firstPicture = Number<size_t>(value(), "--first-picture");
        } else if (arg == "--form") {
            const std::string_view f = value();
            if (f == "short")
                a.options.form = format::FrameForm::Short;
            else if (f == "long")
                a.options.form = format::FrameForm::Long;
            else
                throw BadArgument{"--form: short or long, not '" + std::string(f) + "'"};
        } else if (arg == "--version") {
            a.options.version = Number<uint32_t>(value(), "--version");
            if (a.options.version != 1 && a.options.version != 2)
                throw BadArgument{"--version: 1 or 2"};
        } else if (arg == "--embed-header") {
            // A trailing comma is refused: "0,12," has an empty third part, which is no number.
            for (std::string_view f : Fields(value(), ','))
                a.options.embedAtPictures.insert(Number<size_t>(f, "--embed-header"));
        } else if (arg == "--size") {
            // "352x288" gives 352 and 288. As x is the separator, the two numbers cannot be
            // written in hexadecimal.
            const auto f = Fields(value(), 'x');
            if (f.size() != 2)
                throw BadArgument{"--size: WxH"};
            a.options.width = Number<uint16_t>(f[0], "--size");
            a.options.height = Number<uint16_t>(f[1], "--size");
        } else if (arg == "--video-codec") {
            const std::string_view c = value();
            if (c.size() != 4)
                throw BadArgument{"--video-codec: four characters"};
            a.options.videoCodec = platform::FourCC(c[0], c[1], c[2], c[3]);
        } else if (arg == "--audio-codec") {
            a.options.audioCodec = Number<uint16_t>(value(), "--audio-codec");
        } else if (arg == "--audio-flag") {
            a.options.hasAudio = Number<uint16_t>(value(), "--audio-flag");
        } else if (arg == "--garbage") {
            const auto f = Fields(value(), ':');
            if (f.size() != 2)
                throw BadArgument{"--garbage: FRAME:COUNT"};
            a.options.garbage.push_back(
                {Number<size_t>(f[0], "--garbage"), Number<size_t>(f[1], "--garbage")});
        } else if (arg == "--flip") {
            const auto f = Fields(value(), ':');
            if (f.size() < 2 || f.size() > 3)
                throw BadArgument{"--flip: FRAME:BYTE[:MASK]"};
            // The mask keeps BitFlip's own default unless a third part is given. With "3:10:0x80"
            // the flip is in frame 3, byte 10, with mask 128.
            mux::BitFlip flip{Number<size_t>(f[0], "--flip"), Number<size_t>(f[1], "--flip")};
            if (f.size() == 3)
                flip.mask = Number<uint8_t>(f[2], "--flip");
            if (flip.mask == 0)
                throw BadArgument{"--flip: a mask of 0 flips nothing"};
            a.options.flips.push_back(flip);
        } else if (arg == "--cut") {
            const auto f = Fields(value(), ':');
            if (f.size() != 2)
                throw BadArgument{"--cut: FRAME:COUNT"};
            a.options.cuts.push_back({Number<size_t>(f[0], "--cut"), Number<size_t>(f[1], "--cut")});
        } else if (arg == "--video-length") {
            const auto f = Fields(value(), ':');
            if (f.size() != 2)
                throw BadArgument{"--video-length: FRAME:N"};
            // The length is read as a signed number, so "3:-1" is accepted.
            a.options.lengths.push_back(
                {Number<size_t>(f[0], "--video-length"), Number<int32_t>(f[1], "--video-length")});
        } else if (arg == "--embed-size") {
            const auto f = Fields(value(), ':');
            // Without exactly two parts there is no f[1] to split; size is then left empty, so the
            // one test below refuses both kinds of mistake. "12:352x288" gives picture 12 and the
            // parts "352" and "288".
            const auto size = f.size() == 2 ? Fields(f[1], 'x') : std::vector<std::string_view>{};
            if (size.size() != 2)
                throw BadArgument{"--embed-size: PICTURE:WxH"};
            // --embed-codec writes to the same entry for the same picture, so the two options
            // together describe one embedded header, in whichever order they come.
            mux::EmbeddedOverride &e = a.options.embedOverrides[Number<size_t>(f[0], "--embed-size")];
            e.width = Number<uint16_t>(size[0], "--embed-size");
            e.height = Number<uint16_t>(size[1], "--embed-size");
        } else if (arg == "--embed-codec") {
            const auto f = Fields(value(), ':');
            // The count is tested first, since f[1] does not exist when there is no colon.
            if (f.size() != 2 || f[1].size() != 4)
                throw BadArgument{"--embed-codec: PICTURE:CODE (four characters)"};
            a.options.embedOverrides[Number<size_t>(f[0], "--embed-codec")].codec =
                platform::FourCC(f[1][0], f[1][1], f[1][2], f[1][3]);
        } else if (arg == "--truncate") {
            a.options.truncateLast = Number<size_t>(value(), "--truncate");
        } else if (arg == "--seed") {
            a.options.seed = Number<uint32_t>(value(), "--seed");
        } else if (arg == "-l" || arg == "--list") {
            a.list = true;
        } else {
            throw BadArgument{"unknown option '" + std::string(arg) + "'"};
        }
    }
    // Tested after the loop because options may come in any order.
    if (a.videos.empty())
        throw BadArgument{"no video stream (-v FILE)"};
    if (a.output.empty())
        throw BadArgument{"no output file (-o FILE)"};
    // Must stay inside Parse: main calls VideoFormat again outside its try block, and this pass
    // makes sure that call cannot throw. It also refuses a bad name before any file is read.
    for (const std::string &video : a.videos)
        VideoFormat(a, video); // refuses a name that does not tell
    return a;
}

// The file's bytes; the reason when it cannot be read.
std::string ReadInput(const std::string &path, std::vector<uint8_t> &bytes)
{
    // An empty string means success, so callers test the result for being non-empty to find a
    // failure.
    if (std::string problem = InputProblem(path); !problem.empty())
        return problem;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::strerror(errno);
    // The stream buffer iterators copy the bytes as they are; formatted reading would skip white
    // space.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.bad() ? std::strerror(errno) : std::string();
}

// One time a line; blank lines are skipped, and a line may end in a carriage return.
std::vector<uint32_t> PictureTimes(const std::vector<uint8_t> &text)
{
    std::vector<uint32_t> times;
    std::string_view rest(reinterpret_cast<const char *>(text.data()), text.size());
    for (size_t line = 1; !rest.empty(); ++line) {
        const size_t end = rest.find('\n');
        // On a last line without a newline, end is npos and the field is all that is left; rest
        // then becomes empty and ends the loop.
        std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!field.empty() && field.back() == '\r')
            field.remove_suffix(1);
        if (!field.empty())
            times.push_back(Number<uint32_t>(field, "line " + std::to_string(line)));
    }
    return times;
}

// Prints one line per frame, pictures and sound alike, numbered from 0 in the order of rec.frames.
// The values come from the frame's header record, not from the bytes written.
void List(const mux::Recording &rec)
{
    std::printf("frame offset form timestamp video audio key sequence embedded\n");
    for (size_t k = 0; k < rec.frames.size(); ++k) {
        const mux::FrameRecord &f = rec.frames[k];
        const format::FrameHeader &h = f.header;
        std::printf("%zu %llu %s %u %d %u %d %u %d\n", k, (unsigned long long)f.offset,
                    h.form == format::FrameForm::Short ? "short" : "long", h.timestamp,
                    h.videoLength, unsigned(h.audioLength), h.IsKey() ? 1 : 0, h.Sequence(),
                    h.HasEmbeddedHeader() ? 1 : 0);
    }
}

} // namespace

// Loads and splits the inputs, builds the whole recording in memory and only then turns to the
// output, so a bad option, stream or time file is reported before an output file is created. Each
// failure returns at once with a status for its kind: usage, input, not a recording, or output.
int main(int argc, char **argv)
{
    SetProgramName("qelvano-mux");
    Arguments args;
    try {
        args = Parse(argc, argv);
    } catch (const BadArgument &e) {
        return tools::UsageError(e.message);
    }

    // One slot per stream, made before the loop so that the elements stay in place while the
    // inputs are built from them. They live until main returns, past the call to WriteRecording.
    std::vector<std::vector<uint8_t>> videoBytes(args.videos.size());
    std::vector<elementary::PackedVideo> packed(args.videos.size());
    std::vector<uint8_t> audioBytes;
    std::vector<mux::VideoInput> videos;
    for (size_t i = 0; i < args.videos.size(); ++i) {
        const std::string &path = args.videos[i];
        if (std::string problem = ReadInput(path, videoBytes[i]); !problem.empty())
            return Fail(kExitInput, path + ": " + problem);
        mux::VideoInput video{videoBytes[i], {}, 0};
        if (VideoFormat(args, path) == "m4v") {
            video.stream = elementary::SplitMpeg4Video(videoBytes[i]);
            video.codec = format::kVideoDivx;
            // Packing needs a stream that was split without error. Bytes and stream are replaced
            // together because they belong to each other, and the error test below then covers the
            // packed stream too. For H.264 the option has no effect.
            if (args.packBFrames && video.stream.error.empty()) {
                packed[i] = elementary::PackMpeg4BFrames(videoBytes[i], video.stream);
                video.bytes = packed[i].bytes;
                video.stream = packed[i].stream;
            }
        } else {
            video.stream = elementary::SplitH264Video(videoBytes[i]);
            video.codec = format::kVideoH264;
        }
        if (!video.stream.error.empty())
            return Fail(kExitNotRecording, path + ": " + video.stream.error);
        // --size stands in for the first stream's size only.
        if ((i > 0 || !args.options.width) && video.stream.size.width == 0)
            return Fail(kExitNotRecording, path + ": the stream does not say its picture size" +
                                               (i == 0 ? ": give --size WxH" : ""));
        videos.push_back(std::move(video));
    }

    if (!args.timestamps.empty()) {
        std::vector<uint8_t> text;
        if (std::string problem = ReadInput(args.timestamps, text); !problem.empty())
            return Fail(kExitInput, args.timestamps + ": " + problem);
        // A bad number here is in the file and not on the command line, so it ends as an input
        // failure with the file's name and not as a usage error.
        try {
            args.options.pictureTimes = PictureTimes(text);
        } catch (const BadArgument &e) {
            return Fail(kExitInput, args.timestamps + ": " + e.message);
        }
    }

    // Declared outside the block because WriteRecording gets its address; without -a it gets a
    // null pointer instead.
    mux::AudioInput audio;
    if (!args.audio.empty()) {
        if (std::string problem = ReadInput(args.audio, audioBytes); !problem.empty())
            return Fail(kExitInput, args.audio + ": " + problem);
        audio.bytes = audioBytes;
        audio.stream = elementary::SplitMpegAudio(audioBytes);
        if (!audio.stream.error.empty())
            return Fail(kExitNotRecording, args.audio + ": " + audio.stream.error);
    }

    const mux::Recording rec =
        mux::WriteRecording(videos, args.audio.empty() ? nullptr : &audio, args.options);
    if (!rec.error.empty())
        return tools::UsageError(rec.error); // the options ask for what the streams cannot give

    if (std::string problem = OutputProblem(args.output); !problem.empty())
        return Fail(kExitOutput, args.output + ": " + problem);
    std::string error;
    // An empty result means failure, with the reason in error.
    std::optional<AtomicFile> out = AtomicFile::Create(args.output, error);
    if (!out)
        return Fail(kExitOutput, args.output + ": " + error);
    {
        // The bytes go to the temporary path, and the file is closed before Commit is called.
        std::ofstream file(out->TempPath(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(rec.bytes.data()), std::streamsize(rec.bytes.size()));
        // Closing flushes what is still buffered, so a full disk may show up only now. The test
        // has to come after it, and it catches a failed open or write as well, since the stream
        // keeps its failed state.
        file.close();
        if (!file)
            return Fail(kExitOutput, args.output + ": " + WriteProblem(args.output));
    }
    // Commit gives 0 on success and otherwise an error number for strerror. The failures above
    // return without reaching it.
    if (const int e = out->Commit(true))
        return Fail(kExitOutput, args.output + ": " + std::strerror(e));
    // Comes after Commit, so a listing on stdout means the recording was written.
    if (args.list)
        List(rec);
    return 0;
}
