/*
 * Builds recordings in memory and puts them on disk. The constructor lays down the stream header,
 * and Video, Sound and Pictures append through Frame, which writes a frame header and filler
 * payload; Raw and Fill add bytes without any framing. Changes to the header member reach the
 * start of bytes only through Header(). TempFile then writes such bytes to a file and throws when
 * that fails.
 */
#include "tests/player/recording.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace qelvano::testing {

Recording::Recording(uint32_t version)
{
    header.SetMagic();
    header.version = version;
    header.videoCodec = format::kVideoDivx;
    header.secondCodec = format::kVideoDivx;
    header.width = 352;
    header.height = 288;
    header.audioCodec = format::kAudioMpeg;
    header.channels = 1;
    header.audioBitRate = 24;
    header.sampleRate = 16000;
    bytes.assign(header.Size(), 0);
    Header();
}

Recording &Recording::Header()
{
    // The header is overwritten in place and frames are never moved, so a change that alters
    // header.Size() belongs before the first frame.
    if (bytes.size() < header.Size())
        bytes.resize(header.Size());
    format::SerializeStreamHeader(header, {bytes.data(), header.Size()});
    return *this;
}

size_t Recording::Frame(const format::FrameHeader &h)
{
    const size_t at = bytes.size();
    bytes.resize(at + h.HeaderLength());
    format::SerializeFrameHeader(h, bytes.data() + at);
    if (h.HasEmbeddedHeader()) {
        std::vector<uint8_t> embedded(format::kEmbeddedHeaderSize);
        // Taken from the header member as it is now, which may differ from the bytes at the start
        // until Header() is called. The copy is version 1 even in a version 2 recording.
        format::StreamHeader e = header;
        e.version = 1;
        format::SerializeStreamHeader(e, embedded);
        bytes.insert(bytes.end(), embedded.begin(), embedded.end());
    }
    // A sum of zero or less leaves the frame header with no payload behind it.
    const int64_t payload = h.LengthSum();
    if (payload > 0)
        bytes.insert(bytes.end(), size_t(payload), kPayloadByte);
    return at;
}

size_t Recording::Video(uint32_t timestamp, int32_t length, bool key, bool longForm)
{
    // The long form's second value follows from the timestamp but never equals it: 40 (0x28) gives
    // 0x5A72.
    return Frame(longForm ? format::MakeLongHeader(timestamp, timestamp ^ 0x5A5A, length, 0,
                                                   key, 0, false)
                          : format::MakeShortHeader(timestamp, length, 0, key, 0));
}

size_t Recording::Sound(uint32_t timestamp, uint16_t length, bool longForm)
{
    return Frame(longForm ? format::MakeLongHeader(timestamp, 0, 0, length, false, 0, false)
                          : format::MakeShortHeader(timestamp, 0, length, false, 0));
}

Recording &Recording::Raw(const std::vector<uint8_t> &raw)
{
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
}

Recording &Recording::Fill(size_t count, uint8_t value)
{
    bytes.insert(bytes.end(), count, value);
    return *this;
}

Recording &Recording::Pictures(int count, uint32_t first, uint32_t interval, int gop,
                               int32_t length, bool longForm)
{
    for (int i = 0; i < count; ++i) {
        const uint32_t ts = first + uint32_t(i) * interval;
        // With a gop of 25, pictures 0, 25 and 50 are key frames and the last argument below
        // counts 0 to 24 between them. gop must not be 0.
        const bool key = i % gop == 0;
        Frame(longForm ? format::MakeLongHeader(ts, ts, length, 0, key, uint32_t(i % gop), false)
                       : format::MakeShortHeader(ts, length, 0, key, uint32_t(i % gop)));
    }
    return *this;
}

Recording &Recording::PadTo(size_t size)
{
    if (bytes.size() < size)
        Fill(size - bytes.size());
    return *this;
}

std::string TempDir()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// Only forms the path; no file exists until a write. The process id keeps parallel test processes
// apart, but two objects with the same name in one process share a file.
TempFile::TempFile(const std::string &name)
    : path_(TempDir() + "/qelvano-" + std::to_string(getpid()) + "-" + name)
{
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

void TempFile::Write(const std::vector<uint8_t> &bytes) const
{
    std::FILE *f = std::fopen(path_.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path_);
    // An empty vector's data() may be null, so fwrite is skipped and the file is left empty.
    const size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != bytes.size())
        throw std::runtime_error("short write to " + path_);
}

void TempFile::WriteAt(uint64_t offset, const std::vector<uint8_t> &bytes) const
{
    // Without O_TRUNC, bytes outside the written range keep their contents, unlike in Write().
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path_);
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset));
    ::close(fd);
    if (n != ssize_t(bytes.size()))
        throw std::runtime_error("short write to " + path_);
}

void TempFile::Truncate(uint64_t size) const
{
    // The file must already exist. A size beyond its end extends it with zeros.
    if (::truncate(path_.c_str(), off_t(size)) != 0)
        throw std::runtime_error("cannot truncate " + path_);
}

} // namespace qelvano::testing
