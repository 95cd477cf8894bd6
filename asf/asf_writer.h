// AsfWriter: writes the frames of one player, unchanged, into an ASF file (or hands the
// bytes to a sink): a header at open, fixed-size data packets as frames arrive, a
// simple index for seekable files, and the header rewritten with the totals at close.
//
// Open, WriteFrame and Close take the writer's lock, so a player's frame thread and the
// host thread that stops the recording may call them concurrently. The configuring
// operations take no lock and are meant for a closed writer; those that shape the file
// are refused while it is open. No operation throws.
//
// Times: the first frame written after open is the origin (whatever its timestamp, 0
// included); a frame's presentation time is its timestamp minus the origin, modulo
// 2^32 ms as the recorder's clock counts, plus the preroll. The simple index has one
// entry per second of presentation time, naming the packet where the latest video key
// frame due by that second begins.
#pragma once

#include <cstdint>
#include <memory>

namespace qelvano::asf {

// What a sink receives.
enum SinkKind : int32_t {
    kSinkData = 0,        // a data packet, or the simple index at close
    kSinkHeader = 1,      // the header and data object header at open
    kSinkFinalHeader = 2, // the same, with the totals, at close
};

// Receives the file's bytes when the writer has no file. bytes is valid during the call.
using AsfSink = void (*)(const uint8_t *bytes, uint32_t length, int32_t kind, void *user);

class AsfWriter {
public:
    // Writes one frame: video (one media object of stream 2) and/or audio (one media
    // object of stream 1). Ignored while closed; a video frame before the first key
    // frame is dropped with its audio. A null pointer counts as length 0.
    virtual void WriteFrame(const uint8_t *video, uint32_t videoLength, const uint8_t *audio,
                            uint32_t audioLength, uint32_t timestampMs, int32_t keyFrame) = 0;
    // Opens on the sink: the header goes to it with kSinkHeader. 0, or -1 for a stream
    // set that is not 0, 1 or 2 (the writer stays closed).
    virtual int32_t OpenToSink() = 0;
    // Opens on a new file at path, truncating an existing one (a new file gets 0666 less
    // the umask). 0; -1 as OpenToSink; -2 when the file cannot be created or its header
    // cannot be written; -3 when the path exists and is not a regular file (nothing
    // blocks). After -2 and -3 the writer stays closed and nothing goes to the sink.
    virtual int32_t OpenToFile(const char *path) = 0;
    // A null callback restores the default sink, which discards everything. Takes the
    // lock (a sink never changes in the middle of a packet), so not from inside a sink.
    virtual void SetSink(AsfSink sink, void *user) = 0;
    // Writes the last packet and the index, rewrites the header with the totals and
    // closes the file. On a writer that is not open it still emits a final header to
    // the sink. After a failed write the file is cut back to its last whole packet and
    // its header rewritten with what it holds (no index).
    virtual void Close() = 0;
    // The file properties' maximum bitrate in the header written at open; Close
    // replaces it with the measured one.
    virtual void SetMaxBitrate(uint32_t bitsPerSecond) = 0;

    // The configuring operations below return true when done, false when refused.

    // 0 audio only, 1 video only, 2 audio and video (a value outside fails the open).
    virtual bool SetStreams(int32_t streamSet) = 0;
    virtual bool SetAudioFormat(uint16_t channels, uint32_t samplesPerSecond,
                                uint32_t averageBytesPerSecond) = 0;
    virtual bool SetVideoFormat(uint32_t width, uint32_t height) = 0;
    // Nonzero: broadcast (no index); zero: seekable, with a simple index.
    virtual bool SetBroadcast(int32_t broadcast) = 0;
    // Packet sizes below 32 bytes cannot hold a payload and are refused.
    virtual bool SetPacketSize(uint16_t packetSize, uint16_t prerollMs) = 0;
    // The video four-character code, first character first (e.g. "H264").
    virtual void SetFourCC(const char code[4]) = 0;
    // The same as a 32-bit value, first character in the low byte.
    virtual void SetFourCCValue(uint32_t code) = 0;
    // The audio format tag; 254 (G.722) is stored as 252.
    virtual void SetAudioCodec(uint16_t code) = 0;
    // Title, author, rights notice, description in the system code page (UTF-8 here),
    // truncated to 20, 20, 30 and 50 UTF-16 units. A null text leaves its field.
    virtual void SetContentText(const char *title, const char *author, const char *notice,
                                const char *description) = 0;
    virtual void SetContentTextWide(const char16_t *title, const char16_t *author,
                                    const char16_t *notice, const char16_t *description) = 0;

    // 0 while every write to the file since the last open succeeded; otherwise the
    // failed write's negative errno value. The first failed write ends the recording:
    // the frames after it are ignored until Close.
    virtual int32_t WriteError() const = 0;

    // Closes an open file without rewriting its header (the file stays readable up to
    // its last whole packet).
    virtual ~AsfWriter() = default;
};

// A writer with the defaults (audio and video, MPEG audio, "DIVX", seekable, packets of
// 8000 bytes, preroll 100 ms); none when memory runs out.
std::unique_ptr<AsfWriter> CreateAsfWriter() noexcept;

} // namespace qelvano::asf
