#include "platform/x11/ddraw.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xvlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ddraw_monitors.h"
#include "platform/ddraw_stretch.h"
#include "platform/x11/connection.h"
#include "platform/x11/followed_windows.h"

namespace qelvano::platform::ddraw {

namespace {

using x11::Connection;
using x11::DisplayLock;
using x11::ErrorTrap;
using x11::FollowedWindows;
using x11::RequestCheck;
using x11::WindowGeometry;

const MonitorDevices kDevices('X', "X11 screen", "X11 monitor");

// A shared memory segment attached to the server, detached by the destructor. The
// segment is marked for removal as soon as both sides have attached it.
class ShmSegment final {
public:
    explicit ShmSegment(Connection &connection) : connection_(connection) {}
    ~ShmSegment() { Reset(); }
    ShmSegment(const ShmSegment &) = delete;
    ShmSegment &operator=(const ShmSegment &) = delete;

    // Creates and attaches `size` bytes; false (and nothing held) when either side fails.
    bool Create(size_t size)
    {
        Reset();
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
            ErrorTrap trap(connection_);
            attached = XShmAttach(connection_.XDisplay(), &info_) && trap.Sync() == Success;
        }
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(info_.shmaddr);
            info_.shmaddr = nullptr;
            return false;
        }
        serverAttached_ = true;
        return true;
    }

    void Reset()
    {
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

    uint8_t *Memory() const { return reinterpret_cast<uint8_t *>(info_.shmaddr); }
    XShmSegmentInfo *Info() { return &info_; }

private:
    Connection &connection_;
    XShmSegmentInfo info_{};
    bool serverAttached_ = false;
};

struct XFreeDeleter {
    void operator()(void *p) const { XFree(p); }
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

// What the server offers, found once.
struct X11State {
    X11State(Connection &c, WindowService &w)
        : connection(c), windows(w),
          ownFollowed(&c == &Connection::Shared() ? nullptr : std::make_unique<FollowedWindows>(c)),
          followed(ownFollowed ? *ownFollowed : FollowedWindows::Shared())
    {
    }
    ~X11State()
    {
        if (!connection.Valid())
            return;
        DisplayLock lock(connection);
        if (gc)
            XFreeGC(connection.XDisplay(), gc);
        if (xvPort)
            XvUngrabPort(connection.XDisplay(), xvPort, CurrentTime);
    }

    Connection &connection;
    WindowService &windows;
    // The windows drawn into; the window service's own on the shared connection.
    std::unique_ptr<FollowedWindows> ownFollowed;
    FollowedWindows &followed;
    Visual *visual = nullptr;
    int depth = 0;
    PixelFormat screenFormat;
    bool shm = false;
    GC gc = nullptr;
    XvPortID xvPort = 0;
    bool xvYV12 = false;
    bool xvYUY2 = false;
};

// A client image in the screen's format, in shared memory where the server takes it.
class RgbImage final {
public:
    explicit RgbImage(X11State &state) : state_(state), shm_(state.connection) {}

    // Room for at least width x height pixels; rows and pitch padded for the conversion's
    // whole blocks.
    bool Create(int32_t width, int32_t height)
    {
        image_.reset();
        shm_.Reset();
        ::Display *display = state_.connection.XDisplay();
        const int32_t paddedWidth = AlignUp(width, 16);
        const int32_t paddedHeight = height + 2;
        DisplayLock lock(state_.connection);
        if (state_.shm) {
            XShmSegmentInfo *info = shm_.Info();
            image_.reset(XShmCreateImage(display, state_.visual, unsigned(state_.depth), ZPixmap,
                                         nullptr, info, unsigned(paddedWidth),
                                         unsigned(paddedHeight)));
            if (image_ && shm_.Create(size_t(image_->bytes_per_line) * size_t(paddedHeight))) {
                image_->data = reinterpret_cast<char *>(shm_.Memory());
                usesShm_ = true;
                return true;
            }
            image_.reset();
        }
        image_.reset(XCreateImage(display, state_.visual, unsigned(state_.depth), ZPixmap, 0,
                                  nullptr, unsigned(paddedWidth), unsigned(paddedHeight), 32, 0));
        if (!image_)
            return false;
        plain_.assign(size_t(image_->bytes_per_line) * size_t(paddedHeight), 0);
        image_->data = reinterpret_cast<char *>(plain_.data());
        usesShm_ = false;
        return true;
    }

