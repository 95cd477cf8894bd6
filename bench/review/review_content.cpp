/*
 * Makes synthetic test recordings by running ffmpeg and the mux tool through the shell, and keeps
 * them in a folder under the temporary directory. Both public functions return at once if the
 * finished recording exists; otherwise they encode a raw video stream, wrap it with Mux and clear
 * the path if a command fails.
 */
#include "bench/review/review_content.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/player/recording.h"

namespace qelvano::bench {

namespace {

// -y overwrites a stream left by an interrupted run instead of asking; -nostdin keeps ffmpeg off
// the terminal.
const std::string kFfmpeg = "ffmpeg -nostdin -v error -y -threads 1 ";

// Stops at the first non-zero status, since later commands read the files of earlier ones.
bool Run(const std::vector<std::string> &commands)
{
    for (const std::string &command : commands)
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make a recording: %s\n", command.c_str());
            return false;
        }
    return true;
}

std::string Dir()
{
    const std::string dir = testing::TempDir() + "/qelvano-bench-review";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string Mux(const std::string &stream, const std::string &recording)
{
    // The final name appears only after a successful mux, so its existence can stand for a
    // complete recording.
    return std::string(QELVANO_MUX) + " -v '" + stream + "' -o '" + recording + ".part' && mv '" +
           recording + ".part' '" + recording + "'";
}

} // namespace

ReviewContent GopRecording(const std::string &name)
{
    struct Kind {
        const char *name;
        int width, height;
        const char *codec, *ext;
    };
    // Fixed key frame spacing: scenecut=0 stops x264 adding extra ones, so 12 s x 25 = 300
    // pictures have them at 0, 50, ... 250.
    static const Kind kinds[] = {
        {"d1_mpeg4", 720, 576, "-c:v mpeg4 -g 50 -bf 0 -b:v 2M -f m4v", "m4v"},
        {"720p_h264", 1280, 720,
         "-c:v libx264 -preset veryfast -g 50 -bf 0 -x264-params keyint_min=50:scenecut=0:threads=1 "
         "-b:v 2500k -f h264",
         "h264"},
        {"1080p_h264", 1920, 1080,
         "-c:v libx264 -preset veryfast -g 50 -bf 0 -x264-params keyint_min=50:scenecut=0:threads=1 "
         "-b:v 4M -f h264",
         "h264"},
    };
    for (const Kind &k : kinds) {
        if (name != k.name)
            continue;
        const std::string dir = Dir();
        const std::string stream = dir + "/" + k.name + "_gop50." + k.ext;
        const std::string recording = dir + "/" + k.name + "_gop50.qvr";
        ReviewContent c{k.name, recording, k.width, k.height};
        // Only the name is checked: after changing the options above, delete the old recording or
        // it is reused.
        if (std::filesystem::exists(recording))
            return c;
        const std::string size = std::to_string(k.width) + "x" + std::to_string(k.height);
        if (!Run({kFfmpeg + "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=12 " + k.codec +
                      " '" + stream + "'",
                  Mux(stream, recording)}))
            c.path.clear();
        return c;
    }
    return {name, {}, 0, 0};
}

ReviewContent HourRecording()
{
    const std::string dir = Dir();
    const std::string minute = dir + "/d1_minute.m4v", hour = dir + "/d1_hour.m4v";
    const std::string recording = dir + "/d1_mpeg4_1h.qvr";
    ReviewContent c{"d1_mpeg4_1h", recording, 720, 576};
    if (std::filesystem::exists(recording))
        return c;
    std::string cat = "cat";
    // Encoding 1500 pictures once and joining 60 copies gives 90000; each copy opens with a key
    // frame, so the joins decode.
    for (int i = 0; i < 60; ++i)
        cat += " '" + minute + "'";
    if (!Run({kFfmpeg + "-f lavfi -i testsrc2=size=720x576:rate=25:duration=60 -c:v mpeg4 -g 25 "
                        "-bf 0 -b:v 1M -f m4v '" + minute + "'",
              cat + " > '" + hour + "'", Mux(hour, recording), "rm -f '" + hour + "'"}))
        c.path.clear();
    return c;
}

} // namespace qelvano::bench
