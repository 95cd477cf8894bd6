#include "asf/asf_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>

#include "asf/asf_header.h"
#include "asf/asf_layout.h"
#include "asf/asf_packet.h"
#include "asf/simple_index.h"
#include "platform/bits.h"
#include "platform/file_descriptor.h"
#include "platform/mutex.h"

namespace qelvano::asf {

namespace {

void DiscardingSink(const uint8_t *, uint32_t, int32_t, void *) {}

// The current UTC time as a FILETIME: 100-ns units since 1601-01-01.
uint64_t FileTimeNow()
{
    constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto hns = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
        since);
    return kUnixEpochAsFileTime + uint64_t(std::max<int64_t>(hns.count(), 0));
}

class AsfWriterImpl final : public AsfWriter {
public:
    void WriteFrame(const uint8_t *video, uint32_t videoLength, const uint8_t *audio,
                    uint32_t audioLength, uint32_t timestampMs, int32_t keyFrame) override;
    int32_t OpenToSink() override { return Open(nullptr, false); }
    int32_t OpenToFile(const char *path) override { return Open(path, true); }
    void SetSink(AsfSink sink, void *user) override;
    void Close() override;
    void SetMaxBitrate(uint32_t bitsPerSecond) override { maxBitrate_ = bitsPerSecond; }
    bool SetStreams(int32_t streamSet) override;
    bool SetAudioFormat(uint16_t channels, uint32_t samplesPerSecond,
                        uint32_t averageBytesPerSecond) override;
    bool SetVideoFormat(uint32_t width, uint32_t height) override;
    bool SetBroadcast(int32_t broadcast) override;
    bool SetPacketSize(uint16_t packetSize, uint16_t prerollMs) override;
    void SetFourCC(const char code[4]) override;
    void SetFourCCValue(uint32_t code) override { config_.fourcc = code; }
    void SetAudioCodec(uint16_t code) override;
    void SetContentText(const char *title, const char *author, const char *notice,
                        const char *description) override;
    void SetContentTextWide(const char16_t *title, const char16_t *author,
                            const char16_t *notice, const char16_t *description) override;
    int32_t WriteError() const override { return writeError_; }

private:
    int32_t Open(const char *path, bool toFile);
    void WriteMediaObject(uint8_t stream, uint8_t objectNumber, bool key, const uint8_t *data,
                          uint32_t size);
    void FlushPacket();
    // False once a write to the file has failed (the first failure is kept).
    bool Output(const uint8_t *bytes, size_t length, int32_t kind);
    void Fail(int error);
    bool Failed() const { return writeError_ != 0; }
    uint32_t Elapsed() const { return last_ - first_; } // ms since the first frame, wrapping

    // Configuration, set while closed (no lock).
    StreamConfig config_;
    uint32_t fileFlags_ = kFlagSeekable;
    std::atomic<uint32_t> maxBitrate_ = 0;
    std::atomic<AsfSink> sink_ = DiscardingSink;
    std::atomic<void *> sinkUser_ = nullptr;

    platform::OrderedMutex lock_{platform::LockRank::kAsfWriter, "ASF writer"}; // open, frame writes, close
    // These three are atomic because WriteFrame reads them before it takes lock_.
    std::atomic<bool> open_ = false;
    std::atomic<bool> keyFrameSeen_ = false;
    std::atomic<bool> activeHasVideo_ = false;

