// VideoDecoder: the decode worker of one engine. Its thread takes the frame nodes the
// engine thread posts, decodes them (MPEG-4 Part 2 through XviD, H.264 through the H.264
// decoder library, field pictures deinterlaced into full frames), paces them by the
// presentation clock and the play state, and presents every picture to the host's
// decode callback and to the display surface it owns. It holds the play state and the
// last picture for capture.
//
// Threads: the engine thread posts and reads the counts; host threads write the play
// state words and call SetWindow, Refresh, SetDisplayRect, GetVideoSize and CapPic,
// also while the engine thread runs Init, Start, Stop or Teardown. Every operation is
// safe against the others; the codec, its planes and the deinterlace buffer change only
// under the picture lock, which capture also takes.
//
// A Stop or Teardown called on the worker's own thread (a decode callback that stops its
// port) does not wait for itself: it returns at once, no further picture is presented,
// and the worker ends when the callback has returned, discarding the frames still
// posted to it (Teardown's release of codec and display happens then, on the worker).
// Until it has ended, Start and Init called on that same thread fail (-1); called from
// any other thread they first wait for it to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "display/display_surface.h"
#include "engine/play_state.h"
#include "format/frame_node.h"
#include "platform/window.h"
#include "qelvano/qelvano.h"

namespace qelvano::engine {

class VideoDecoder {
public:
    VideoDecoder();
    // Teardown; the display goes with the object (or with the worker, when the worker
    // itself destroys its decoder).
    virtual ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // Creates the codec instance for "DIVX" or "H264" and initialises the display. 0, or
    // -1 (no instance, another codec code, or the display failed: torn down then).
    int Init(platform::WindowHandle window, int32_t surfaceMode, uint32_t videoCodec,
             int32_t width, int32_t height);
    // Starts the worker for the codec; 0 at once when it runs; -1 when not ready or the
    // thread cannot be made (torn down then).
    int Start();
    // Stops the worker; the pacing wait, a pause and a step wait end at once. Codec,
    // display and readiness stay.
    void Stop();
    // Stops the worker and releases codec, deinterlacer, buffer and display surfaces.
    void Teardown();
    // Hands a node to the worker: true posted; false refused (worker stopped, or its
    // queue full) and the node is freed. `serial` names the queue contents the frame
    // came from (see DropBefore).
    bool Post(format::FrameNodePtr node, uint32_t serial = 0);
    // The queue was cleared (a seek): frames posted with another serial than `serial`
    // are discarded when the worker takes them, so that nothing from before shows after.
    void SetSerial(uint32_t serial);

    int SetWindow(platform::WindowHandle window); // 1
    int Refresh();                                 // the display's result
    int SetDisplayRect(int32_t region, const QELVANO_RECT *source, platform::WindowHandle window,
                       int32_t enabled);
    // The current picture size; either pointer may be null. 0.
    int GetVideoSize(int32_t *width, int32_t *height) const;
    // Saves the current picture as a BMP file. 1 written, 0 not.
    int CapPic(const char *path);
    void SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t port, int32_t user);

    // Play state words, read by the worker once per pass.
    int32_t PlayState() const;
    void SetPlayState(int32_t state);
    int32_t StepRequest() const;
    void SetStepRequest(int32_t request);
    bool ClockResync() const;
    void ResyncClock();
    // The engine's pre-buffer depth; 0 turns pacing off.
    void SetBufferFrames(int32_t frames);
    // Called on the worker whenever its presentation clock is anchored anew: the picture
    // of `timestamp` is presented at clock reading `clockMs` (the sound follows it). Set
    // before Start.
    using AnchorListener = std::function<void(uint32_t clockMs, uint32_t timestamp)>;
    void SetAnchorListener(AnchorListener listener);

    // Frame messages posted and not yet taken.
    int Pending() const;
    // Waits at most timeoutMs for the worker to take a frame (true when it took one since
    // the last wait).
    bool WaitTaken(uint32_t timeoutMs);
    // Ends a WaitTaken at once (the waiter is being stopped).
    void WakeTakenWaiter();
    // Waits at most timeoutMs for the worker to finish a frame or end (true when it did
    // since the last wait), or for WakeFinishedWaiter.
    bool WaitFinished(uint32_t timeoutMs);
    void WakeFinishedWaiter();
    // Every frame posted has been handled (taken and finished, or discarded).
    bool Idle() const;
    bool Running() const;
    bool Ready() const;
    bool Synced() const;
    // Whether the caller is this decoder's worker thread.
    bool OnWorkerThread() const;

    // What the display holds (tests).
    display::DisplaySurface &Display();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace qelvano::engine
