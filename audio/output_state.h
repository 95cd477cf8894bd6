// Whether a player's sound can be heard, as its audio player reports it.
#pragma once

namespace qelvano::audio {

enum class OutputState {
    none, // no sound output could be made: no device, or none that takes the format
    open, // the sound plays (unless muted)
    lost, // the device failed while in use (unplugged, gone)
};

} // namespace qelvano::audio
