// qelvano-play's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelvano::play {

struct Options {
    std::vector<std::string> recordings;
    bool stream = false;   // push the (first) recording as a live stream
    bool headless = false; // no window: a progress bar, the callback only
    bool loop = false;     // restart at the end instead of quitting
    uint32_t snapshotAtMs = 0;
    std::string snapshotPath; // with --snapshot-at
    std::string audioOut;     // --audio-out FILE.wav
    std::string record;       // --record FILE.qvr
    std::string asf;          // --asf FILE.asf
};

extern const char kUsage[];

// The options, or the message that says what is wrong with them (help: empty message).
struct ParseResult {
    std::optional<Options> options;
    std::string error;
    bool help = false;
};
ParseResult ParseOptions(int argc, char **argv);

// "90", "1:30", "1:02:03" or "12.5" (seconds) into milliseconds.
std::optional<uint32_t> ParseTime(const std::string &text);

} // namespace qelvano::play
