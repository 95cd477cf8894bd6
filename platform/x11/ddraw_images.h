// Inside the x11 display backend: the client-side images that surfaces keep their pixels
// in. An RgbImage is in the screen's format, in shared memory where the server takes it
// and in a plain buffer otherwise; an XvPicture is an XVideo image in YV12 or YUY2, in
// shared memory. Includes Xlib.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xvlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/x11/ddraw_state.h"

namespace qelvano::platform::ddraw {

// A shared memory segment attached to the server, detached by the destructor. The
// segment is marked for removal as soon as both sides have attached it.
class ShmSegment final {
public:
    explicit ShmSegment(x11::Connection &connection) : connection_(connection) {}
    ~ShmSegment() { Reset(); }
    ShmSegment(const ShmSegment &) = delete;
    ShmSegment &operator=(const ShmSegment &) = delete;

    // Creates and attaches `size` bytes; false (and nothing held) when either side fails.
    bool Create(size_t size);
    void Reset();

    uint8_t *Memory() const { return reinterpret_cast<uint8_t *>(info_.shmaddr); }
    XShmSegmentInfo *Info() { return &info_; }

private:
    x11::Connection &connection_;
    XShmSegmentInfo info_{};
    bool serverAttached_ = false;
};

// An XImage whose pixels we own (shared memory or a plain buffer); XDestroyImage must not
// free them.
struct XImageDeleter {
    void operator()(XImage *image) const
    {
        image->data = nullptr;
        XDestroyImage(image);
    }
};

class RgbImage final {
public:
    explicit RgbImage(X11State &state) : state_(state), shm_(state.connection) {}

    // Room for at least width x height pixels; rows and pitch padded for the conversion's
    // whole blocks.
    bool Create(int32_t width, int32_t height);

    int32_t Width() const { return image_ ? image_->width : 0; }
    int32_t Height() const { return image_ ? image_->height : 0; }
    uint8_t *Memory() const { return reinterpret_cast<uint8_t *>(image_->data); }
    int32_t Pitch() const { return image_->bytes_per_line; }

    // Puts the w x h part at (sx, sy) onto `window` at (dx, dy). With the display locked.
    void Put(::Window window, int sx, int sy, int dx, int dy, int w, int h);

private:
    X11State &state_;
    ShmSegment shm_;
    std::unique_ptr<XImage, XImageDeleter> image_;
    std::vector<uint8_t> plain_;
    bool usesShm_ = false;
};

class XvPicture final {
public:
    explicit XvPicture(X11State &state) : state_(state), shm_(state.connection) {}

    bool Create(uint32_t fourcc, int32_t width, int32_t height);
    XvImage *Image() const { return image_.get(); }
    // Puts the source rectangle s onto `window`'s rectangle d, scaled by the server. With
    // the display locked.
    void Put(::Window window, const Rect &s, const Rect &d);

private:
    X11State &state_;
    ShmSegment shm_;
    std::unique_ptr<XvImage, XFreeDeleter> image_;
};

} // namespace qelvano::platform::ddraw
