// Running qelvano-export, ffprobe and ffmpeg from the exporter's tests, and reading what
// they say about a file.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/test_files.h"

namespace qelvano::testing {

namespace fs = std::filesystem;

// What a finished command left behind. A status of -1 means that it gave no exit code.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a caller sees missing output as no
// output.
inline std::string ReadText(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Single quotes keep the shell from splitting the argument at spaces or expanding characters such
// as $ in it.
inline std::string Quote(const std::string &arg) { return "'" + arg + "'"; }

// Runs a shell command line, capturing both streams into files of dir.
inline Outcome RunCommand(const std::string &command, const fs::path &dir)
{
    // dir must exist before the call. The next command run in the same dir overwrites both files,
    // which is why their text is copied into the Outcome.
    const fs::path out = dir / "stdout", err = dir / "stderr";
    const int raw = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
    Outcome r;
    // std::system returns a wait status, not the exit code, so it has to be unpacked before tests
    // can compare it with 0, 1, 2 or 3.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
}

struct ProbedStream {
    std::map<std::string, std::string> fields; // codec_type, codec_name, width, ...
    std::string Get(const std::string &key) const
    {
        // A field that ffprobe did not print comes back as "", so a comparison in a test fails
        // with a readable message.
        const auto it = fields.find(key);
        return it == fields.end() ? "" : it->second;
    }
};

struct ProbedPacket {
    // Index into Probe::streams, as ffprobe numbers them.
    int stream = 0;
    int64_t ms = 0; // presentation time, rounded to milliseconds
    bool key = false;
};

struct Probe {
    std::vector<ProbedStream> streams;
    std::vector<ProbedPacket> packets;
    double duration = 0; // of the container, seconds
    std::string warnings; // whatever ffprobe printed at level warning

    // The first stream of the type, or null if there is none. The pointer leads into streams, so
    // it must not outlive the Probe, as it would if taken from a temporary.
    const ProbedStream *Of(const std::string &type) const
    {
        for (const ProbedStream &s : streams)
            if (s.Get("codec_type") == type)
                return &s;
        return nullptr;
    }
    std::vector<ProbedPacket> PacketsOf(const std::string &type) const
    {
        std::vector<ProbedPacket> out;
        // A packet whose stream number has no entry is passed over; a negative number becomes huge
        // in the cast and fails the same test.
        for (const ProbedPacket &p : packets)
            if (size_t(p.stream) < streams.size() &&
                streams[size_t(p.stream)].Get("codec_type") == type)
                out.push_back(p);
        return out;
    }
};

inline Probe ProbeFile(const std::string &path, const fs::path &dir)
{
    Probe probe;
    // This format prints bare key=value lines without section marks, so the parser below has to
    // tell from the keys where a stream begins.
    Outcome s = RunCommand("ffprobe -v warning -show_entries "
                    "stream=index,codec_type,codec_name,width,height,sample_rate,channels:"
                    "format=duration -of default=nw=1 " + Quote(path), dir);
    probe.warnings = s.err;
    std::istringstream lines(s.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // ffprobe prints index first for each stream, so it opens a new entry and the fields after
        // it go to the last one.
        if (key == "index")
            probe.streams.emplace_back();
        // The duration is asked of the container alone, so it is kept out of the streams' fields.
        if (key == "duration")
            probe.duration = std::atof(value.c_str());
        else if (!probe.streams.empty())
            probe.streams.back().fields[key] = value;
    }
    Outcome p = RunCommand("ffprobe -v warning -show_entries packet=stream_index,pts_time,flags "
                    "-of csv=p=0 " + Quote(path), dir);
    // Messages of both runs are joined, so an empty string means that neither the headers nor the
    // packets drew a complaint.
    probe.warnings += p.err;
    std::istringstream packets(p.out);
    while (std::getline(packets, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string field;
        while (std::getline(ls, field, ','))
            f.push_back(field);
        if (f.size() < 3)
            continue;
        // A line "0,1.960000,K__" becomes stream 0, 1960 ms, key. Rounding matters, as a product
        // just below a whole millisecond would lose one if truncated.
        probe.packets.push_back({std::atoi(f[0].c_str()),
                                 int64_t(std::llround(std::atof(f[1].c_str()) * 1000)),
                                 f[2].find('K') != std::string::npos});
    }
    return probe;
}

// One MD5 per decoded picture, as ffmpeg's framemd5 gives them.
inline std::vector<std::string> PictureHashes(const std::string &path, const fs::path &dir,
                                              const std::string &inputOptions = "")
{
    // inputOptions stand before -i because ffmpeg applies options to the file that follows them.
    const Outcome r = RunCommand("ffmpeg -nostdin -v error -threads 1 " + inputOptions + " -i " +
                              Quote(path) + " -map 0:v -f framemd5 -",
                          dir);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> hashes;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last column of a line, behind a comma and padding spaces.
        const size_t comma = line.rfind(',');
        hashes.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return hashes;
}

// ffmpeg's output for `-map 0:a` with the given output options, as bytes.
inline std::vector<uint8_t> SoundBytes(const std::string &path, const std::string &outputOptions,
                                       const fs::path &dir)
{
    const fs::path target = dir / "sound.bin";
    // The output options must name a format with -f, since the ending .bin tells ffmpeg none. They
    // go in unquoted so that the shell splits them, and -y lets a later call replace the file.
    const Outcome r = RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(path) + " -map 0:a " +
                              outputOptions + " " + Quote(target),
                          dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadBytes(target);
}

} // namespace qelvano::testing
