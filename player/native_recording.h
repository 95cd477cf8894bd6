// NativeRecording: copies the frames a player handles into a new recording of the
// container format: a 60-byte StreamHeader, then the frames byte for byte, beginning at
// a key frame. The header carries the frame count and the first and last timestamps;
// it is written when the first frame is and again, up to date, when recording stops.
//
// Threads: Start and Stop on host threads; the frame writes on the player's frame thread
// (the file reading thread, or the host thread that pushes a stream). One lock covers
// each frame write and the final header rewrite, so that the two never interleave.
//
// Every frame is written in full or not counted: a frame whose write fails is cut off
// again, so that the file stays a clean chain of frames at every moment; a process
// killed while recording leaves a file that plays up to its last whole frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "format/stream_header.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"

namespace qelvano::player {

class NativeRecording final {
public:
    NativeRecording() = default;
    ~NativeRecording();
    NativeRecording(const NativeRecording &) = delete;
    NativeRecording &operator=(const NativeRecording &) = delete;

    // Creates the file at path (truncating a regular file) with the first 60 bytes of
    // header as its header copy: true when recording. False while recording, or when
    // the file cannot be created or the path names something else than a regular file.
    bool Start(const char *path, const format::StreamHeader &header);
    // Rewrites the header copy at offset 0 and closes the file: true when a recording
    // ended, false when none was on.
    bool Stop();
    bool On() const { return on_.load(std::memory_order_relaxed); }

    // The frame write of a file player, for every frame read (a FrameDescriptor and the
    // frame): the first key frame begins the file; every frame after it is counted.
    void FileFrameWrite(const uint8_t *record, size_t length);
    // The frame write of a stream player, for every frame cut out: the first key video
    // frame begins the file; sound frames are written but only video frames counted.
    void StreamFrameWrite(const uint8_t *record, size_t length);

    // The header copy as it stands (for tests).
    format::StreamHeader HeaderCopy() const;

private:
    enum class Counting { AllFrames, VideoFrames };
    void FrameWrite(const uint8_t *record, size_t length, Counting counting);
    // Writes the frame at the end of what was written; false (and nothing added) when
    // the write fails. Under the lock.
    bool Append(const uint8_t *frame, size_t length);
    // Writes the header copy at offset 0: 0, or the error.
    int WriteHeaderCopy();

    std::atomic<bool> on_{false};
    mutable platform::OrderedMutex lock_{platform::LockRank::kRecording, "native recording"};
    // Under the lock.
    bool firstFramePending_ = true;
    platform::UniqueFd file_;
    uint64_t end_ = 0; // bytes of whole frames (and the header) written
    format::StreamHeader header_; // as the file's header says it, version 1
};

} // namespace qelvano::player
