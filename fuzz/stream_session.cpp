/*
 * Turns one fuzz input into a whole session on a single port: open, set up, play, feed, drain,
 * stop, close. Each piece's size word drives both RunOp and the amount of data pushed next, so
 * controls and data interleave as the input dictates. The port is shared by successive calls,
 * which is why a session that opened it must also close it.
 */
#include "fuzz/stream_session.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "format/stream_header.h"
#include "fuzz/alloc_failure.h"
#include "fuzz/playing_host.h"
#include "qelvano/qelvano.h"

namespace qelvano::fuzz {

namespace {

constexpr int32_t kPort = 31;
constexpr size_t kMaxPieces = 64;
constexpr uint32_t kPieceWaitMs = 5;
constexpr uint32_t kPlayOutMs = 100;

// The top four bits of a piece's size word.
enum Op : uint8_t {
    kNone,
    kPause,
    kResume,
    kFast,
    kSlow,
    kOneByOne,
    kPlay,
    kStopPlay,
    kSoundOn,
    kSoundOff,
    kVolume,
    kRegion,
    kSnapshot,
    kQueries,
    kQueueReserve,
    kWait,
};

// The low 12 bits serve twice: as the control's value here and as the size of the piece that
// follows. Word 0xA010 gives op 10 (kVolume) and size 16, so the volume becomes 256 and 16 bytes
// are then fed.
void RunOp(uint8_t op, uint16_t size, uint8_t options)
{
    const auto run = [&](Control c, uint32_t value = 0) { RunControl(kPort, c, value, options); };
    switch (Op(op)) {
    case kNone: break;
    case kPause: run(Control::pause); break;
    case kResume: run(Control::resume); break;
    case kFast: run(Control::fast); break;
    case kSlow: run(Control::slow); break;
    case kOneByOne: run(Control::oneByOne); break;
    case kPlay: run(Control::play); break;
    case kStopPlay: run(Control::stopPlay); break;
    case kSoundOn: run(Control::soundOn); break;
    case kSoundOff: run(Control::soundOff); break;
    // Times 16 spreads 12 bits over the volume range: the largest size, 4095, gives 65520, still
    // below 65535.
    case kVolume: run(Control::volume, uint32_t(size) * 16); break;
    case kRegion: run(Control::region, size & 0xFF); break;
    case kSnapshot: run(Control::snapshot); break;
    case kQueries: run(Control::queries); break;
    // The mask gives 0 to 511, so values on both sides of the documented 10 to 500 are tried.
    case kQueueReserve: run(Control::queueReserve, size & 511); break;
    case kWait: {
        PlayingHost &host = PlayingHost::Get();
        // The picture count runs on across inputs, so the target is relative to the present count:
        // wait for one more.
        host.WaitForPictures(host.Pictures() + 1, kPieceWaitMs);
        break;
    }
    }
}

// Waits until the engine holds no frame, at most `ms` milliseconds.
void PlayOut(uint32_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int32_t queued = 0;
    // Type 2 reads the queued frames; it gives -1 when nothing plays, which also ends the loop.
    while (QELVANO_GetParameter(kPort, 2, &queued, 0) == QELVANO_OK && queued > 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

void PlayStream(Input &in)
{
    const PlayingHost &host = PlayingHost::Get();
    const uint8_t options = in.U8();
    std::vector<uint8_t> header;
    if (options & 2) {
        HarnessAllocations harness;
        const size_t length = (options & 16) ? format::kStreamHeaderV2Size : format::kStreamHeaderV1Size;
        const auto bytes = in.Take(length);
        header.assign(bytes.begin(), bytes.end());
        // Input that runs short is filled up with zeros, so the header always has a length the
        // library accepts.
        header.resize(length);
        std::memcpy(header.data(), format::kMagic, sizeof format::kMagic);
    }
    if (QELVANO_OpenStream(kPort, header.empty() ? nullptr : header.data(),
                           uint32_t(header.size())) != QELVANO_OK)
        return;
    QELVANO_SetParameter(kPort, 0, 0, 0);
    if (options & 8)
        QELVANO_SetParameter(kPort, 1, 10, 0);
    QELVANO_SetDecodeCallBack(kPort, &PlayingHost::Callback, 0);
    if (QELVANO_Play(kPort, host.PlayWindow(options)) == QELVANO_OK) {
        if (options & 4)
            QELVANO_PlaySound(kPort);
        for (size_t i = 0; i < kMaxPieces && !in.Empty(); ++i) {
            const uint16_t word = in.U16();
            RunOp(uint8_t(word >> 12), word & 0xFFF, options);
            const auto bytes = in.Take(word & 0xFFF);
            // A block of exactly the piece's size, so that a read past it is seen.
            std::vector<uint8_t> piece;
            {
                HarnessAllocations harness;
                piece.assign(bytes.begin(), bytes.end());
            }
            QELVANO_InputData(kPort, piece.data(), uint32_t(piece.size()));
        }
        // A last control may have left the port paused or slowed; playing at normal speed again
        // lets the queue drain within PlayOut's bound.
        QELVANO_Play(kPort, host.PlayWindow(options));
        PlayOut(kPlayOutMs);
    }
    // Reached also when the first Play failed, so Stop has to succeed on that path too.
    Require(QELVANO_Stop(kPort) == QELVANO_OK, "stop");
    Require(QELVANO_CloseStream(kPort) == QELVANO_OK, "close");
}

} // namespace qelvano::fuzz
