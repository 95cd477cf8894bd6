// qelvano-play's window: one top-level X11 window with a child window per channel, laid
// out as a grid that fits the screen, each picture letterboxed in its cell (or
// stretched); the on-screen display drawn over them with Xft; fullscreen with or
// without a window manager; and the events of its loop (keys, clicks on the seek bar,
// exposed tiles, end-of-file messages).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qelvano/qelvano.h"
#include "tools/play/layout.h"
#include "tools/play/osd.h"

namespace qelvano::play {

enum class Key {
    Nothing, Quit, Pause, Step, Slower, Faster, Normal, Back5, Forward5, Back60, Forward60,
    Snapshot, Mute, VolumeDown, VolumeUp, Fullscreen, Osd, Aspect,
    StepBack, ExactBack1, ExactForward1, Backward, ScanSlower, ScanFaster,
};

struct ViewEvent {
    enum class Kind {
        Idle,
        Key,       // key
        EndOfFile, // port
        Closed,    // the window manager's close
        Exposed,   // tile: part of its picture must be drawn again
        Seek,      // fraction: a click on the seek bar, 0 to 1
        Pointer,   // the pointer moved over the window
    } kind = Kind::Idle;
    Key key = Key::Nothing;
    int32_t port = -1;
    int tile = -1;
    double fraction = 0;
};

struct TileContent {
    Size picture;      // the picture's own size
    std::string label; // shown in the tile's corner
};

class X11View {
public:
    // Connects to $DISPLAY; nullptr (with the reason in `error`) when no server answers
    // or no font can be opened for the OSD.
    static std::unique_ptr<X11View> Open(std::string &error);
    ~X11View();
    X11View(const X11View &) = delete;
    X11View &operator=(const X11View &) = delete;

    // Makes and shows the window titled `title` with one tile per entry of `tiles`, at
    // the pictures' own size when the grid fits the screen, scaled down to fit otherwise.
    // Returns the tiles' window handles, in their order.
    std::vector<QELVANO_HWND> Show(const std::vector<TileContent> &tiles, const std::string &title);
    // The message number the end-of-file events come with.
    static constexpr uint32_t kEndMessage = 0x8001;
    // Waits at most timeoutMs for the next event.
    ViewEvent Next(int timeoutMs);
    // Fullscreen through the window manager where one offers it; otherwise the window
    // itself covers the screen (borderless, as without a manager windows are).
    void ToggleFullscreen();
    // Pictures fill their cells whatever their shape (true), or keep it (false).
    void SetStretch(bool stretch);
    bool Stretched() const;
    // Draws the OSD; what did not change is not drawn again.
    void SetOsd(const OsdFrame &frame);

    struct Impl;

private:
    explicit X11View(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace qelvano::play
