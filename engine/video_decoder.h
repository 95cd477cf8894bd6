// VideoDecoder: the decode worker of one engine. Its thread takes the frame nodes the
// engine thread posts, decodes them (MPEG-4 Part 2 through XviD, H.264 through the H.264
// decoder library, field pictures deinterlaced into full frames), paces them by the
// presentation clock and the play state, and presents every picture to the host's
// decode callback and to the display surface it owns. It holds the play state and the
// picture last presented, for capture.
//
// Threads: the engine thread posts, reads the counts and changes the codec; host threads
// write the play state words and call SetWindow, Refresh, SetDisplayRect, GetVideoSize
// and CapPic, also while the engine thread runs Init, Start, Stop or Teardown. None of
// the host's calls waits for the worker: the worker holds its picture lock only for one
// codec call (a capture waits at most that long), and display work asked for while the
// worker runs is handed to it. Every wait of the worker (for a frame, a step, the end of
// a pause, a picture's time) ends at once on a stop, a seek (SetSerial), a change of
// play state or a display request.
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
#include "engine/seek_target.h"
#include "format/frame_node.h"
#include "platform/window.h"
#include "qelvano/qelvano.h"

namespace qelvano::engine {

struct EngineSignals;
class ReviewSource;

class VideoDecoder {
public:
    VideoDecoder();
    // Teardown; the display goes with the object (or with the worker, when the worker
    // itself destroys its decoder).
    virtual ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // The engine's wake-ups, which the worker notifies as frames move on. Before Start.
    void SetSignals(std::shared_ptr<EngineSignals> signals);
    // Creates the codec instance for "DIVX" or "H264" and initialises the display. 0, or
    // -1 (no instance, another codec code, or the display failed: torn down then).
    int Init(platform::WindowHandle window, int32_t surfaceMode, uint32_t videoCodec,
             int32_t width, int32_t height);
    // Replaces the codec while the worker runs (a stream header naming another codec):
    // the instance is made here, and the worker installs it (and sets the display up for
    // it) after the frames posted before, which decode with the old one; the frames after
    // it decode with the new instance from a key frame on. A code no codec reads leaves
    // the decoder without one: its frames are discarded. 0, or -1 when the instance
    // cannot be made (the old one stays).
    int ChangeCodec(platform::WindowHandle window, int32_t surfaceMode, uint32_t videoCodec,
                    int32_t width, int32_t height);
    // Starts the worker for the codec; 0 at once when it runs (a halted one decodes
    // again, from the next key frame); -1 when not ready or the thread cannot be made
    // (torn down then).
    int Start();
    // Stops decoding without ending the worker: posts are refused and what was posted
    // is discarded, nothing more is presented, until Start. Never waits.
    void Halt();
    // Stops the worker; the pacing wait, a pause and a step wait end at once. Codec,
    // display and readiness stay.
    void Stop();
    // Stops the worker and releases codec, deinterlacer, buffer and display surfaces.
    void Teardown();
    // Hands a node to the worker: true posted; false refused (worker stopped, or its
    // queue full) and the node is freed. `serial` names the queue contents the frame
    // came from (see DropBefore).
    bool Post(format::FrameNodePtr node, uint32_t serial = 0);
    // Marks the end of the stream after the frames posted so far: the pictures the codec
    // still holds back (B-frame streams) are presented, paced as the others, and the
    // decoder is idle only once they have been. A seek or a new start drops them instead
    // (they are also dropped at a Stop). True posted; false refused as Post refuses.
    bool PostEnd(uint32_t serial);
    // The queue was cleared: frames posted with another serial than `serial` are
    // discarded, so that nothing from before shows after. With `preview` (a seek), the
    // first picture from the new serial is presented at once, also while paused or
    // stepping, so that a seek shows where it went; an exact target says which picture
    // that is (see SeekTarget), the ones before it being kept in the review cache
    // (kAt) or dropped (kAfter).
    void SetSerial(uint32_t serial, bool preview = false, SeekTarget target = {});

    // The display work of a host: while the worker runs it is handed to the worker (the
    // call returns at once; Refresh then gives 0), otherwise done here.
    // The window pictures are shown in. Always 1.
    int SetWindow(platform::WindowHandle window);
    // Draws the last picture again: the display's result, or 0.
    int Refresh();
    // A region of the picture in a window: 1 stored, 0 for a region outside 0 to 3.
    int SetDisplayRect(int32_t region, const QELVANO_RECT *source, platform::WindowHandle window,
                       int32_t enabled);
    // The current picture size; either pointer may be null. 0.
    int GetVideoSize(int32_t *width, int32_t *height) const;
    // Saves the picture presented last as a BMP file, converted and written on the
    // calling thread. 1 written, 0 not.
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

    // Review of a recording: steps back, backward play and forward steps among the
    // decoded pictures of the review cache, which the worker decodes from the source's
    // key frames while forward play waits. Without a source there is no review.
    void SetReviewSource(std::shared_ptr<ReviewSource> source);
    // One more step back from the picture shown (the worker takes the steps in turn).
    void StepBack();
    // Backward play at the play state's speed (3 to 11) while on; any other state holds
    // it. Off: forward play from the picture shown, once the state plays.
    void SetBackward(bool on);
    bool Backward() const;
    // The review cache's budget in bytes, and what it holds.
    void SetReviewBudget(uint64_t bytes);
    uint64_t ReviewBudget() const;
    uint64_t ReviewCacheUsed() const;
    // Key-frame scan: pictures paced at `multiple` times real time (0 or 1: real time).
    void SetScanRate(uint32_t multiple);
    // A decoder halted at the end of its stream decodes again (for a review), without a
    // new start of forward play. Never waits.
    void Resume();

    // The timestamp of the picture presented last since the last seek (SetSerial) or
    // Start; false when none has been.
    bool PresentedTime(uint32_t &timestamp) const;

    // Frames posted and not yet taken.
    int Pending() const;
    // Every frame posted has been handled (taken and finished, or discarded).
    bool Idle() const;
    // The worker runs and is not halted.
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
