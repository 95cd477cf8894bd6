// The same failure gives the same exit status, and a message with its reason, in every
// tool: a missing input, a folder for an input, an input that is no recording (no
// stream), a bad command line, an output that cannot be written; and each --help ends
// with the same table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/tool_run.h"
#include "tools/common/exit_status.h"

namespace qelvano::testing {
namespace {

namespace fs = std::filesystem;

struct Tool {
    const char *name, *path;
    // The arguments with INPUT and OUTPUT standing for the paths of a case.
    std::vector<std::string> args;
};

const Tool kTools[] = {
    {"qelvano-play", QELVANO_PLAY, {"--headless", "--record", "OUTPUT", "INPUT"}},
    {"qelvano-export", QELVANO_EXPORT, {"INPUT", "OUTPUT"}},
    {"qelvano-info", QELVANO_INFO, {"INPUT"}},
    {"qelvano-mux", QELVANO_MUX, {"-v", "INPUT", "-o", "OUTPUT"}},
};

class ExitStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::absolute("tools_exit_status_test");
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder.m4v");
        std::ofstream(dir_ / "notes.m4v") << std::string(5000, 'x');
    }
    ToolOutcome Run(const Tool &tool, const std::string &input, const std::string &output)
    {
        std::vector<std::string> args;
        for (const std::string &a : tool.args)
            args.push_back(a == "INPUT" ? input : a == "OUTPUT" ? output : a);
        return RunTool(tool.path, args, dir_, "env -u DISPLAY QELVANO_AUDIO=none");
    }

    fs::path dir_;
};

TEST_F(ExitStatus, SameFailureSameStatusInEveryTool)
{
    // A good input for each tool: a recording, or for qelvano-mux an elementary stream.
    auto good = [](const Tool &t) {
        return fs::absolute(std::string(t.name) == std::string("qelvano-mux") ? "content/es/mpeg4_4s.m4v"
                                                                                : "content/mpeg4_short_v1.qvr")
            .string();
    };
    const std::string missing = (dir_ / "missing.m4v").string(), folder = (dir_ / "folder.m4v").string();
    const std::string notes = (dir_ / "notes.m4v").string();
    for (const Tool &t : kTools) {
        SCOPED_TRACE(t.name);
        const std::string out = (dir_ / (std::string(t.name) == "qelvano-export" ? "out.mkv" : "out.qvr")).string();
        const std::string unwritable = (dir_ / "no" / "such" / fs::path(out).filename()).string();
        const struct {
            std::string input, output;
            int status;
            std::string says;
        } cases[] = {
            {missing, out, tools::kExitInput, "missing.m4v: No such file or directory"},
            {folder, out, tools::kExitInput, "folder.m4v: Is a directory"},
            {notes, out, tools::kExitNotRecording, "notes.m4v: "},
            {good(t), unwritable, tools::kExitOutput, fs::path(out).filename().string() + ": No such file or directory"},
        };
        for (const auto &c : cases) {
            if (std::string(t.name) == "qelvano-info" && c.status == tools::kExitOutput)
                continue; // it writes nothing
            const ToolOutcome r = Run(t, c.input, c.output);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.err.rfind(std::string(t.name) + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        ExpectUsageError(RunTool(t.path, {"--bogus"}, dir_), t.name, "unknown option '--bogus'");
        const ToolOutcome help = RunTool(t.path, {"--help"}, dir_);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.substr(help.out.size() - std::string(tools::kExitStatusHelp).size()), tools::kExitStatusHelp);
    }
}

} // namespace
} // namespace qelvano::testing
