// The exit statuses of the command-line tools: one table, so that the same failure gives
// the same status in every tool, and the text that each --help and man page ends with.
#pragma once

namespace qelvano::tools {

enum ExitStatus : int {
    kExitOk = 0,
    kExitInput = 1,        // an input is missing, unreadable or not a regular file
    kExitUsage = 2,        // the command line is wrong
    kExitNotRecording = 3, // an input is not what the tool reads, or holds nothing to use
    kExitOutput = 4,       // an output cannot be written (or exists, where not replaced)
    kExitNoDisplay = 5,    // qelvano-play: no X display to show a window on
    kExitInterrupted = 130 // stopped by SIGINT or SIGTERM (128 + SIGINT, as shells report)
};

// "Exit status:" and one line per status, for --help.
extern const char kExitStatusHelp[];

} // namespace qelvano::tools