    int32_t Width() const { return image_ ? image_->width : 0; }
    int32_t Height() const { return image_ ? image_->height : 0; }
    uint8_t *Memory() const { return reinterpret_cast<uint8_t *>(image_->data); }
    int32_t Pitch() const { return image_->bytes_per_line; }

    // Puts the w x h part at (sx, sy) onto `window` at (dx, dy). With the display locked.
    void Put(::Window window, int sx, int sy, int dx, int dy, int w, int h)
    {
        ::Display *display = state_.connection.XDisplay();
        if (usesShm_)
            XShmPutImage(display, window, state_.gc, image_.get(), sx, sy, dx, dy, unsigned(w),
                         unsigned(h), False);
        else
            XPutImage(display, window, state_.gc, image_.get(), sx, sy, dx, dy, unsigned(w),
                      unsigned(h));
    }

private:
    X11State &state_;
    ShmSegment shm_;
    std::unique_ptr<XImage, XImageDeleter> image_;
    std::vector<uint8_t> plain_;
    bool usesShm_ = false;
};

// An XVideo image in YV12 or YUY2, in shared memory.
class XvPicture final {
public:
    explicit XvPicture(X11State &state) : state_(state), shm_(state.connection) {}

    bool Create(uint32_t fourcc, int32_t width, int32_t height)
    {
        ::Display *display = state_.connection.XDisplay();
        DisplayLock lock(state_.connection);
        image_.reset(XvShmCreateImage(display, state_.xvPort, int(fourcc), nullptr, width, height,
                                      shm_.Info()));
        if (!image_ || image_->width < width || image_->height < height)
            return false;
        // Slack for the conversion's whole blocks past the last row.
        if (!shm_.Create(size_t(image_->data_size) + size_t(image_->pitches[0]) * 2))
            return false;
        image_->data = reinterpret_cast<char *>(shm_.Memory());
        return true;
    }

    XvImage *Image() const { return image_.get(); }

    void Put(::Window window, const Rect &s, const Rect &d)
    {
        XvShmPutImage(state_.connection.XDisplay(), state_.xvPort, window, state_.gc,
                      image_.get(), s.left, s.top, unsigned(s.Width()), unsigned(s.Height()),
                      d.left, d.top, unsigned(d.Width()), unsigned(d.Height()), False);
    }

private:
    X11State &state_;
    ShmSegment shm_;
    std::unique_ptr<XvImage, XFreeDeleter> image_;
};

class X11Clipper final : public Clipper {
public:
    Result SetWindow(uint32_t flags, WindowHandle window) override
    {
        if (flags)
            return kInvalidParams;
        std::lock_guard guard(lock_);
        window_ = window;
        return kOk;
    }

    WindowHandle Window() const override
    {
        std::lock_guard guard(lock_);
        return window_;
    }

private:
    mutable std::mutex lock_;
    WindowHandle window_ = 0;
};

class X11Surface : public Surface {
public:
    Result UpdateOverlay(const Rect *, Surface &, const Rect *, uint32_t) override
    {
        return kUnsupported;
    }
    Result GetClipper(std::shared_ptr<Clipper> &clipper) override
    {
        if (!clipper_)
            return kNoClipperAttached;
        clipper = clipper_;
        return kOk;
    }
    Result SetClipper(std::shared_ptr<Clipper> clipper) override
    {
        clipper_ = std::move(clipper);
        return kOk;
    }
    Result Restore() override { return kOk; }
    bool IsLost() const override { return false; }

protected:
    std::shared_ptr<Clipper> clipper_;
};

// An off-screen picture surface: an RGB image or an XVideo image.
class X11PictureSurface final : public X11Surface {
public:
    X11PictureSurface(std::shared_ptr<X11State> state, const PixelFormat &format, int32_t width,
                      int32_t height)
        : state_(std::move(state)), format_(format), width_(width), height_(height),
          rgb_(*state_), xv_(*state_)
    {
    }

