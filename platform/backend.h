// The choice of backends: one video and one audio backend per process, read from the
// environment at first use.
//
//   QELVANO_VIDEO=x11|virtual        default: x11 when $DISPLAY opens, otherwise virtual
//   QELVANO_AUDIO=alsa|virtual|none  default: alsa when the default device opens, else none
//   QELVANO_AUDIO=virtual:FILE.wav   virtual, and what it plays is also written to FILE.wav
//
// An unknown value counts as unset (the default applies); the library writes no log, so
// tools that want to tell the user use the Parse functions themselves.
// Tests pick backends through platform/testing.h instead of the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelvano::platform {

enum class VideoBackend {
    automatic, // x11 when $DISPLAY opens, otherwise virtual (decided by Windows())
    x11,
    virtual_,
};

enum class AudioBackend {
    automatic, // alsa when the default device opens, otherwise none (decided by the sound device)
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
AudioChoice RequestedAudioBackend();

} // namespace qelvano::platform
