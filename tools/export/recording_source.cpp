#include "tools/export/recording_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "format/find_frame.h"
#include "platform/unique_fd.h"

namespace qelvano::exporter {

MappedFile::~MappedFile()
{
    // data_ is null for an empty file and after a move, so each mapping is unmapped once.
    if (data_)
        munmap(const_cast<uint8_t *>(data_), size_);
}

MappedFile::MappedFile(MappedFile &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

MappedFile &MappedFile::operator=(MappedFile &&other) noexcept
{
    if (this != &other) {
        // Takes over the old mapping and unmaps it at the end of this block.
        MappedFile gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

std::optional<MappedFile> MappedFile::Open(const std::string &path, std::string &error)
{
    // O_NONBLOCK: a FIFO without a writer is refused below instead of holding the tool.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid()) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return std::nullopt;
    }
    MappedFile file;
    if (st.st_size == 0)
        return file;
    void *p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    madvise(p, size_t(st.st_size), MADV_SEQUENTIAL);
    file.data_ = static_cast<const uint8_t *>(p);
    file.size_ = size_t(st.st_size);
    return file;
}

// bytes_ is taken from file_, since the parameter is already emptied; this relies on file_ being
// declared before bytes_. A move keeps the mapped address, so bytes_ stays right in a moved
// source.
RecordingSource::RecordingSource(MappedFile file, const format::StreamHeader &header)
    : file_(std::move(file)), bytes_(file_.Bytes()), header_(header)
{
}

std::optional<RecordingSource> RecordingSource::Open(const std::string &path, std::string &error)
{
    std::optional<MappedFile> file = MappedFile::Open(path, error);
    if (!file)
        return std::nullopt;
    const std::span<const uint8_t> bytes = file->Bytes();
    if (bytes.size() < format::kStreamHeaderV1Size) {
        error = "not a recording: shorter than a stream header (" + std::to_string(bytes.size()) +
                " bytes)";
        return std::nullopt;
    }
    const format::StreamHeader header = format::ParseStreamHeader(bytes);
    if (!header.MagicMatches()) {
        error = "not a recording: the stream header's magic is missing";
        return std::nullopt;
    }
    if (!header.VersionKnown()) {
        error = "unknown stream header version " + std::to_string(header.version);
        return std::nullopt;
    }
    // This empties file, but bytes still views the same mapping.
    RecordingSource source(std::move(*file), header);
    // Native recordings of version-2 sources keep version 2 in a 60-byte header: their
    // frames start at 60 where the version says 72.
    source.dataOffset_ = header.Size();
    if (!source.WholeFrameAt(source.dataOffset_) &&
        source.WholeFrameAt(format::kStreamHeaderV1Size))
        source.dataOffset_ = format::kStreamHeaderV1Size;
    // A version-2 file of 65 bytes passes the size check yet ends before offset 72; the clamp
    // keeps pos_ within the file.
    source.pos_ = std::min<uint64_t>(source.dataOffset_, bytes.size());
    return source;
}

std::optional<format::FrameHeader> RecordingSource::WholeFrameAt(uint64_t pos) const
{
    if (pos >= bytes_.size())
        return std::nullopt;
    const std::optional<format::FrameHeader> h = format::ParseValidFrameHeader(bytes_.subspan(pos));
    // Subtracting is safe because pos is below the size here. A frame ending exactly at the end of
    // the file counts as whole.
    if (!h || uint64_t(h->FrameSize()) > bytes_.size() - pos)
        return std::nullopt;
    return h;
}

uint64_t RecordingSource::FindKeyFrame(uint64_t from) const
{
    // FindFrame walks the chain from the first sync it meets and gives up when that chain
    // breaks; a false sync (inside a payload) or more damage ahead would end the search
    // there, so the search resumes one byte past each sync that led nowhere.
    while (from < bytes_.size()) {
        const std::span<const uint8_t> rest = bytes_.subspan(from);
        // sync is relative to from, and key to sync: from 1000, sync 20 and key 300 give 1320.
        // Without a key frame the next search starts at 1021.
        const ptrdiff_t sync = format::FindSync(rest);
        if (sync < 0)
            break;
        const ptrdiff_t key = format::FindFrame(rest.subspan(size_t(sync)), true);
        if (key >= 0)
            return from + uint64_t(sync) + uint64_t(key);
        from += uint64_t(sync) + 1;
    }
    return bytes_.size();
}

std::optional<uint32_t> RecordingSource::LastPictureTimestamp() const
{
    // As the library's file player finds it: the chain of frames in the file's last
    // window, from the first video frame FindFrame finds there.
    constexpr size_t kWindow = 204800;
    const size_t from = bytes_.size() > kWindow ? bytes_.size() - kWindow : size_t(dataOffset_);
    std::span<const uint8_t> rest = bytes_.subspan(from);
    std::optional<uint32_t> last;
    for (ptrdiff_t at; (at = format::FindFrame(rest, false)) >= 0;) {
        rest = rest.subspan(size_t(at));
        const std::optional<format::FrameHeader> h = format::ParseValidFrameHeader(rest);
        if (!h || uint64_t(h->FrameSize()) > rest.size())
            break;
        if (h->IsVideo())
            last = h->timestamp;
        rest = rest.subspan(size_t(h->FrameSize()));
    }
    return last;
}

std::span<const uint8_t> RecordingSource::PeekSound(size_t maxFrames) const
{
    // Works on a copy of the position. Video frames and empty sound frames use up maxFrames too,
    // and the look ahead ends at damage instead of searching past it.
    uint64_t pos = pos_;
    for (size_t k = 0; k < maxFrames; ++k) {
        const std::optional<format::FrameHeader> h = WholeFrameAt(pos);
        if (!h)
            break;
        if (!h->IsVideo() && h->audioLength > 0)
            return bytes_.subspan(size_t(pos) + h->HeaderLength() + h->EmbeddedLength(),
                                  h->audioLength);
        pos += uint64_t(h->FrameSize());
    }
    return {};
}

std::optional<SourceFrame> RecordingSource::Next()
{
    while (pos_ < bytes_.size()) {
        const std::optional<format::FrameHeader> h = WholeFrameAt(pos_);
        if (!h) {
            // Damage (or a last frame cut short): resume at the next key frame.
            const uint64_t next = FindKeyFrame(pos_ + 1);
            // The search began one byte on, so next is always beyond pos_ and the loop advances.
            // With no key frame left, next is the file size and the whole tail is counted as
            // skipped.
            skippedBytes_ += next - pos_;
            skippedRuns_ += 1;
            damaged_ = true;
            pos_ = next;
            continue;
        }
        SourceFrame f;
        f.offset = pos_;
        f.header = *h;
        size_t at = size_t(pos_) + h->HeaderLength();
        f.embedded = bytes_.subspan(at, h->EmbeddedLength());
        at += h->EmbeddedLength();
        // The parts lie in the order header, embedded header, video, audio. A negative video
        // length is taken as an empty payload.
        f.video = bytes_.subspan(at, size_t(std::max<int32_t>(h->videoLength, 0)));
        at += f.video.size();
        f.audio = bytes_.subspan(at, h->audioLength);
        // Clearing the flag as it is read marks just one frame, even after several skipped runs in
        // a row.
        f.afterDamage = std::exchange(damaged_, false);
        // Unwrapped time: each step is the signed 32-bit difference to the previous stamp.
        if (lastTimestamp_)
            lastTime_ += int32_t(h->timestamp - *lastTimestamp_);
        else
            lastTime_ = h->timestamp;
        // The raw stamp is kept for the next difference: 4294967290 followed by 4 is a step of 10,
        // giving time 4294967300, while 500 followed by 400 steps back by 100.
        lastTimestamp_ = h->timestamp;
        f.time = lastTime_;
        pos_ += uint64_t(h->FrameSize());
        return f;
    }
    return std::nullopt;
}

} // namespace qelvano::exporter
