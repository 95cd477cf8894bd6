// The backend table: one video backend (the window service and the display device
// together) and one audio backend per process, resolved once, at first use, from the
// environment:
//
//   QELVANO_VIDEO=x11|virtual        default: x11 when $DISPLAY opens, otherwise virtual
//   QELVANO_AUDIO=alsa|virtual|none  default: alsa when the default device opens, else none
//   QELVANO_AUDIO=virtual:FILE.wav   virtual, and what it plays is also written to FILE.wav
//
// An unknown value counts as unset (the default applies); the library writes no log, so
// tools that want to tell the user use the Parse functions themselves.
// Tests pick backends through platform/testing.h instead of the environment; their
// overrides replace entries of the same table for a while.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelvano::platform {

class WindowService;
namespace ddraw {
class DisplaySystem;
}
namespace dsound {
class SoundSystem;
}

enum class VideoBackend {
    automatic, // x11 when $DISPLAY opens, otherwise virtual (decided by Windows())
    x11,
    virtual_,
};

enum class AudioBackend {
    automatic, // alsa when the default device opens, otherwise none (decided at first use)
    alsa,
    virtual_,
    none,
};

struct AudioChoice {
    AudioBackend backend = AudioBackend::automatic;
    std::string wavPath; // with virtual only: where to write what is played; empty: nowhere

    bool operator==(const AudioChoice &) const = default;
};

// One value of QELVANO_VIDEO or QELVANO_AUDIO; nullopt when the value is not one of the
// forms above. An empty value is automatic.
std::optional<VideoBackend> ParseVideoBackend(std::string_view value);
std::optional<AudioChoice> ParseAudioBackend(std::string_view value);

// What the environment asks for, read once per process (later changes of the variables
// are not seen). automatic where unset or unknown.
VideoBackend RequestedVideoBackend();
// The audio entry of the table, with a test's override in place.
AudioChoice RequestedAudioBackend();
// The sound system of that entry; automatic is resolved at its first use, to the first
// backend whose device opens (alsa, else none). Never destroyed.
dsound::SoundSystem &ActiveSounds();

// The video entry of the table as the process uses it now: the backend chosen once, or
// what a test's override put in its place. A window service put in place brings its own
// backend's display device unless a display system is put in place too. x11 asked for
// on a system whose display does not open keeps the x11 window service (every call
// fails) with the virtual display device.
struct VideoServices {
    VideoBackend backend = VideoBackend::virtual_; // x11 or virtual_, never automatic
    WindowService *windows = nullptr;
    ddraw::DisplaySystem *displays = nullptr;
};
VideoServices ActiveVideo();

} // namespace qelvano::platform