    bool Create()
    {
        if (!(format_.flags & kPixelFourcc))
            return rgb_.Create(width_, height_);
        if (!xv_.Create(format_.fourcc, width_, height_))
            return false;
        const XvImage *image = xv_.Image();
        if (format_.fourcc == kFourccYV12) {
            // Lock hands out Y, V, U at the offsets the display expects; where the server
            // lays the planes out otherwise, they are staged and copied at Unlock.
            const int32_t p = image->pitches[0];
            direct_ = image->num_planes == 3 && image->offsets[0] == 0 &&
                      image->pitches[1] == p / 2 && image->pitches[2] == p / 2 &&
                      image->offsets[1] == p * height_ &&
                      image->offsets[2] == p * height_ + (p / 2) * (height_ / 2);
            if (!direct_) {
                stagedPitch_ = AlignUp(AlignUp(width_, 16), 64);
                staged_.assign(size_t(stagedPitch_) * size_t(height_ + 2) * 3 / 2 +
                                   size_t(stagedPitch_) * 2,
                               0);
            }
        } else {
            direct_ = true;
        }
        return true;
    }

    Result Lock(const Rect *rect, SurfaceDesc &desc, uint32_t) override
    {
        if (rect)
            return kInvalidParams;
        if (locked_)
            return kWasStillDrawing;
        desc = {};
        desc.flags = kDescCaps | kDescWidth | kDescHeight | kDescPitch | kDescPixelFormat |
                     kDescLpSurface;
        desc.width = uint32_t(width_);
        desc.height = uint32_t(height_);
        desc.pixelFormat = format_;
        desc.caps = kSurfaceOffscreenPlain;
        if (!(format_.flags & kPixelFourcc)) {
            desc.memory = rgb_.Memory();
            desc.pitch = rgb_.Pitch();
        } else if (direct_) {
            const XvImage *image = xv_.Image();
            desc.memory = reinterpret_cast<uint8_t *>(image->data) + image->offsets[0];
            desc.pitch = image->pitches[0];
        } else {
            desc.memory = staged_.data();
            desc.pitch = stagedPitch_;
        }
        locked_ = true;
        return kOk;
    }

    Result Unlock() override
    {
        if (!locked_)
            return kNotLocked;
        locked_ = false;
        if ((format_.flags & kPixelFourcc) && !direct_)
            CopyStagedPlanes();
        return kOk;
    }

    Result Blt(const Rect *, Surface *, const Rect *, uint32_t) override { return kUnsupported; }

