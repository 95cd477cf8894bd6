#include "fuzz/stream_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "format/stream_header.h"
#include "fuzz/alloc_failure.h"
#include "fuzz/memory_file.h"
#include "fuzz/playing_host.h"
#include "qelvano/qelvano.h"

namespace qelvano::fuzz {

namespace {

constexpr int32_t kPort = 31;
constexpr size_t kMaxPieces = 64;
constexpr uint32_t kPieceWaitMs = 5;
constexpr uint32_t kPlayOutMs = 100;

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

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

platform::WindowHandle PlayWindow(uint8_t options)
{
    return (options & 1) ? PlayingHost::Get().Window() : 0;
}

void RunControl(uint8_t op, uint16_t size, uint8_t options)
{
    PlayingHost &host = PlayingHost::Get();
    switch (Op(op)) {
    case kNone: break;
    case kPause: QELVANO_Pause(kPort, 1); break;
    case kResume: QELVANO_Pause(kPort, 0); break;
    case kFast: QELVANO_Fast(kPort); break;
    case kSlow: QELVANO_Slow(kPort); break;
    case kOneByOne: QELVANO_OneByOne(kPort); break;
    case kPlay: QELVANO_Play(kPort, PlayWindow(options)); break;
    case kStopPlay:
        QELVANO_Stop(kPort);
        QELVANO_Play(kPort, PlayWindow(options));
        break;
    case kSoundOn: QELVANO_PlaySound(kPort); break;
    case kSoundOff: QELVANO_StopSound(kPort); break;
    case kVolume: QELVANO_SetVolume(kPort, uint32_t(size) * 16); break;
    case kRegion: {
        const int32_t x = size & 15, y = (size >> 4) & 15;
        const QELVANO_RECT source{x * 8, y * 8, x * 8 + 64, y * 8 + 48};
        QELVANO_SetDisplayRect(kPort, 1, &source, host.Window(), size & 1);
        break;
    }
    case kSnapshot: {
        static MemoryFile bmp;
        QELVANO_CapPic(kPort, bmp.Path());
        break;
    }
    case kQueries: {
        int32_t width = 0, height = 0, queued = 0;
        // The size may be what a damaged embedded header gave: any value.
        QELVANO_GetVideoSize(kPort, &width, &height);
        QELVANO_GetParameter(kPort, 2, &queued, 0);
        break;
    }
    case kQueueReserve: QELVANO_SetParameter(kPort, 1, size & 511, 0); break;
    case kWait: host.WaitForPictures(host.Pictures() + 1, kPieceWaitMs); break;
    }
}

// Waits until the engine holds no frame, at most `ms` milliseconds.
void PlayOut(uint32_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int32_t queued = 0;
    while (QELVANO_GetParameter(kPort, 2, &queued, 0) == QELVANO_OK && queued > 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

void PlayStream(Input &in)
{
    PlayingHost::Get();
    const uint8_t options = in.U8();
    std::vector<uint8_t> header;
    if (options & 2) {
        HarnessAllocations harness;
        const size_t length = (options & 16) ? format::kStreamHeaderV2Size : format::kStreamHeaderV1Size;
        const auto bytes = in.Take(length);
        header.assign(bytes.begin(), bytes.end());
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
    if (QELVANO_Play(kPort, PlayWindow(options)) == QELVANO_OK) {
        if (options & 4)
            QELVANO_PlaySound(kPort);
        for (size_t i = 0; i < kMaxPieces && !in.Empty(); ++i) {
            const uint16_t word = in.U16();
            RunControl(uint8_t(word >> 12), word & 0xFFF, options);
            const auto bytes = in.Take(word & 0xFFF);
            // A block of exactly the piece's size, so that a read past it is seen.
            std::vector<uint8_t> piece;
            {
                HarnessAllocations harness;
                piece.assign(bytes.begin(), bytes.end());
            }
            QELVANO_InputData(kPort, piece.data(), uint32_t(piece.size()));
        }
        QELVANO_Play(kPort, PlayWindow(options));
        PlayOut(kPlayOutMs);
    }
    Require(QELVANO_Stop(kPort) == QELVANO_OK, "stop");
    Require(QELVANO_CloseStream(kPort) == QELVANO_OK, "close");
}

} // namespace qelvano::fuzz
