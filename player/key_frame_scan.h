// The reading of a key-frame scan: from the file's position to the next key frame by the
// frame headers' declared lengths, reading each header alone and stepping over the
// frames between, then the key frame whole.
#pragma once

#include <atomic>
#include <span>

#include "platform/read_handle.h"
#include "player/read_frame.h"

namespace qelvano::player {

// Reads the next key frame at or after offset `from` into buffer as a frame record (as
// ReadFrame does), with positioned reads that leave the file's position as it was. Damage
// (a header that does not validate, a key frame that does not fit the buffer or runs past
// the end) is passed over to the next key frame a chain of frames leads to;
// `resynchronised` says so. The end of the file, a failed search or `reading` cleared give
// bodySize -1.
ReadFrameResult ReadNextKeyFrame(platform::ReadHandle &file, int64_t from, std::span<uint8_t> buffer,
                                 const std::atomic<bool> &reading);

// The reading position of a scan, kept apart from the file's: positioning a buffered file
// reads a buffer's worth at the new place, which for key frames a few frames apart would
// read most of what the scan steps over.
class KeyFrameScanner final {
public:
    // The next key frame: from the file's position at the first call after Reset, then
    // from behind the key frame read last.
    ReadFrameResult Next(platform::ReadHandle &file, std::span<uint8_t> buffer,
                         const std::atomic<bool> &reading);
    // Positions the file where the scan stands, for reading frame by frame; nothing when
    // no scan ran since the last Reset.
    void Leave(platform::ReadHandle &file);
    // The file was positioned (a seek): the next scan starts from its position.
    void Reset() { at_ = -1; }
    // A seek while scanning: the next key frame is looked for from offset on (its header
    // is checked as any other's), the file left where it is.
    void StartAt(int64_t offset) { at_ = offset; }

private:
    int64_t at_ = -1;
};

} // namespace qelvano::player