    bool Locked() const { return locked_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool IsXv() const { return format_.flags & kPixelFourcc; }
    RgbImage &Rgb() { return rgb_; }
    XvPicture &Xv() { return xv_; }
    PixelView RgbView() { return {rgb_.Memory(), rgb_.Pitch(), width_, height_, format_}; }

private:
    // YV12 from the display's layout into the server's.
    void CopyStagedPlanes()
    {
        const XvImage *image = xv_.Image();
        auto *base = reinterpret_cast<uint8_t *>(image->data);
        const int32_t p = stagedPitch_;
        const uint8_t *planes[3] = {staged_.data(), staged_.data() + size_t(p) * height_,
                                    staged_.data() + size_t(p) * height_ + size_t(p / 2) * (height_ / 2)};
        const int32_t pitches[3] = {p, p / 2, p / 2};
        for (int plane = 0; plane < 3; ++plane) {
            const int32_t rows = plane ? height_ / 2 : height_;
            // An odd width has a chroma sample for its last column too.
            const int32_t bytes =
                std::min(plane ? (width_ + 1) / 2 : width_, int32_t(image->pitches[plane]));
            for (int32_t row = 0; row < rows; ++row)
                std::memcpy(base + image->offsets[plane] + size_t(row) * image->pitches[plane],
                            planes[plane] + size_t(row) * pitches[plane], size_t(bytes));
        }
    }

    std::shared_ptr<X11State> state_;
    PixelFormat format_;
    int32_t width_;
    int32_t height_;
    RgbImage rgb_;
    XvPicture xv_;
    bool direct_ = true;
    std::vector<uint8_t> staged_;
    int32_t stagedPitch_ = 0;
    bool locked_ = false;
};

// The monitor's part of the screen; blits draw into the clipper's window.
class X11PrimarySurface final : public X11Surface {
public:
    X11PrimarySurface(std::shared_ptr<X11State> state, MonitorHandle monitor)
        : state_(std::move(state)), monitor_(monitor), scratch_(*state_)
    {
    }

    Result Lock(const Rect *, SurfaceDesc &, uint32_t) override { return kUnsupported; }
    Result Unlock() override { return kNotLocked; }

    Result Blt(const Rect *destRect, Surface *source, const Rect *sourceRect,
               uint32_t) override
    {
        auto *src = dynamic_cast<X11PictureSurface *>(source);
        if (!src || !destRect)
            return kInvalidParams;
        if (src->Locked())
            return kWasStillDrawing;
        const Rect whole{0, 0, src->Width(), src->Height()};
        const Rect s = sourceRect ? *sourceRect : whole;
        const Rect d = *destRect;
        if (s.Empty() || d.Empty() || Intersect(s, whole) != s)
            return kInvalidParams;
        if (!clipper_ || !clipper_->Window())
            return kNoClipperAttached;
        const ::Window window = ::Window(clipper_->Window());
        Connection &connection = state_->connection;
        if (!connection.Valid())
            return kGeneric;

        // Where the window is, as its events tell: no round trip per picture.
        Follow(window);
        WindowGeometry geometry;
        if (state_->followed.Lookup(window, geometry) != FollowedWindows::Known::yes)
            return kGeneric; // the window went away
        // The destination is in the monitor's coordinates; the window's origin in the
        // screen's.
        Point origin;
        MonitorInfo info;
        if (state_->windows.GetMonitorInfo(monitor_, info))
            origin = {info.area.left, info.area.top};
        const int32_t dx = origin.x - geometry.origin.x, dy = origin.y - geometry.origin.y;
        const Rect dw{d.left + dx, d.top + dy, d.right + dx, d.bottom + dy};
        const Rect visible = Intersect(dw, {0, 0, geometry.width, geometry.height});
        if (visible.Empty())
            return kOk;

        // The stretch is this surface's own work: done before the connection is locked,
        // so that the other players' requests go on meanwhile.
        const bool stretched = !src->IsXv() && (s.Width() != dw.Width() ||
                                                s.Height() != dw.Height());
        if (stretched) {
            if (scratch_.Width() < visible.Width() || scratch_.Height() < visible.Height() + 2)
                if (!scratch_.Create(visible.Width(), visible.Height()))
                    return kOutOfMemory;
            const PixelView view{scratch_.Memory(), scratch_.Pitch(), visible.Width(),
                                 visible.Height(), state_->screenFormat};
            const Rect shifted{dw.left - visible.left, dw.top - visible.top,
                               dw.right - visible.left, dw.bottom - visible.top};
            StretchBlit(view, shifted, {0, 0, visible.Width(), visible.Height()}, src->RgbView(),
                        s);
        }
        RequestCheck check(connection);
        {
            DisplayLock lock(connection);
            check.Begin();
            if (src->IsXv())
                src->Xv().Put(window, s, dw); // the server scales and clips
            else if (stretched)
                scratch_.Put(window, 0, 0, visible.left, visible.top, visible.Width(),
                             visible.Height());
            else
                src->Rgb().Put(window, s.left + visible.left - dw.left,
                               s.top + visible.top - dw.top, visible.left, visible.top,
                               visible.Width(), visible.Height());
            check.End();
        }
        // Waiting here lets the picture surface be written again at once; the round trip
        // also brings in the events of any change of the window until now.
        return check.Sync() == Success ? kOk : kGeneric;
    }

private:
    // Follows the windows this surface draws into (the main one and the extra ones the
    // clipper is pointed at), the latest few.
    void Follow(::Window window)
    {
        for (const FollowedWindows::Token &token : followed_)
            if (token.Window() == window)
                return;
        if (followed_.size() >= kFollowedAtMost)
            followed_.erase(followed_.begin());
        followed_.emplace_back(state_->followed, window);
    }

