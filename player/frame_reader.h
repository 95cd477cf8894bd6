// The file operations by which opening, seeking and the reading thread find frames:
// LocateKeyFrame (the next key frame at or after an offset) and SkipFrame (step over one
// frame, reading only its header).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/read_handle.h"

namespace qelvano::player {

using platform::ReadHandle;

// Below this many bytes a read counts as the end of the file for the searches.
inline constexpr size_t kMinSearchRead = 2048;

struct LocatedFrame {
    uint32_t sync = 0;      // format::kShortSync or format::kLongSync
    uint32_t timestamp = 0;
};

// What FindFrame gives on one search chunk: up to buffer.size() bytes from the file's
// position (fewer only at the end of the file).
struct ChunkSearch {
    size_t length = 0;    // the chunk's length
    ptrdiff_t frame = -1; // FindFrame's result on the chunk
};

// Searches the chunk at the file's position as FindFrame would on the whole of it, but
// reads it a growing part at a time and stops at the first part in which FindFrame finds
// a frame (the frame it finds in the whole chunk; length then counts what was read). The
// file is left positioned after the bytes read; *read (if given) grows by their count.
ChunkSearch SearchChunk(ReadHandle &file, std::span<uint8_t> buffer, bool keyOnly,
                        uint64_t *read = nullptr);

// Reads forward from offset in chunks of buffer.size() bytes until FindFrame finds a key
// frame in a chunk. Returns that frame's file offset and leaves the file positioned at
// its first byte; 0 when a read yields fewer than kMinSearchRead bytes, the offset cannot
// be reached, stop is given and has been cleared, or readLimit (when not 0) bytes have
// been read without a find. Chunks do not overlap, so a key frame that straddles two
// chunks is passed over. Chunks that lie wholly in a hole of a sparse file hold nothing
// to find and are passed over unread.
int64_t LocateKeyFrame(ReadHandle &file, int64_t offset, std::span<uint8_t> buffer,
                       const std::atomic<bool> *stop, LocatedFrame *found = nullptr,
                       uint64_t readLimit = 0);

// The search by which the reading thread finds its way back after damage, and from a
// seek request: the next key frame at or after offset that a well-formed chain of frames
// leads to and that lies wholly inside buffer.size() bytes (so it fits a buffer of that
// size). Unlike LocateKeyFrame, a sync whose chain breaks does not end the search of its
// chunk (the byte scan goes on from the byte after it), and each chunk begins where the
// chain or the byte scan of the one before reached its end, so a frame across two chunks
// is met whole; a frame that announces more than buffer.size() bytes breaks its chain.
// Also searches a tail of the file shorter than kMinSearchRead. Returns the frame's
// offset and leaves the file positioned at it, or 0 when none is found before the end of
// the file or stop (when given) is cleared.
int64_t ResyncKeyFrame(ReadHandle &file, int64_t offset, std::span<uint8_t> buffer,
                       const std::atomic<bool> *stop, LocatedFrame *found = nullptr);

// Steps over the frame at the current position (after damage, over the next key frame,
// searching at most resyncLimit bytes when that is not 0) by repositioning past its
// payload. Returns the offset of the frame stepped over, or 0 at the end of the file or
// when no frame can be found. When that frame is a key frame the running timestamp
// becomes its timestamp and *key (if given) is set, else cleared.
int64_t SkipFrame(ReadHandle &file, std::span<uint8_t> buffer, uint32_t &runningTimestamp,
                  bool *key = nullptr, uint64_t resyncLimit = 0);

} // namespace qelvano::player
