/*
 * Keeps the program name that begins each error message and formats those messages to stderr,
 * handing back an exit status the caller can return.
 */
#include "tools/common/cli.h"

#include <csignal>
#include <cstdio>

namespace qelvano::tools {

namespace {
const char *program = "qelvano";
}

void SetProgramName(const char *name)
{
    // Only the pointer is kept, so the string must outlive every later message.
    program = name;
    std::signal(SIGXFSZ, SIG_IGN);
}

const char *ProgramName() { return program; }

void PrintError(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

int UsageError(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                 message.c_str(), program);
    return kExitUsage;
}

int Fail(int status, const std::string &message)
{
    PrintError(message);
    return status;
}

} // namespace qelvano::tools
