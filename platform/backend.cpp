#include "platform/backend.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/no_destructor.h"
#include "platform/testing.h"

namespace qelvano::platform {

std::optional<VideoBackend> ParseVideoBackend(std::string_view value)
{
    if (value.empty())
        return VideoBackend::automatic;
    if (value == "x11")
        return VideoBackend::x11;
    if (value == "virtual")
        return VideoBackend::virtual_;
    return std::nullopt;
}

std::optional<AudioChoice> ParseAudioBackend(std::string_view value)
{
    constexpr std::string_view virtualFile = "virtual:";
    if (value.empty())
        return AudioChoice{};
    if (value == "alsa")
        return AudioChoice{AudioBackend::alsa, {}};
    if (value == "none")
        return AudioChoice{AudioBackend::none, {}};
    if (value == "virtual")
        return AudioChoice{AudioBackend::virtual_, {}};
    if (value.starts_with(virtualFile) && value.size() > virtualFile.size())
        return AudioChoice{AudioBackend::virtual_, std::string(value.substr(virtualFile.size()))};
    return std::nullopt;
}

namespace {

std::string_view Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

} // namespace

VideoBackend RequestedVideoBackend()
{
    static const VideoBackend requested =
        ParseVideoBackend(Environment("QELVANO_VIDEO")).value_or(VideoBackend::automatic);
    return requested;
}

namespace {

struct AudioOverrideState {
    std::mutex lock;
    std::optional<AudioChoice> choice;
};

AudioOverrideState &AudioOverride()
{
    static NoDestructor<AudioOverrideState> state;
    return *state;
}

} // namespace

AudioChoice RequestedAudioBackend()
{
    static const AudioChoice requested =
        ParseAudioBackend(Environment("QELVANO_AUDIO")).value_or(AudioChoice{});
    AudioOverrideState &state = AudioOverride();
    std::lock_guard guard(state.lock);
    return state.choice.value_or(requested);
}

namespace testing {

AudioBackendOverride::AudioBackendOverride(AudioChoice choice)
{
    AudioOverrideState &state = AudioOverride();
    std::lock_guard guard(state.lock);
    previous_ = std::exchange(state.choice, std::move(choice));
}

AudioBackendOverride::~AudioBackendOverride()
{
    AudioOverrideState &state = AudioOverride();
    std::lock_guard guard(state.lock);
    state.choice = std::move(previous_);
}

} // namespace testing

} // namespace qelvano::platform
