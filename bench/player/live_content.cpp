/*
 * Makes the benchmark recording once and hands back its path. A file already in the temporary
 * directory is returned as it stands; otherwise two ffmpeg runs write the video and audio streams
 * and the mux command joins them, stopping at the first command that fails.
 */
#include "bench/player/live_content.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/player/recording.h"

namespace qelvano::bench {

std::string D1Recording()
{
    const std::string dir = testing::TempDir() + "/qelvano-bench-d1";
    const std::string recording = dir + "/d1_mpeg4_mp2.qvr";
    if (std::filesystem::exists(recording))
        return recording;
    std::filesystem::create_directories(dir);
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -threads 1 ";
    const std::string commands[] = {
        ffmpeg + "-f lavfi -i testsrc2=size=720x576:rate=25:duration=10 -c:v mpeg4 -g 25 -bf 0 "
                 "-b:v 4M -f m4v '" + dir + "/d1.m4v'",
        ffmpeg + "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=10 -c:a mp2 -b:a 32k "
                 "-f mp2 '" + dir + "/mono.mp2'",
        std::string(QELVANO_MUX) + " -v '" + dir + "/d1.m4v' -a '" + dir + "/mono.mp2' -o '" +
            recording + ".part'",
    };
    for (const std::string &command : commands) {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make the D1 recording: %s\n", command.c_str());
            return {};
        }
    }
    // The mux output gets its final name only after every command has succeeded, so a failed run
    // leaves nothing that the exists check above would accept.
    std::filesystem::rename(recording + ".part", recording);
    return recording;
}

} // namespace qelvano::bench
