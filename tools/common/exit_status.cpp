/*
 * Holds the help text as one literal joined from adjacent strings; its numbers are typed by hand
 * and must be kept in step with the ExitStatus enum.
 */
#include "tools/common/exit_status.h"

namespace qelvano::tools {

const char kExitStatusHelp[] =
    "Exit status:\n"
    "  0    done\n"
    "  1    an input is missing, unreadable or not a regular file\n"
    "  2    bad usage\n"
    "  3    an input is not a recording (or elementary stream) the tool reads, or holds\n"
    "       nothing to use\n"
    "  4    an output cannot be written, or exists and is not to be replaced\n"
    "  5    no X display (qelvano-play)\n"
    "  130  interrupted (partial outputs are removed)\n";

} // namespace qelvano::tools
