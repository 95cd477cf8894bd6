// qelvano-play's window: one top-level X11 window with a child window per channel, laid
// out as a grid, and the key and end-of-file events of its event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qelvano/qelvano.h"

namespace qelvano::play {

enum class Key {
    Nothing, Quit, Pause, Step, Slower, Faster, Normal, Back5, Forward5, Back60, Forward60,
    Snapshot, Mute, VolumeDown, VolumeUp, Fullscreen,
};

struct ViewEvent {
    enum class Kind { Idle, Key, EndOfFile, Closed } kind = Kind::Idle;
    Key key = Key::Nothing;
    int32_t port = -1; // with EndOfFile
};

class X11View {
public:
    // Connects to $DISPLAY; nullptr (with the reason in `error`) when no server answers.
    static std::unique_ptr<X11View> Open(std::string &error);
    ~X11View();
    X11View(const X11View &) = delete;
    X11View &operator=(const X11View &) = delete;

    // Makes the top-level window with `tiles` child windows of about width x height
    // each, titled `title`, and shows it. Returns the child windows' handles.
    std::vector<QELVANO_HWND> Show(int tiles, int width, int height, const std::string &title);
    // The message number the end-of-file events come with.
    static constexpr uint32_t kEndMessage = 0x8001;
    // Waits at most timeoutMs for the next event.
    ViewEvent Next(int timeoutMs);
    void ToggleFullscreen();

    struct Impl;

private:
    explicit X11View(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace qelvano::play
