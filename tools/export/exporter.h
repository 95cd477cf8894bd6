// Export: a recording into one container file (or several, numbered, where the stream
// changes its picture size or codecs in mid-file), cut at key frames or, with exact,
// at any picture. Every output is written beside its name and moved there only when the
// whole export succeeded: a failure or an interruption leaves none.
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
    // frame at or before `from` (with exact: at the picture shown at `from`, the last at
    // or before it) and ends before the first frame at or after `to`.
    std::optional<int64_t> from, to;
    bool exact = false;
    bool replace = false;  // an existing output is replaced (else the export refuses)
    bool hashFile = false; // OUTPUT.sha256 beside each output, as sha256sum writes it
    // Asked between frames: true stops the export (interrupted).
    std::function<bool()> cancelled;
    // Called now and then with the bytes of the recording read so far and its size.
    std::function<void(uint64_t done, uint64_t total)> progress;
    // Notes for the user (a part begun, sound left out, damage stepped over).
    std::function<void(const std::string &)> note;
};

struct ExportPart {
    std::string path;
    uint64_t pictures = 0, keyFrames = 0, soundFrames = 0;
    uint64_t encodedPictures = 0; // of them, encoded again (an exact cut's start)
    // Times of the part's first and last picture from the recording's first picture.
    int64_t firstPictureMs = 0, lastPictureMs = 0;
    std::string sha256;
};

struct ExportResult {
    int status = 0; // an exit status of tools/common/exit_status.h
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
