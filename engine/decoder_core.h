// Inside the video decoder: the state its operations, its worker and its two codec paths
// share. See video_decoder.h for the threads and docs/threading.md for the locks.
//
//   control      Init, Start, Stop, Teardown, ChangeCodec: the worker thread and codec
//                set-up. Held across the wait for the worker's end, so never taken by
//                anything an export does while the engine plays.
//   pictureLock  the codec, its pictures, the deinterlacer and the presented picture.
//                Held for one codec call, or while a capture converts the presented
//                picture; never across a wait, a callback or a display call.
//   inboxLock    the posted frames, the host's requests (review ones included) and the
//                worker's stop. Held for a few words.
//
// The worker waits on its one wake-up; every change it may wait for notifies it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "display/display_surface.h"
#include "engine/engine_signals.h"
#include "engine/field_deinterlacer.h"
#include "engine/h264_instance.h"
#include "engine/picture_capture.h"
#include "engine/play_state.h"
#include "engine/presentation_clock.h"
#include "engine/presented_picture.h"
#include "engine/review_state.h"
#include "engine/video_decoder.h"
#include "engine/xvid_decoder.h"
#include "format/frame_node.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/wake_up.h"

namespace qelvano::engine {

struct DecodeCallback {
    QELVANO_DecodeCallBack function = nullptr;
    int32_t port = 0;
    int32_t user = 0;
};

// Display work a host asked for while the worker runs; the worker does it, so that no
// host call waits for the window system behind a picture being shown.
struct DisplayRequests {
    bool refresh = false;
    bool window = false;
    platform::WindowHandle windowValue = 0;
    uint32_t regions = 0; // bit i: region i changed
    bool trimCache = false; // the review cache's budget changed
    struct Region {
        bool hasSource = false;
        platform::Rect source;
        platform::WindowHandle window = 0;
        int32_t enabled = 0;
    } region[display::DisplaySurface::kRegions];

    bool Any() const { return refresh || window || regions != 0 || trimCache; }
};

struct VideoDecoder::Core : std::enable_shared_from_this<Core> {
    // A frame taken from the inbox, with what the worker needs of the moment it was taken.
    struct Taken {
        format::FrameNodePtr node;
        uint32_t serial = 0;
        DecodeCallback callback;
        bool stepping = false; // released by a step: no pacing
        bool preview = false;  // the first picture after a seek: no pacing, whatever the state
        bool end = false;      // the end of the stream, no frame: the codec's last pictures
        // The step or the seek's picture was presented, of this time.
        bool shown = false;
        uint32_t shownTime = 0;
        bool review = false; // no frame: the review wants the worker (see ReviewLoop)
        bool fill = false;   // a review decoding's frame: its pictures are stored, not shown
        // What Pace decided for the picture it let through last: an exact seek stores
        // or drops the pictures before its target instead of showing them.
        enum class Divert : uint8_t { kShow, kStore, kDrop } divert = Divert::kShow;
    };

    // Worker-local state, reset when a worker starts and when the codec changes.
    struct Pass {
        bool waitKey = true;
        uint32_t prevSeq = 0;
        bool resyncNext = false;  // the stream jumped: re-anchor at the next picture
        bool frameResync = false; // a frame marked for resync: its first picture re-anchors
        // A step released frames that gave no picture yet (a codec that holds pictures
        // back): the next frames go with it until one is presented.
        bool stepOwed = false;
        uint64_t presented = 0; // pictures presented in this pass
        // The serial the codec's held-back pictures belong to; none before the first frame.
        bool codecSerialSet = false;
        uint32_t codecSerial = 0;
        PresentationClock clock;
        uint64_t generation = 0;
        // The key-frame scan's multiple the clock runs at, and the time it counts from.
        uint32_t scanRate = 0;
        uint32_t scanOrigin = 0;
    };

    Core();

