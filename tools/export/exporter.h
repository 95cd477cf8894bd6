// Export: a recording into one container file (or several, numbered, where the stream
// changes its picture size or codecs in mid-file), cut at key frames on request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelvano::exporter {

struct ExportOptions {
    std::string input, output;
    // Milliseconds from the recording's first picture. The output begins at the last key
    // frame at or before `from` and ends before the first frame at or after `to`.
    std::optional<int64_t> from, to;
    // Called now and then with the bytes of the recording read so far and its size.
    std::function<void(uint64_t done, uint64_t total)> progress;
    // Notes for the user (a part begun, sound left out, damage stepped over).
    std::function<void(const std::string &)> note;
};

enum class ExportStatus {
    Ok = 0,
    BadInput = 1,  // missing or unreadable file, not a recording, nothing to export
    BadOutput = 3, // the output cannot be written
};

struct ExportPart {
    std::string path;
    uint64_t pictures = 0, keyFrames = 0, soundFrames = 0;
    int64_t lastPictureMs = 0; // time of the last picture in the part
};

struct ExportResult {
    ExportStatus status = ExportStatus::Ok;
    std::string error;
    std::vector<ExportPart> parts;
    uint64_t skippedBytes = 0, skippedRuns = 0;
    uint64_t picturesLeftOut = 0; // pictures before a key frame (start, after damage)
    uint64_t clockJumps = 0;      // pictures whose time stepped back or leapt forward
};

ExportResult Export(const ExportOptions &options);

// "out.mp4", part 3 -> "out-3.mp4"; part 1 is the name itself.
std::string PartPath(const std::string &output, int part);

} // namespace qelvano::exporter
