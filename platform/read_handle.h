// ReadHandle: a buffered read handle on a file (the recordings), with 64-bit offsets.
// Calls on one handle from several threads need the caller's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace qelvano::platform {

class ReadHandle final {
public:
    ReadHandle() = default;
    ReadHandle(ReadHandle &&) noexcept = default;
    ReadHandle &operator=(ReadHandle &&) noexcept = default;

    // Opens path for reading as raw bytes; closes what was open before. False on failure.
    bool Open(const char *path);
    void Close() { file_.reset(); } // the buffer stays for the next Open
    bool IsOpen() const { return file_ != nullptr; }

    // The file's length in bytes, or -1; the position is left where it was.
    int64_t Size();
    // Absolute and relative positioning; both clear the end-of-file indicator. False when
    // the target would be negative or the move fails (the position then is unchanged).
    bool Seek(int64_t offset);
    bool SeekBy(int64_t delta);
    int64_t Tell();
    // Reads up to n bytes; returns the count read (short at the end or on an error).
    size_t Read(void *dst, size_t n);
    // True when a read has met the end of the file since the last positioning.
    bool AtEnd() const;
    // The first offset at or after `offset` that is not in a hole of a sparse file:
    // `offset` itself where the file system does not tell holes (or offset is in data),
    // -1 when only a hole lies between offset and the end of the file (or offset is at or
    // past the end). The position is left where it was.
    int64_t NextData(int64_t offset);
    // Tells the system whether reads will jump about (no read-ahead past what is asked)
    // or go forward (the default).
    void AdviseRandomAccess(bool random);

private:
    struct Closer {
        void operator()(std::FILE *f) const noexcept { std::fclose(f); }
    };
    std::unique_ptr<char[]> buffer_; // the stream's buffer: declared first, freed last
    std::unique_ptr<std::FILE, Closer> file_;
};

} // namespace qelvano::platform