    // The file being written, under the lock.
    StreamConfig active_;        // the configuration taken at open
    uint32_t activeFlags_ = kFlagSeekable;
    uint64_t creationTime_ = 0;
    bool haveFirst_ = false;
    uint32_t first_ = 0;
    uint32_t last_ = 0;
    uint8_t audioObjects_ = 0;
    uint8_t videoObjects_ = 0;
    uint64_t packetCount_ = 0;
    uint32_t flushedElapsed_ = 0; // Elapsed() when the last whole packet was written
    std::atomic<int32_t> writeError_ = 0;
    DataPacket packet_;
    SimpleIndex index_;
    platform::UniqueFd file_;
    std::array<uint8_t, kMaxHeaderSize + kDataObjectHeaderSize> header_{};
};

// Output loads the callback and its user pointer separately, so the pair is replaced under lock_,
// which is held wherever Output runs.
void AsfWriterImpl::SetSink(AsfSink sink, void *user)
{
    std::lock_guard hold(lock_); // a sink never changes in the middle of a packet
    sinkUser_ = user;
    sink_ = sink ? sink : DiscardingSink;
}

bool AsfWriterImpl::SetStreams(int32_t streamSet)
{
    if (open_)
        return false;
    config_.streams = streamSet;
    return true;
}

bool AsfWriterImpl::SetAudioFormat(uint16_t channels, uint32_t samplesPerSecond,
                                   uint32_t averageBytesPerSecond)
{
    if (open_)
        return false;
    config_.channels = channels;
    config_.sampleRate = samplesPerSecond;
    config_.byteRate = averageBytesPerSecond;
    return true;
}

bool AsfWriterImpl::SetVideoFormat(uint32_t width, uint32_t height)
{
    if (open_)
        return false;
    config_.width = width;
    config_.height = height;
    return true;
}

bool AsfWriterImpl::SetBroadcast(int32_t broadcast)
{
    if (open_)
        return false;
    fileFlags_ = broadcast ? kFlagBroadcast : kFlagSeekable;
    return true;
}

bool AsfWriterImpl::SetPacketSize(uint16_t packetSize, uint16_t prerollMs)
{
    // The minimum, 14 + 17 + 1 = 32, also keeps the unsigned subtraction in DataPacket::Room from
    // wrapping. A refused call leaves both the size and the preroll as they were.
    if (open_ || packetSize < kMinPacketSize)
        return false;
    config_.packetSize = packetSize;
    config_.preroll = prerollMs;
    return true;
}

void AsfWriterImpl::SetFourCC(const char code[4])
{
    if (!code)
        return;
    config_.fourcc = platform::FourCC(code[0], code[1], code[2], code[3]);
}

void AsfWriterImpl::SetAudioCodec(uint16_t code)
{
    config_.audioCodec = code == kAudioCodecG722 ? kAudioCodecG722InFile : code;
}

void AsfWriterImpl::SetContentText(const char *title, const char *author, const char *notice,
                                   const char *description)
{
    try {
        // Works on a copy, so that running out of memory on a later text does not leave the
        // earlier ones changed.
        ContentTexts t = config_.texts;
        StoreText(t.title, title);
        StoreText(t.author, author);
        StoreText(t.notice, notice);
        StoreText(t.description, description);
        config_.texts = t;
    } catch (const std::bad_alloc &) {
        // Out of memory for the conversion: the texts stay as they were.
    }
}

void AsfWriterImpl::SetContentTextWide(const char16_t *title, const char16_t *author,
                                       const char16_t *notice, const char16_t *description)
{
    StoreText(config_.texts.title, title);
    StoreText(config_.texts.author, author);
    StoreText(config_.texts.notice, notice);
    StoreText(config_.texts.description, description);
}

int32_t AsfWriterImpl::Open(const char *path, bool toFile)
{
    std::lock_guard hold(lock_);
    // Whatever an earlier open left is discarded.
    open_ = false;
    activeHasVideo_ = false;
    keyFrameSeen_ = false;
    haveFirst_ = false;
    first_ = last_ = 0;
    audioObjects_ = videoObjects_ = 0;
    packetCount_ = 0;
    flushedElapsed_ = 0;
    writeError_ = 0;
    index_.Clear();
    if (file_.isValid())
        platform::Close(file_);
    // The header's layout must stay the same until it is rewritten at close, so the
    // configuration is taken once here.
    active_ = config_;
    activeFlags_ = fileFlags_;
    packet_.Reset(active_.packetSize);

    // The header as at open: a broadcast file of unknown length, so that a file
    // that is never closed is still read up to its last whole packet.
    creationTime_ = FileTimeNow();
    FileTotals totals;
    totals.creationTime = creationTime_;
    totals.maxBitrate = maxBitrate_;
    size_t n = BuildHeader(active_, totals, header_.data());
    if (!n)
        return -1;

    // A file that cannot be created or written is refused at once, so that a host
    // never takes a recording that keeps nothing for one that runs. Nothing of a FIFO,
    // device or directory is written to, or waited for.
    activeHasVideo_ = active_.HasVideo();
    if (!toFile) {
        open_ = true;
        Output(header_.data(), n, kSinkHeader);
        return 0;
    }
    int error = 0;
    file_ = platform::CreateForWriting(path, &error);
    if (!file_.isValid()) {
        activeHasVideo_ = false;
        return error == platform::kNotRegularFile ? -3 : -2;
    }
    if (platform::WriteAll(file_, header_.data(), n) != 0) {
        platform::Close(file_);
        activeHasVideo_ = false;
        return -2;
    }
    open_ = true;
    return 0;
}

void AsfWriterImpl::WriteFrame(const uint8_t *video, uint32_t videoLength, const uint8_t *audio,
                               uint32_t audioLength, uint32_t timestampMs, int32_t keyFrame)
{
    if (!video)
        videoLength = 0;
    if (!audio)
        audioLength = 0;
    if (!open_)
        return;
    // A video frame before the first key frame could not be decoded: drop the call.
    if (activeHasVideo_ && !keyFrameSeen_ && videoLength > 0 && !keyFrame)
        return;

    std::lock_guard hold(lock_);
    if (!open_)
        return;
    if (videoLength > 0 && keyFrame)
        keyFrameSeen_ = true;
    // The first frame's own timestamp is the origin, even when it is 0.
    if (!haveFirst_) {
        first_ = timestampMs;
        haveFirst_ = true;
    }
    last_ = timestampMs;
    if (videoLength > 0)
        videoObjects_++;
    if (audioLength > 0)
        audioObjects_++;

    if (active_.HasVideo() && videoLength > 0)
        WriteMediaObject(kVideoStream, videoObjects_, keyFrame != 0, video, videoLength);
    if (active_.HasAudio() && audioLength > 0 && !Failed())
        WriteMediaObject(kAudioStream, audioObjects_, true, audio, audioLength);
}

void AsfWriterImpl::WriteMediaObject(uint8_t stream, uint8_t objectNumber, bool key,
                                     const uint8_t *data, uint32_t size)
{
    const uint64_t firstPacket = packetCount_;
    uint32_t fragments = 0;
    PayloadHeader h;
    h.stream = uint8_t(stream | (key ? kKeyFrameBit : 0));
    h.objectNumber = objectNumber;
    h.objectSize = size;
    h.presentation = Elapsed() + active_.preroll;
    uint32_t offset = 0;
    while (offset < size) {
        if (packet_.Empty()) {
            // Packets are sent a preroll ahead of their content.
            uint32_t send = Elapsed() > active_.preroll ? Elapsed() - active_.preroll : 0;
            packet_.Start(send);
        }
        uint32_t length = uint32_t(std::min<uint64_t>(packet_.Room(), size - offset));
        h.offset = offset;
        bool complete = packet_.Add(h, data + offset, length);
        offset += length;
        fragments++;
        if (complete)
            FlushPacket();
        if (Failed())
            return;
    }
    if (stream == kVideoStream && key && activeFlags_ == kFlagSeekable)
        index_.AddKeyFrame(uint64_t(Elapsed()) + active_.preroll, firstPacket, fragments);
}

void AsfWriterImpl::FlushPacket()
{
    auto bytes = packet_.Finish();
    const bool written = Output(bytes.data(), bytes.size(), kSinkData);
    packet_.Clear();
    if (!written)
        return;
    packetCount_++;
    flushedElapsed_ = Elapsed();
}

bool AsfWriterImpl::Output(const uint8_t *bytes, size_t length, int32_t kind)
{
    if (!file_.isValid()) {
        sink_.load()(bytes, uint32_t(length), kind, sinkUser_.load());
        return true;
    }
    if (Failed())
        return false;
    const int r = platform::WriteAll(file_, bytes, length);
    if (r != 0)
        Fail(r);
    return r == 0;
}

void AsfWriterImpl::Fail(int error)
{
    // The recording ends here: what follows is ignored, and Close keeps the whole
    // packets written so far.
    if (!Failed())
        writeError_ = error < 0 ? error : -EIO;
    open_ = false;
}

void AsfWriterImpl::Close()
{
    std::lock_guard hold(lock_);
    // After a failed write the current packet is not written: the file ends with
    // the last whole packet, and the totals count what it holds.
    open_ = false;
    if (!packet_.Empty() && !Failed())
        FlushPacket();
    if (Failed())
        packet_.Clear();

    // The totals the header is rewritten with.
    const uint64_t elapsed = Failed() ? flushedElapsed_ : Elapsed();
    std::span<const uint8_t> index;
    if (activeFlags_ == kFlagSeekable && !Failed())
        index = index_.Finish(elapsed + active_.preroll);
    FileTotals totals;
    totals.creationTime = creationTime_;
    totals.packetCount = packetCount_;
    totals.propertiesPacketCount = packetCount_;
    totals.fileSize = index.size() + HeaderLength(active_) + kDataObjectHeaderSize +
                      uint64_t(active_.packetSize) * packetCount_;
    totals.playDuration = (elapsed + active_.preroll) * kHnsPerMs;
    // Send duration: the time over which the packets are sent, i.e. the play duration
    // without the preroll by which sending runs ahead of presentation.
    totals.sendDuration = elapsed * kHnsPerMs;
    totals.flags = activeFlags_;
    totals.maxBitrate =
        elapsed ? uint32_t(std::min<uint64_t>(totals.fileSize / elapsed * 8000, UINT32_MAX)) : 0;

    // The index follows the data object.
    if (!index.empty())
        Output(index.data(), index.size(), kSinkData);

    // A file cut short by a failed write loses its partial packet, so that the
    // header's totals describe it exactly.
    size_t n = BuildHeader(active_, totals, header_.data());
    if (file_.isValid()) {
        if (Failed())
            platform::Truncate(file_, totals.fileSize);
        if (n) {
            const int r = platform::WriteAllAt(file_, header_.data(), n, 0);
            if (r != 0)
                Fail(r);
        }
        const int closed = platform::Close(file_);
        if (closed != 0)
            Fail(closed);
    } else if (n) {
        Output(header_.data(), n, kSinkFinalHeader);
    }
    index_.Clear();
    activeHasVideo_ = false;
}

} // namespace

std::unique_ptr<AsfWriter> CreateAsfWriter() noexcept
{
    try {
        // Construction allocates the writer and its 65535-byte packet buffer; failure of either
        // becomes a null result, because an exception leaving a noexcept function would end the
        // program.
        return std::make_unique<AsfWriterImpl>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace qelvano::asf
