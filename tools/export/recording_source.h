// RecordingSource: the frames of a recording in file order, read from a mapping of the
// whole file. Damage (a header that does not validate, a frame that runs past the end of
// the file) is stepped over as playback steps over it: the search resumes at the next key
// frame. Timestamps are unwrapped into a continuous 64-bit millisecond count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "format/frame_header.h"
#include "format/stream_header.h"

namespace qelvano::exporter {

struct SourceFrame {
    uint64_t offset = 0; // of the frame header in the file
    format::FrameHeader header;
    std::span<const uint8_t> embedded; // an embedded StreamHeader, or empty
    std::span<const uint8_t> video, audio;
    int64_t time = 0;        // ms, continued across the 2^32 wrap
    bool afterDamage = false; // the first frame found after skipped bytes
};

// A read-only mapping of a whole file; unmapped and closed by the destructor.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile &&other) noexcept;
    MappedFile &operator=(MappedFile &&other) noexcept;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // Maps path; on failure returns nothing and sets error to the reason.
    static std::optional<MappedFile> Open(const std::string &path, std::string &error);
    std::span<const uint8_t> Bytes() const { return {data_, size_}; }

private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

class RecordingSource {
public:
    // Opens and checks the stream header. Error texts say what is wrong for the user.
    static std::optional<RecordingSource> Open(const std::string &path, std::string &error);

    const format::StreamHeader &Header() const { return header_; }
    uint64_t FileSize() const { return bytes_.size(); }
    uint64_t Position() const { return pos_; }
    uint64_t DataOffset() const { return dataOffset_; }
    uint64_t SkippedBytes() const { return skippedBytes_; }
    uint64_t SkippedRuns() const { return skippedRuns_; }

    // The timestamp of the last picture near the end of the file, found as the library's
    // file player finds it; nothing when there is none.
    std::optional<uint32_t> LastPictureTimestamp() const;
    // The next frame, or nothing at the end of the file.
    std::optional<SourceFrame> Next();
    // The sound payload of the first whole sound frame among the next maxFrames frames
    // from the current position, without moving it; empty when there is none.
    std::span<const uint8_t> PeekSound(size_t maxFrames) const;

private:
    RecordingSource(MappedFile file, const format::StreamHeader &header);
    // The offset of the next key frame at or after from whose chain FindFrame accepts, or
    // the file size when there is none.
    uint64_t FindKeyFrame(uint64_t from) const;
    // The frame at pos when it is valid and whole.
    std::optional<format::FrameHeader> WholeFrameAt(uint64_t pos) const;

    MappedFile file_;
    std::span<const uint8_t> bytes_;
    format::StreamHeader header_;
    uint64_t dataOffset_ = 0;
    uint64_t pos_ = 0;
    uint64_t skippedBytes_ = 0, skippedRuns_ = 0;
    bool damaged_ = false; // the next frame follows skipped bytes
    std::optional<uint32_t> lastTimestamp_;
    int64_t lastTime_ = 0;
};

} // namespace qelvano::exporter