    static constexpr size_t kFollowedAtMost = 8;

    std::shared_ptr<X11State> state_;
    MonitorHandle monitor_;
    RgbImage scratch_;
    std::vector<FollowedWindows::Token> followed_;
};

class X11Device final : public Device {
public:
    X11Device(std::shared_ptr<X11State> state, MonitorHandle monitor)
        : state_(std::move(state)), monitor_(monitor)
    {
    }

    Result SetCooperativeLevel(WindowHandle, uint32_t flags) override
    {
        return flags & kCooperativeNormal ? kOk : kInvalidParams;
    }

    Result GetCaps(Caps &caps) override
    {
        caps = {};
        caps.caps = kCapsBlt | kCapsBltStretch;
        if (state_->xvYV12 || state_->xvYUY2)
            caps.caps |= kCapsBltFourcc;
        return kOk;
    }

    Result CreateSurface(const SurfaceDesc &desc, std::shared_ptr<Surface> &surface) override
    {
        if (!(desc.flags & kDescCaps))
            return kInvalidParams;
        if (!state_->connection.Valid())
            return kGeneric;
        if (desc.caps & kSurfacePrimary) {
            surface = std::make_shared<X11PrimarySurface>(state_, monitor_);
            return kOk;
        }
        if (desc.caps & kSurfaceOverlay)
            return kNoOverlayHardware;
        if ((desc.flags & (kDescWidth | kDescHeight)) != (kDescWidth | kDescHeight) ||
            desc.width == 0 || desc.height == 0 || desc.width > 8192 || desc.height > 8192)
            return kInvalidParams;
        PixelFormat format = state_->screenFormat;
        if (desc.flags & kDescPixelFormat) {
            const PixelFormat &f = desc.pixelFormat;
            if (f.flags & kPixelFourcc) {
                const bool offered = (f.fourcc == kFourccYV12 && state_->xvYV12) ||
                                     (f.fourcc == kFourccYUY2 && state_->xvYUY2);
                if (!offered)
                    return kInvalidPixelFormat;
                format = {kPixelFourcc, f.fourcc, 0, 0, 0, 0, 0};
            } else if (!(f == state_->screenFormat)) {
                return kInvalidPixelFormat;
            }
        }
        auto made = std::make_shared<X11PictureSurface>(state_, format, int32_t(desc.width),
                                                        int32_t(desc.height));
        if (!made->Create())
            return kOutOfVideoMemory;
        surface = std::move(made);
        return kOk;
    }

    Result CreateClipper(uint32_t flags, std::shared_ptr<Clipper> &clipper) override
    {
        if (flags)
            return kInvalidParams;
        clipper = std::make_shared<X11Clipper>();
        return kOk;
    }

private:
    std::shared_ptr<X11State> state_;
    MonitorHandle monitor_;
};

class X11DisplaySystem final : public DisplaySystem {
public:
    explicit X11DisplaySystem(std::shared_ptr<X11State> state) : state_(std::move(state)) {}

    Result Enumerate(const std::function<bool(const DeviceInfo &)> &callback,
                     uint32_t flags) override
    {
        kDevices.Enumerate(state_->windows, callback, flags);
        return kOk;
    }

