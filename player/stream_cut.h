// StreamCut: the stream player's input buffer. Pushed bytes are appended behind the
// bytes held from earlier calls; every complete frame is cut out in place, gets its
// FrameDescriptor written into the 32 bytes in front of it and goes to a FrameSink:
// first to the recordings, then (unless the stream waits for a key frame) to the
// engine.
//
// While the stream is in sync (since a confirmed frame start, each frame has begun where
// the lengths of the one before said), a frame goes in the call that brings its last
// byte: the chain puts the next frame start right behind it. Bytes behind it that
// are already in and cannot begin a frame show it damaged: it is skipped, as out of sync.
// Out of sync (at the start, after bytes that broke the chain, and at a frame that
// declares both a video and a sound payload) a frame start is confirmed only by the
// whole header of the frame behind it, so that a false sync inside a payload is not
// taken for a frame. An undamaged stream gives the same frames whatever pieces it comes
// in.
//
// Bytes that form no frame are skipped one position at a time; a header whose frame
// could never be held in the data area is no frame start. A frame the engine refuses
// is lost together with every frame up to the next key frame, which then goes in with
// the discontinuity flag.
//
// One thread at a time; Input never blocks (beyond what the sink does) and allocates
// nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qelvano::player {

// Where the frames cut out of the input go. Each record is a FrameDescriptor and the
// frame's bytes; it is valid only during the call.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Every frame cut out, before the resync rule may drop it: the recording feeds.
    virtual void Record(const uint8_t *record, uint32_t length) = 0;
    // A video frame for the engine, never blocking: true when it was taken.
    virtual bool PushVideo(const uint8_t *record, uint32_t length, bool discontinuity) = 0;
    // A sound frame (a frame without video payload) for the engine, never blocking.
    virtual void PushAudio(const uint8_t *record, uint32_t length, bool discontinuity) = 0;
};

class StreamCut final {
public:
    static constexpr size_t kRoom = 32;         // a FrameDescriptor in front
    static constexpr size_t kDataArea = 405472; // held bytes, from its start
    static constexpr size_t kBufferSize = kRoom + kDataArea;
    static constexpr size_t kHeaderRoom = 28; // the longest frame header
    // The largest frame that can be delivered: it and the header behind it fill the
    // data area.
    static constexpr size_t kMaxFrameSize = kDataArea - kHeaderRoom;

    explicit StreamCut(FrameSink &sink) : sink_(sink) {}
    StreamCut(const StreamCut &) = delete;
    StreamCut &operator=(const StreamCut &) = delete;

    // Appends the bytes and delivers every frame they complete. A call longer than the
    // data area is taken in pieces that fit behind the held bytes, as several calls.
    void Input(const uint8_t *data, size_t length);

    // The next frame handed to the engine must be a key frame.
    bool Resync() const { return resync_; }
    void SetResync() { resync_ = true; }
    // The first held byte is where the chain of frames cut out so far puts a frame start.
    bool InSync() const { return inSync_; }

    uint32_t Held() const { return held_; }
    std::span<const uint8_t> HeldBytes() const { return {buffer_.data() + kRoom, held_}; }

private:
    // One piece that fits the data area (at most kDataArea bytes).
    void Append(const uint8_t *data, size_t length);
    // Cuts the frames out of the held bytes and moves what is left to the front.
    void Cut();
    // Delivers the frames from data-area offset q on; returns where it stopped.
    size_t ExtractFrames(size_t q, size_t remaining);
    // Writes the descriptor in front of the frame at data-area offset q and delivers it.
    void DeliverFrame(size_t q, size_t size);

    FrameSink &sink_;
    bool resync_ = true;
    bool inSync_ = false;
    uint32_t held_ = 0;
    std::array<uint8_t, kBufferSize> buffer_;
};

// The length of the frame header whose sync begins at p (4 readable bytes): 16 or 28, or
// 0 when no sync begins there.
size_t HeaderLengthAt(const uint8_t *p);

// A frame as the stream player sizes it.
struct CutFrame {
    // Header, embedded header, and the video length when it is above 0, else the audio
    // length. 0 when no frame starts there: no sync, lengths that add up to 0 or less,
    // or a frame larger than StreamCut::kMaxFrameSize.
    size_t size = 0;
    // The header declares one payload only, so the frame ends where `size` says.
    bool whole = false;
};
// The frame whose header starts at p; its whole header must be readable.
CutFrame CutFrameAt(const uint8_t *p);

} // namespace qelvano::player
