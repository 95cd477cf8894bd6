#include "fuzz/play_session.h"

#include <cstdio>
#include <cstdlib>

#include "fuzz/memory_file.h"
#include "fuzz/playing_host.h"
#include "qelvano/qelvano.h"

namespace qelvano::fuzz {

namespace {

constexpr int32_t kPort = 23;
constexpr size_t kMaxSteps = 7;
constexpr uint32_t kStepWaitMs = 10;
constexpr uint32_t kEndWaitMs = 300;

enum Op : uint8_t {
    kPause,
    kResume,
    kFast,
    kSlow,
    kOneByOne,
    kPlay,
    kSeekTime,
    kSeekPosition,
    kStopPlay,
    kSound,
    kVolume,
    kRegion,
    kSnapshot,
    kQueries,
    kQueueReserve,
    kWaitEnd,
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

void RunControl(uint8_t control, uint8_t argument, uint8_t options)
{
    PlayingHost &host = PlayingHost::Get();
    switch (Op(control & 15)) {
    case kPause: QELVANO_Pause(kPort, 1); break;
    case kResume: QELVANO_Pause(kPort, 0); break;
    case kFast: QELVANO_Fast(kPort); break;
    case kSlow: QELVANO_Slow(kPort); break;
    case kOneByOne: QELVANO_OneByOne(kPort); break;
    case kPlay: QELVANO_Play(kPort, PlayWindow(options)); break;
    case kSeekTime: {
        const uint64_t duration = QELVANO_GetFileTime(kPort);
        QELVANO_SetPlayedTime(kPort, uint32_t(duration * argument / 255));
        break;
    }
    case kSeekPosition: QELVANO_SetPlayPos(kPort, int32_t(argument % 102)); break;
    case kStopPlay:
        QELVANO_Stop(kPort);
        QELVANO_Play(kPort, PlayWindow(options));
        break;
    case kSound:
        if (argument & 1)
            QELVANO_PlaySound(kPort);
        else
            QELVANO_StopSound(kPort);
        break;
    case kVolume: QELVANO_SetVolume(kPort, uint32_t(argument) * 257); break;
    case kRegion: {
        const int32_t x = argument & 15, y = argument >> 4;
        const QELVANO_RECT source{x * 8, y * 8, x * 8 + 64, y * 8 + 48};
        QELVANO_SetDisplayRect(kPort, 1, &source, host.Window(), argument & 1);
        break;
    }
    case kSnapshot: {
        static MemoryFile bmp;
        QELVANO_CapPic(kPort, bmp.Path());
        break;
    }
    case kQueries: {
        int32_t width = 0, height = 0, percent = 0, queued = 0;
        // The size may be what a damaged embedded header gave: any value.
        QELVANO_GetVideoSize(kPort, &width, &height);
        if (QELVANO_GetPlayPos(kPort, &percent) == QELVANO_OK)
            Require(percent >= 0 && percent <= 100, "play position");
        QELVANO_GetParameter(kPort, 2, &queued, 0);
        QELVANO_GetPlayedTime(kPort);
        break;
    }
    case kQueueReserve: QELVANO_SetParameter(kPort, 1, argument, 0); break;
    case kWaitEnd: host.WaitForEnd(kStepWaitMs * 3); break;
    }
}

} // namespace

void PlayRecording(Input &in)
{
    static MemoryFile file;
    PlayingHost &host = PlayingHost::Get();
    host.Reset();

    const uint8_t options = in.U8();
    const size_t steps = in.U8() % (kMaxSteps + 1);
    const auto script = in.Take(steps * 2);
    const auto recording = in.Rest();
    file.Fill(recording.data(), recording.size());

    if (QELVANO_OpenFile(kPort, file.Path()) != QELVANO_OK)
        return;
    QELVANO_SetParameter(kPort, 0, 0, 0);
    if (options & 8)
        QELVANO_SetParameter(kPort, 1, 10, 0);
    QELVANO_SetDecodeCallBack(kPort, &PlayingHost::Callback, 0);
    QELVANO_SetFileEndMsgWnd(kPort, host.Window(), kEndMessage);
    if (QELVANO_Play(kPort, PlayWindow(options)) == QELVANO_OK) {
        if (options & 2) {
            const QELVANO_RECT part{0, 0, 32, 24};
            QELVANO_SetDisplayRect(kPort, 2, &part, host.Window(), 1);
        }
        if (options & 4)
            QELVANO_PlaySound(kPort);
        for (size_t i = 0; i + 1 < script.size(); i += 2) {
            host.WaitForPictures(host.Pictures() + (script[i] >> 4), kStepWaitMs);
            RunControl(script[i], script[i + 1], options);
        }
        // Back to normal play, to the end of the recording (or the bound).
        QELVANO_Play(kPort, PlayWindow(options));
        host.WaitForEnd(kEndWaitMs);
    }
    Require(QELVANO_Stop(kPort) == QELVANO_OK, "stop");
    Require(QELVANO_CloseFile(kPort) == QELVANO_OK, "close");
}

} // namespace qelvano::fuzz