    Result CreateDevice(const Guid *guid, std::shared_ptr<Device> &device) override
    {
        if (!state_->connection.Valid())
            return kNoDirectDrawHardware;
        const std::optional<MonitorHandle> monitor = kDevices.MonitorOf(state_->windows, guid);
        if (!monitor)
            return kInvalidParams;
        device = std::make_shared<X11Device>(state_, *monitor);
        return kOk;
    }

private:
    std::shared_ptr<X11State> state_;
};

// The screen's visual and pixel format, shared memory, and an XVideo port that takes
// YV12 or YUY2 images.
void Discover(X11State &state)
{
    Connection &connection = state.connection;
    ::Display *display = connection.XDisplay();
    DisplayLock lock(connection);
    const int screen = connection.Screen();
    state.visual = DefaultVisual(display, screen);
    state.depth = DefaultDepth(display, screen);
    int count = 0;
    std::unique_ptr<XPixmapFormatValues, XFreeDeleter> formats(XListPixmapFormats(display, &count));
    int bitsPerPixel = 0;
    for (int i = 0; formats && i < count; ++i)
        if (formats.get()[i].depth == state.depth)
            bitsPerPixel = formats.get()[i].bits_per_pixel;
    if (state.visual->c_class == TrueColor && (bitsPerPixel == 32 || bitsPerPixel == 24 ||
                                               bitsPerPixel == 16))
        state.screenFormat = {kPixelRgb, 0, uint32_t(bitsPerPixel), uint32_t(state.visual->red_mask),
                              uint32_t(state.visual->green_mask),
                              uint32_t(state.visual->blue_mask), 0};
    else
        state.screenFormat = {kPixelRgb | kPixelPaletteIndexed8, 0, uint32_t(bitsPerPixel), 0, 0,
                              0, 0};
    state.gc = XCreateGC(display, connection.Root(), 0, nullptr);
    state.shm = XShmQueryExtension(display);

    unsigned version = 0, release = 0, request = 0, event = 0, error = 0;
    if (!state.shm || XvQueryExtension(display, &version, &release, &request, &event, &error) !=
                          Success)
        return;
    unsigned adaptorCount = 0;
    XvAdaptorInfo *adaptors = nullptr;
    if (XvQueryAdaptors(display, connection.Root(), &adaptorCount, &adaptors) != Success)
        return;
    for (unsigned a = 0; a < adaptorCount && !state.xvPort; ++a) {
        const XvAdaptorInfo &adaptor = adaptors[a];
        if ((adaptor.type & (XvInputMask | XvImageMask)) != (XvInputMask | XvImageMask))
            continue;
        for (XvPortID port = adaptor.base_id;
             port < adaptor.base_id + adaptor.num_ports && !state.xvPort; ++port) {
            int imageCount = 0;
            std::unique_ptr<XvImageFormatValues, XFreeDeleter> images(
                XvListImageFormats(display, port, &imageCount));
            bool yv12 = false, yuy2 = false;
            for (int i = 0; images && i < imageCount; ++i) {
                yv12 |= uint32_t(images.get()[i].id) == kFourccYV12;
                yuy2 |= uint32_t(images.get()[i].id) == kFourccYUY2;
            }
            if ((yv12 || yuy2) && XvGrabPort(display, port, CurrentTime) == Success) {
                state.xvPort = port;
                state.xvYV12 = yv12;
                state.xvYUY2 = yuy2;
            }
        }
    }
    XvFreeAdaptorInfo(adaptors);
}

} // namespace

std::unique_ptr<DisplaySystem> CreateX11DisplaySystem(x11::Connection &connection,
                                                      WindowService &windows)
{
    auto state = std::make_shared<X11State>(connection, windows);
    if (connection.Valid())
        Discover(*state);
    return std::make_unique<X11DisplaySystem>(std::move(state));
}

} // namespace qelvano::platform::ddraw
