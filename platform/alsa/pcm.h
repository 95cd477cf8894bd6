// Pcm: the one owner of an ALSA playback handle (snd_pcm_t), opened non-blocking and
// configured for interleaved signed 16-bit little-endian samples. Move-only; closed when
// the owner goes away. Results are ALSA's: 0 or a frame count, else a negative errno.
// Not thread-safe: the caller serialises every call on one handle.
#pragma once

#include <alsa/asoundlib.h>

#include <string>
#include <utility>
#include <vector>

namespace qelvano::platform::alsa {

class Pcm final {
public:
    Pcm() = default;
    Pcm(Pcm &&other) noexcept : pcm_(std::exchange(other.pcm_, nullptr)) {}
    Pcm &operator=(Pcm &&other) noexcept;
    Pcm(const Pcm &) = delete;
    Pcm &operator=(const Pcm &) = delete;
    ~Pcm() { reset(); }

    // Opens the playback device `name` (an ALSA PCM name such as "default").
    static int Open(const std::string &name, Pcm &out);

    bool isValid() const { return pcm_ != nullptr; }
    void reset();

    // Sets up the format (resampled by ALSA where the device needs it) and a device
    // buffer of about `latencyUs`, then starts the device as soon as a period is queued.
    // Gives the period and buffer sizes in frames.
    int Configure(unsigned channels, unsigned rate, unsigned latencyUs, snd_pcm_uframes_t &period,
                  snd_pcm_uframes_t &buffer);
    // Queues up to `frames` frames without waiting; the number queued, 0 when full.
    snd_pcm_sframes_t Write(const int16_t *samples, snd_pcm_uframes_t frames);
    // Frames that can be queued now.
    snd_pcm_sframes_t Avail();
    // Frames queued and not yet played (0 while not running).
    snd_pcm_sframes_t Queued();
    // Back to a usable state after an underrun or a suspend (errors other than those stay).
    int Recover(int error);
    // Stops at once, dropping what is queued, and makes the device ready to start again.
    int DropAndPrepare();
    // The descriptors to wait on for room, and whether `fds` (filled from them) show room.
    int PollDescriptors(std::vector<struct pollfd> &fds);
    bool Writable(std::vector<struct pollfd> &fds);

private:
    snd_pcm_t *pcm_ = nullptr;
};

} // namespace qelvano::platform::alsa
