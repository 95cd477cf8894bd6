// Hand-built recordings for tests and benchmarks: a StreamHeader and frames with chosen
// timestamps, forms, key flags and lengths, damage where a test asks for it, and
// temporary files that remove themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/frame_header.h"
#include "format/stream_header.h"

namespace qelvano::testing {

// Payload bytes: a value that never forms a sync (00 00 01 Bx).
inline constexpr uint8_t kPayloadByte = 0xA5;

class Recording {
public:
    // A header of the version (1 or 2) for an MPEG-4 channel of 352 x 288 without sound.
    explicit Recording(uint32_t version = 1);

    format::StreamHeader header;
    std::vector<uint8_t> bytes; // the header, written by Header(), then the frames

    // Rewrites the header bytes from `header` (call after changing it).
    Recording &Header();
    // Appends a frame built from h with payload bytes behind it (and the embedded header
    // a long form announces). Returns the frame's offset.
    size_t Frame(const format::FrameHeader &h);
    size_t Video(uint32_t timestamp, int32_t length, bool key, bool longForm = false);
    size_t Sound(uint32_t timestamp, uint16_t length, bool longForm = false);
    Recording &Raw(const std::vector<uint8_t> &raw);
    Recording &Fill(size_t count, uint8_t value = kPayloadByte);
    // Pictures of `length` bytes every `interval` ms from `first`, key every `gop`.
    Recording &Pictures(int count, uint32_t first, uint32_t interval, int gop = 25,
                        int32_t length = 1000, bool longForm = false);
    // Pads with payload bytes up to `size` (for the 4096-byte minimum).
    Recording &PadTo(size_t size);
};

// A file in the test's temporary directory, removed when the object goes.
class TempFile {
public:
    explicit TempFile(const std::string &name);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &path() const { return path_; }
    const char *c_str() const { return path_.c_str(); }
    void Write(const std::vector<uint8_t> &bytes) const;
    // Writes bytes at offset, growing the file as needed (holes stay sparse).
    void WriteAt(uint64_t offset, const std::vector<uint8_t> &bytes) const;
    void Truncate(uint64_t size) const;

private:
    std::string path_;
};

// A directory for temporary files: $TMPDIR or /tmp.
std::string TempDir();

} // namespace qelvano::testing
