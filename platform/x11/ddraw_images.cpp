/*
 * Makes the XImage and XvImage headers and the memory behind them, and queues the requests that
 * draw them. The header comes first in each case, because only Xlib or the server can tell the
 * pitch and size, and the segment is then made to fit. RgbImage falls back to a plain buffer when
 * the shared segment fails, while XvPicture reports failure. The puts do not wait for the server,
 * so the caller must not change shared pixels until its own round trip has returned.
 */
#include "platform/x11/ddraw_images.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/bits.h"

namespace qelvano::platform::ddraw {

using x11::DisplayLock;
using x11::ErrorTrap;

bool ShmSegment::Create(size_t size)
{
    Reset();
    // The mode lets only processes of the same user, or privileged ones, attach the segment, so a
    // server without that access fails below.
    info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (info_.shmid < 0)
        return false;
    void *address = shmat(info_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(info_.shmid, IPC_RMID, nullptr);
        return false;
    }
    info_.shmaddr = static_cast<char *>(address);
    info_.readOnly = False;
    bool attached = false;
    {
        // XShmAttach only queues its request. A refusal, such as that of a server on another
        // machine, arrives as an X error, so the trap needs the round trip before the answer
        // counts.
        ErrorTrap trap(connection_);
        attached = XShmAttach(connection_.XDisplay(), &info_) && trap.Sync() == Success;
    }
    // Removal takes effect when the last side detaches, so the memory stays usable now and is not
    // left behind if the process dies. It has to follow the server's attach, since some systems
    // refuse to attach a segment already marked.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(info_.shmaddr);
        info_.shmaddr = nullptr;
        return false;
    }
    serverAttached_ = true;
    return true;
}

void ShmSegment::Reset()
{
    // The server's side is let go before the local mapping. Both parts are guarded by their own
    // state, so Reset may be called repeatedly or after a failed Create.
    if (serverAttached_ && connection_.Valid()) {
        ErrorTrap trap(connection_);
        XShmDetach(connection_.XDisplay(), &info_);
        trap.Sync();
    }
    serverAttached_ = false;
    if (info_.shmaddr) {
        shmdt(info_.shmaddr);
        info_.shmaddr = nullptr;
    }
}

bool RgbImage::Create(int32_t width, int32_t height)
{
    image_.reset();
    shm_.Reset();
    ::Display *display = state_.connection.XDisplay();
    // A width of 350 becomes 352, and two spare rows follow the last one. Width() and Height()
    // therefore report the padded size, not the one asked for.
    const int32_t paddedWidth = AlignUp(width, 16);
    const int32_t paddedHeight = height + 2;
    DisplayLock lock(state_.connection);
    if (state_.shm) {
        XShmSegmentInfo *info = shm_.Info();
        image_.reset(XShmCreateImage(display, state_.visual, unsigned(state_.depth), ZPixmap,
                                     nullptr, info, unsigned(paddedWidth), unsigned(paddedHeight)));
        if (image_ && shm_.Create(size_t(image_->bytes_per_line) * size_t(paddedHeight))) {
            image_->data = reinterpret_cast<char *>(shm_.Memory());
            usesShm_ = true;
            return true;
        }
        image_.reset();
    }
    // The server cannot attach shared memory: a plain image, sent with each put.
    image_.reset(XCreateImage(display, state_.visual, unsigned(state_.depth), ZPixmap, 0, nullptr,
                              unsigned(paddedWidth), unsigned(paddedHeight), 32, 0));
    if (!image_)
        return false;
    plain_.assign(size_t(image_->bytes_per_line) * size_t(paddedHeight), 0);
    image_->data = reinterpret_cast<char *>(plain_.data());
    usesShm_ = false;
    return true;
}

void RgbImage::Put(::Window window, int sx, int sy, int dx, int dy, int w, int h)
{
    ::Display *display = state_.connection.XDisplay();
    if (usesShm_)
        XShmPutImage(display, window, state_.gc, image_.get(), sx, sy, dx, dy, unsigned(w),
                     unsigned(h), False);
    else
        XPutImage(display, window, state_.gc, image_.get(), sx, sy, dx, dy, unsigned(w),
                  unsigned(h));
}

bool XvPicture::Create(uint32_t fourcc, int32_t width, int32_t height)
{
    ::Display *display = state_.connection.XDisplay();
    DisplayLock lock(state_.connection);
    image_.reset(
        XvShmCreateImage(display, state_.xvPort, int(fourcc), nullptr, width, height, shm_.Info()));
    // The server may change the size it was asked for. A larger image will do, a smaller one would
    // not hold the picture.
    if (!image_ || image_->width < width || image_->height < height)
        return false;
    // Slack for the conversion's whole blocks past the last row.
    if (!shm_.Create(size_t(image_->data_size) + size_t(image_->pitches[0]) * 2))
        return false;
    image_->data = reinterpret_cast<char *>(shm_.Memory());
    return true;
}

void XvPicture::Put(::Window window, const Rect &s, const Rect &d)
{
    XvShmPutImage(state_.connection.XDisplay(), state_.xvPort, window, state_.gc, image_.get(),
                  s.left, s.top, unsigned(s.Width()), unsigned(s.Height()), d.left, d.top,
                  unsigned(d.Width()), unsigned(d.Height()), False);
}

} // namespace qelvano::platform::ddraw