    // --- lifecycle (decoder_lifecycle in video_decoder.cpp) ------------------------
    platform::OrderedMutex control{platform::LockRank::kDecoderControl, "decoder control"};
    std::unique_ptr<platform::Thread> thread; // under control
    std::atomic<platform::ThreadId> workerId{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> synced{false};
    // Torn down and not made ready since: the destructor has nothing left to do (and
    // may run wherever the last holder lets go, under any lock).
    std::atomic<bool> tornDown{true};
    std::atomic<int32_t> width{0};
    std::atomic<int32_t> height{0};
    std::atomic<platform::WindowHandle> window{0};
    std::atomic<int32_t> surfaceMode{0};
    // Bumped by Start and by a codec change: the worker begins its pass anew.
    std::atomic<uint64_t> generation{0};
    std::shared_ptr<EngineSignals> signals; // set once, before the first Start

    bool OnWorker() const
    {
        const platform::ThreadId id = workerId.load();
        return id != 0 && id == platform::CurrentThreadId();
    }
    bool MakeCodec(uint32_t codec, int32_t w, int32_t h, std::unique_ptr<XvidDecoder> &xvid,
                   std::unique_ptr<H264Instance> &h264);
    void TellStop();
    void JoinLocked();
    void ReleaseCodec();
    void TeardownLocked();

    // --- play state words, written by hosts and read by the worker ---------------------
    std::atomic<int32_t> bufferFrames{10};
    std::atomic<int32_t> stepRequest{0};
    std::atomic<int32_t> playState{kNormal};
    std::atomic<bool> clockResync{false};
    VideoDecoder::AnchorListener anchorListener; // set before the first Start

    // --- the inbox --------------------------------------------------------------------
    platform::OrderedMutex inboxLock{platform::LockRank::kInbox, "decode inbox"};
    platform::WakeUp wake; // the worker's
    // A new codec, installed by the worker in its turn among the frames, so that the
    // frames before it decode with the old one and nothing it presents is pulled away.
    struct CodecChange {
        uint32_t codec = 0;
        std::unique_ptr<XvidDecoder> xvid;
        std::unique_ptr<H264Instance> h264;
        int32_t width = 0, height = 0;
        platform::WindowHandle window = 0;
        int32_t surfaceMode = 0;
    };
    struct Posted {
        format::FrameNodePtr node;
        uint32_t serial = 0;
        std::unique_ptr<CodecChange> change; // instead of a frame
        bool end = false;                    // instead of a frame: the stream's end
    };
    std::deque<Posted> frames;           // under inboxLock
    DecodeCallback callback;             // under inboxLock
    DisplayRequests requests;            // under inboxLock
    std::atomic<bool> requested{false};  // requests.Any(), for a look without the lock
    bool wantsFrame = false;             // under inboxLock: the worker waits for a post
    bool previewPending = false;         // under inboxLock: present the next picture at once
    std::atomic<bool> run{false};        // the worker keeps running
    std::atomic<bool> halted{false};     // decoding stopped: posts refused, nothing presented
    std::atomic<bool> selfStopped{false}; // told to stop on its own thread, not waited for
    std::atomic<bool> releaseOnExit{false}; // Teardown on its own thread: release on the way out
    std::atomic<uint32_t> serial{0};     // of the frames still wanted
    std::atomic<int32_t> pending{0};     // posted, not yet taken
    // The picture presented last: kPresentedSet, the low 31 bits of its serial at bit 32,
    // its timestamp; 0 before one. Read against the serial, so a store of a picture from
    // before a seek is never taken for one after it.
    static constexpr uint64_t kPresentedSet = uint64_t(1) << 63;
    std::atomic<uint64_t> presentedTime{0};
    std::atomic<int32_t> inFlight{0};    // posted, not yet finished
    // The review's requests, the source and the target of the next seek, under inboxLock.
    ReviewRequests reviewRequests;
    std::shared_ptr<ReviewSource> reviewSource;
    uint32_t targetSerial = 0;
    SeekTarget target;
    std::atomic<bool> reviewAsked{false}; // reviewRequests.Any(), for a look without the lock
    std::atomic<bool> reviewing{false};   // the worker is in its review loop
    // Key-frame scan: pictures paced at this multiple of real time (0 or 1: real time).
    std::atomic<uint32_t> scanRate{0};

    // Whether a frame of `serial` may still be presented.
    bool Wanted(uint32_t frameSerial) const
    {
        return run.load(std::memory_order_relaxed) && !halted.load(std::memory_order_relaxed) &&
               frameSerial == serial.load(std::memory_order_acquire);
    }
    // Queues a frame or the end of the stream for the worker, when it takes posts of
    // that serial.
    bool Enqueue(Posted posted);
    // Frees posted frames of another serial (all of them when halted). Under inboxLock.
    void DiscardUnwantedLocked();
    // Account for frames leaving: taken (pending) and finished (inFlight).
    void FramesTaken(int32_t count);
    void FramesFinished(int32_t count);
    void Notify() { wake.Notify(); }

    // --- the worker (decode_worker.cpp) --------------------------------------------------
    void Worker();
    void Loop();
    // Waits for the next frame the play state lets through, doing the display requests
    // and codec changes meanwhile. None when the worker is to end.
    Taken TakeFrame(Pass &pass);
    void InstallCodec(CodecChange &change, Pass &pass);
    void ServiceRequests();
    void HandleFrame(Taken &taken, Pass &pass);
    // The pacing step for a picture of `timestamp`, and its wait. False when the picture
    // is no longer wanted (a stop, a seek, decoding stopped): it is not presented.
    bool Pace(uint32_t timestamp, Taken &taken, Pass &pass);
    // The clock's Step, telling the anchor listener when it anchored anew.
    uint32_t StepClock(Pass &pass, uint32_t timestamp, uint32_t now, int32_t state, bool frameResync,
                       bool &resync);
    // Hands the picture to the callback and the display, unless it is no longer wanted.
    // `keep` holds a copy's planes (kCache) for as long as they are presented.
    void Present(const PictureView &picture, PictureSource source, Taken &taken, Pass &pass,
                 std::shared_ptr<const void> keep = {});
    void SetSize(int32_t w, int32_t h);

    // --- the codecs (codec_steps.cpp) ---------------------------------------------------
    platform::OrderedMutex pictureLock{platform::LockRank::kPicture, "decoder picture"};
    uint32_t videoCodec = 0;             // under pictureLock
    std::unique_ptr<XvidDecoder> xvid;   // under pictureLock
    std::unique_ptr<H264Instance> h264;  // under pictureLock
    FieldDeinterlacer deinterlacer;      // the worker's
    PresentedPicture presented;          // under pictureLock

    int Recreate(); // under pictureLock
    void DecodeMpeg4(Taken &taken, Pass &pass);
    void DecodeH264(Taken &taken, Pass &pass);
    // The pictures the codec still holds back at the end of the stream, each paced and
    // presented in turn.
    void Drain(Taken &taken, Pass &pass);
    // Lets go of the pictures the codec holds back, unseen (a seek, a new start).
    void DiscardHeld();
    // One XviD call under the picture lock on data of the frame stamped timestamp; the
    // bytes used, or -1.
    int32_t XvidCall(std::span<const uint8_t> data, uint32_t timestamp, XvidDecodeResult &result);
    void PresentXvid(const XvidDecodeResult &result, Taken &taken, Pass &pass);
    // Hands data to the H.264 library (none, with flags kH264End) and presents every
    // picture it returns. False when it stopped early (a failure, a damaged picture, a
    // picture no longer wanted).
    bool TakeH264Pictures(const uint8_t *data, uint32_t length, uint32_t timestamp, uint32_t flags,
                          Taken &taken, Pass &pass);
    bool CaptureSource(CapturedPlanes &planes);
    // Follows a stream header embedded in the frame: a new size makes the codec anew.
    void FollowEmbeddedHeader(const format::FrameNode &node);

    // --- review: exact seeks, steps and play backward (review_worker.cpp, review_fill.cpp)
    ReviewState review; // the worker's
    // The clock time of a picture for pacing: its timestamp, or during a key-frame scan
    // its time from the scan's start divided by the scan's multiple.
    uint32_t PaceTime(uint32_t timestamp, Pass &pass, bool &resync);
    // At a new serial: the seek's target, if it has one.
    void TakeTarget(const Taken &taken);
    // An exact seek's say on a picture before Pace waits for it: true when it is not to
    // be paced (stored or dropped; taken.divert says which).
    bool ExactSeekStep(uint32_t timestamp, Taken &taken, Pass &pass);
    void StoreSeekPicture(const PictureView &picture, PictureSource source);
    // The end of the stream came before a picture after the target: the held one shows.
    void ExactSeekEnd(Taken &taken, Pass &pass);
    void PresentHeld(Taken &taken, Pass &pass);
    // After the seek's picture at the end: waits while a pause or a single step holds
    // forward play (reviews run meanwhile), so that the end comes in its turn.
    void HoldAtEnd(const Taken &taken, Pass &pass);
    // The exact seek once more, from the key frame before its own; false when there is
    // none (or it was tried).
    bool SeekAgain();
    // Steps back, backward play and steps forward among decoded pictures; left at a new
    // serial (a seek, also the one back to forward play), a stop or the end of decoding.
    void ReviewLoop(Pass &pass);
    bool EnterReview(uint32_t reviewSerial);
    bool StepBack(Pass &pass);
    bool StepForward(Pass &pass);
    void LeaveReview(Pass &pass);
    // One pass of backward play: a picture presented, a frame decoded ahead, or a wait.
    void PlayBackward(platform::WakeUp::Ticket ticket, int32_t state, Pass &pass);
    bool PresentCached(uint32_t at, Pass &pass);
    // Makes sure the picture before (after) `at` is in the cache, decoding as needed;
    // false when there is none or it cannot be had.
    bool EnsureBefore(uint32_t at, Pass &pass);
    bool EnsureAfter(uint32_t at, Pass &pass);
    // The key frame a decoding must begin at for the picture before `at` to come out exact.
    std::optional<ReviewSource::Key> KeyForBefore(uint32_t at);
    bool BeginFill(const ReviewSource::Key &key, uint32_t until);
    // Decodes the fill's next frame; false once it has ended (or cannot go on).
    bool FillStep(Pass &pass);
    void EndFill();
    bool RunFill(Pass &pass);
    void StoreFillPicture(const PictureView &picture, PictureSource source);
    bool StillReviewing(uint32_t reviewSerial) const;
    ReviewCache::Focus Focus(bool backward) const;

    display::DisplaySurface display;
};

} // namespace qelvano::engine
