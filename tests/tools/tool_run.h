// Running the command-line tools as a user does, from the tests: a shell command with
// both streams caught, the usage error's two lines, and a JSON document read by Python's
// json module (a reader of our own would share our mistakes).
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qelvano::testing {

struct ToolOutcome {
    int status = -1;
    std::string out, err;
};

inline std::string FileText(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string ShellQuote(const std::string &arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `program args...` from the current folder with `environment` ("A=1 B=2") in front,
// its streams caught in files of dir.
inline ToolOutcome RunTool(const std::string &program, const std::vector<std::string> &args,
                           const std::filesystem::path &dir, const std::string &environment = "")
{
    std::string command = environment + " " + ShellQuote(program);
    for (const std::string &a : args)
        command += " " + ShellQuote(a);
    const std::filesystem::path out = dir / "tool.out", err = dir / "tool.err";
    command += " </dev/null >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string());
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, FileText(out), FileText(err)};
}

// A usage error: "PROGRAM: message" and the pointer to --help, nothing else.
inline void ExpectUsageError(const ToolOutcome &r, const std::string &program, const std::string &says)
{
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string pointer = "Try '" + program + " --help' for more information.\n";
    const size_t first = r.err.find('\n');
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, program.size() + 2), program + ": ") << r.err;
    EXPECT_NE(r.err.substr(0, first).find(says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(first + 1), pointer) << r.err;
}

// A JSON document flattened to "a.b.0.c" -> value (strings bare, null as "null").
inline std::map<std::string, std::string> FlatJson(const std::string &json, const std::filesystem::path &dir)
{
    const std::filesystem::path in = dir / "doc.json", out = dir / "doc.flat";
    std::ofstream(in) << json;
    const std::string script =
        "import json, sys\n"
        "def walk(path, v):\n"
        "    if isinstance(v, dict):\n"
        "        for k, x in v.items(): walk(path + [k], x)\n"
        "    elif isinstance(v, list):\n"
        "        print('.'.join(path) + '#=' + str(len(v)))\n"
        "        for i, x in enumerate(v): walk(path + [str(i)], x)\n"
        "    else:\n"
        "        print('.'.join(path) + '=' + ('null' if v is None else str(v).lower() if isinstance(v, bool) else str(v)))\n"
        "walk([], json.load(open(sys.argv[1])))\n";
    const std::filesystem::path py = dir / "flat.py";
    std::ofstream(py) << script;
    const int raw = std::system(("python3 " + ShellQuote(py.string()) + " " + ShellQuote(in.string()) + " >" +
                                 ShellQuote(out.string()))
                                    .c_str());
    EXPECT_EQ(raw, 0) << "Python's json module does not read:\n" << json;
    std::map<std::string, std::string> fields;
    std::istringstream lines(FileText(out));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

} // namespace qelvano::testing
