// qelvano-play's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelvano::play {

struct Options {
    std::vector<std::string> recordings;
    bool stream = false;   // push the (only) recording as a live stream
    bool headless = false; // no window: a progress bar, the callback only
    bool loop = false;     // restart at the end instead of quitting
    bool stretch = false;  // pictures fill their tiles whatever their shape
    int osdLevel = 1;
    std::optional<uint32_t> snapshotAtMs;
    std::string snapshotPath;            // with --snapshot-at
    std::string snapshotFormat = "bmp";  // of the s key's snapshots
    std::string audioOut;                // --audio-out FILE.wav
    std::string record;                  // --record FILE.qvr
    std::string asf;                     // --asf FILE.asf
};

// The text of --help.
std::string UsageText();

// The options, or the message that says what is wrong with them.
struct ParseResult {
    std::optional<Options> options;
    std::string error;
    bool help = false;
};
ParseResult ParseOptions(int argc, char **argv);

} // namespace qelvano::play
