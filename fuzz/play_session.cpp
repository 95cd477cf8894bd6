/*
 * Splits the input into options, a script and a recording, writes the recording to a reusable
 * in-memory file and plays it on one fixed port. Script steps run between pictures, paced by the
 * picture count and the end message that PlayingHost gathers from the library. After the script,
 * play is started again and given a last bounded wait. Stop and close must succeed whatever the
 * script did, since the next run opens the same port.
 */
#include "fuzz/play_session.h"

#include "fuzz/memory_file.h"
#include "fuzz/playing_host.h"
#include "qelvano/qelvano.h"

namespace qelvano::fuzz {

namespace {

constexpr int32_t kPort = 23;
constexpr size_t kMaxSteps = 7;
constexpr uint32_t kStepWaitMs = 10;
constexpr uint32_t kEndWaitMs = 300;

// The control byte's low four bits.
enum Op : uint8_t {
    // Sixteen values fill the four bits, so no control byte lacks an operation. Reordering them
    // changes what saved inputs do.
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

void RunOp(uint8_t control, uint8_t argument, uint8_t options)
{
    const auto run = [&](Control c, uint32_t value = 0) { RunControl(kPort, c, value, options); };
    switch (Op(control & 15)) {
    case kPause: run(Control::pause); break;
    case kResume: run(Control::resume); break;
    case kFast: run(Control::fast); break;
    case kSlow: run(Control::slow); break;
    case kOneByOne: run(Control::oneByOne); break;
    case kPlay: run(Control::play); break;
    case kSeekTime: {
        const uint64_t duration = QELVANO_GetFileTime(kPort);
        // Argument 255 stands for the full duration: 10000 with argument 51 gives 2000. The 64-bit
        // product cannot overflow.
        QELVANO_SetPlayedTime(kPort, uint32_t(duration * argument / 255));
        break;
    }
    case kSeekPosition: QELVANO_SetPlayPos(kPort, int32_t(argument % 102)); break;
    case kStopPlay: run(Control::stopPlay); break;
    case kSound: run(argument & 1 ? Control::soundOn : Control::soundOff); break;
    // Spreads 0 to 255 over 0 to 65535.
    case kVolume: run(Control::volume, uint32_t(argument) * 257); break;
    case kRegion: run(Control::region, argument); break;
    case kSnapshot: run(Control::snapshot); break;
    case kQueries: run(Control::queries); break;
    case kQueueReserve: run(Control::queueReserve, argument); break;
    case kWaitEnd: PlayingHost::Get().WaitForEnd(kStepWaitMs * 3); break;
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
    // Take may return less than asked: 3 steps with 5 bytes left give a 5-byte script, of which
    // two steps run, and an empty recording.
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
    if (QELVANO_Play(kPort, host.PlayWindow(options)) == QELVANO_OK) {
        if (options & 2) {
            const QELVANO_RECT part{0, 0, 32, 24};
            QELVANO_SetDisplayRect(kPort, 2, &part, host.Window(), 1);
        }
        if (options & 4)
            QELVANO_PlaySound(kPort);
        for (size_t i = 0; i + 1 < script.size(); i += 2) {
            // Control byte 0x36 waits for 3 more pictures, then runs operation 6, the seek by
            // time.
            host.WaitForPictures(host.Pictures() + (script[i] >> 4), kStepWaitMs);
            RunOp(script[i], script[i + 1], options);
        }
        // Back to normal play, to the end of the recording (or the bound).
        QELVANO_Play(kPort, host.PlayWindow(options));
        host.WaitForEnd(kEndWaitMs);
    }
    Require(QELVANO_Stop(kPort) == QELVANO_OK, "stop");
    Require(QELVANO_CloseFile(kPort) == QELVANO_OK, "close");
}

} // namespace qelvano::fuzz
