/*
 * Wraps the ALSA playback calls for one handle and passes their negative error codes on to the
 * caller. Open comes first, then Configure; after that Write fills the queue while Avail and
 * Queued measure it. After an error or a stop, Recover or DropAndPrepare makes the handle ready
 * for writing again.
 */
#include "platform/alsa/pcm.h"

#include <cerrno>
#include <mutex>

namespace qelvano::platform::alsa {

namespace {

// The library writes no log: ALSA's messages to stderr are silenced at first use.
void SilentErrors(const char *, int, const char *, int, const char *, ...) {}

// The error handler belongs to the whole process, so it is set once however many handles are
// opened.
void QuietAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&SilentErrors); });
}

} // namespace

Pcm &Pcm::operator=(Pcm &&other) noexcept
{
    // Without this check, assigning a Pcm to itself would close the handle it is meant to keep.
    if (this != &other) {
        reset();
        pcm_ = std::exchange(other.pcm_, nullptr);
    }
    return *this;
}

int Pcm::Open(const std::string &name, Pcm &out)
{
    QuietAlsa();
    snd_pcm_t *pcm = nullptr;
    const int r = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (r < 0)
        return r;
    // The old handle is closed only once the new one is open, so a failure leaves out as it was.
    out.reset();
    out.pcm_ = pcm;
    return 0;
}

void Pcm::reset()
{
    // The member is cleared before the close, so a second reset does nothing.
    if (pcm_)
        snd_pcm_close(std::exchange(pcm_, nullptr));
}

int Pcm::Configure(unsigned channels, unsigned rate, unsigned latencyUs, snd_pcm_uframes_t &period,
                   snd_pcm_uframes_t &buffer)
{
    int r = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                               channels, rate, 1, latencyUs);
    if (r < 0)
        return r;
    // ALSA gives the buffer size first and the period second, the reverse of this method's
    // parameters.
    if ((r = snd_pcm_get_params(pcm_, &buffer, &period)) < 0)
        return r;
    snd_pcm_sw_params_t *sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // Starts from the current settings so that only these two change. The avail minimum makes poll
    // report room once a whole period is free.
    if ((r = snd_pcm_sw_params_current(pcm_, sw)) < 0 ||
        (r = snd_pcm_sw_params_set_start_threshold(pcm_, sw, period)) < 0 ||
        (r = snd_pcm_sw_params_set_avail_min(pcm_, sw, period)) < 0)
        return r;
    return snd_pcm_sw_params(pcm_, sw);
}

snd_pcm_sframes_t Pcm::Write(const int16_t *samples, snd_pcm_uframes_t frames)
{
    const snd_pcm_sframes_t r = snd_pcm_writei(pcm_, samples, frames);
    // A full queue is no error on a non-blocking handle, so it becomes a count of 0.
    return r == -EAGAIN ? 0 : r;
}

snd_pcm_sframes_t Pcm::Avail() { return snd_pcm_avail_update(pcm_); }

snd_pcm_sframes_t Pcm::Queued()
{
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING)
        return 0;
    snd_pcm_sframes_t delay = 0;
    const int r = snd_pcm_delay(pcm_, &delay);
    // The delay can be negative after an underrun, which counts as nothing queued.
    return r < 0 ? r : delay > 0 ? delay : 0;
}

int Pcm::Recover(int error) { return snd_pcm_recover(pcm_, error, 1); }

int Pcm::DropAndPrepare()
{
    const int r = snd_pcm_drop(pcm_);
    // A dropped stream takes no frames until it is prepared.
    return r < 0 ? r : snd_pcm_prepare(pcm_);
}

int Pcm::PollDescriptors(std::vector<struct pollfd> &fds)
{
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    if (count < 0)
        return count;
    // Resizes fds to ALSA's count, so a caller's own descriptors must be added afterwards.
    fds.resize(size_t(count));
    return snd_pcm_poll_descriptors(pcm_, fds.data(), unsigned(count));
}

bool Pcm::Writable(std::vector<struct pollfd> &fds)
{
    unsigned short revents = 0;
    if (snd_pcm_poll_descriptors_revents(pcm_, fds.data(), unsigned(fds.size()), &revents) < 0)
        return true; // let the next write find out
    // An error counts as room, so that the next write meets it and reports it.
    return (revents & (POLLOUT | POLLERR)) != 0;
}

} // namespace qelvano::platform::alsa
