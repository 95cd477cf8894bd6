// What every tool prints: its errors as "PROGRAM: message" on stderr, and a usage error as
// one line with the pointer to --help, as GNU tools do.
#pragma once

#include <string>

#include "tools/common/exit_status.h"

namespace qelvano::tools {

// The tool's name, as its messages begin with it. Also lets a write beyond the file size
// limit (ulimit -f) fail as a full disk does, instead of killing the tool with SIGXFSZ
// and leaving a partial file.
void SetProgramName(const char *name);
const char *ProgramName();

// "PROGRAM: message" on stderr.
void PrintError(const std::string &message);
// "PROGRAM: message" and "Try 'PROGRAM --help' for more information."; returns kExitUsage.
int UsageError(const std::string &message);
// PrintError and returns status.
int Fail(int status, const std::string &message);

} // namespace qelvano::tools
