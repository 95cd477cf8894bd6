#include "player/native_recording.h"

#include <algorithm>

#include "format/frame_header.h"
#include "platform/file_descriptor.h"

namespace qelvano::player {

NativeRecording::~NativeRecording() { Stop(); }

bool NativeRecording::Start(const char *path, const format::StreamHeader &header)
{
    std::lock_guard hold(lock_);
    if (on_.load(std::memory_order_relaxed))
        return false;
    // The first 60 bytes. The frames follow at 60, so the copy says version 1 whatever
    // the source's version: a version-2 header would send readers to offset 72.
    format::StreamHeader copy = header;
    copy.version = 1;
    uint8_t bytes[format::kStreamHeaderV1Size];
    format::SerializeStreamHeader(copy, bytes);
    header_ = format::ParseStreamHeader(bytes);
    if (file_.isValid())
        platform::Close(file_);
    file_ = platform::CreateForWriting(path);
    if (!file_.isValid())
        return false;
    end_ = 0;
    firstFramePending_ = true;
    on_.store(true, std::memory_order_relaxed);
    return true;
}

bool NativeRecording::Stop()
{
    if (!on_.exchange(false, std::memory_order_relaxed))
        return false;
    std::lock_guard hold(lock_);
    if (!file_.isValid())
        return true;
    // The header as it stands now, and nothing behind the last whole frame.
    WriteHeaderCopy();
    platform::Truncate(file_, std::max<uint64_t>(end_, format::kStreamHeaderV1Size));
    platform::Close(file_);
    return true;
}

format::StreamHeader NativeRecording::HeaderCopy() const
{
    std::lock_guard hold(lock_);
    return header_;
}

void NativeRecording::FileFrameWrite(const uint8_t *record, size_t length)
{
    FrameWrite(record, length, Counting::AllFrames);
}

void NativeRecording::StreamFrameWrite(const uint8_t *record, size_t length)
{
    FrameWrite(record, length, Counting::VideoFrames);
}

void NativeRecording::FrameWrite(const uint8_t *record, size_t length, Counting counting)
{
    if (!on_.load(std::memory_order_relaxed) || length < format::kDescriptorSize)
        return;
    const format::FrameDescriptor d = format::ReadDescriptor(record);
    const bool video = int32_t(d.videoLength) > 0;
    const bool counted = counting == Counting::AllFrames || video;
    // A stream frame with neither payload is not a frame.
    if (counting == Counting::VideoFrames && !video && d.audioLength == 0)
        return;
    const uint8_t *frame = record + format::kDescriptorSize;
    const size_t size = length - format::kDescriptorSize;

    std::lock_guard hold(lock_);
    if (!file_.isValid())
        return;
    if (firstFramePending_) {
        // The recording begins at a key frame, so that it starts decodable.
        if (d.keyFlag == 0 || !counted)
            return;
        header_.frameCount = 0;
        header_.firstTimestamp = d.timestamp;
        if (WriteHeaderCopy() != 0)
            return; // the next key frame tries again
        end_ = format::kStreamHeaderV1Size;
        if (!Append(frame, size))
            return; // the next key frame tries again
        firstFramePending_ = false;
    } else if (!Append(frame, size)) {
        return;
    }
    if (counted) {
        ++header_.frameCount;
        header_.lastTimestamp = d.timestamp;
    }
}

int NativeRecording::WriteHeaderCopy()
{
    uint8_t bytes[format::kStreamHeaderV1Size];
    format::SerializeStreamHeader(header_, bytes);
    return platform::WriteAllAt(file_, bytes, sizeof bytes, 0);
}

bool NativeRecording::Append(const uint8_t *frame, size_t length)
{
    // Written at the end of the last whole frame: a failed write (a full disk) is cut off
    // again, and the next frame takes its place.
    if (platform::WriteAllAt(file_, frame, length, end_) != 0) {
        platform::Truncate(file_, end_);
        return false;
    }
    end_ += length;
    return true;
}

} // namespace qelvano::player
