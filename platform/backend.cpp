// The backend table: the names of the backends, the services each video backend is made
// of, the sound system of each audio backend, the choice made once per process, and the
// overrides of tests.
#include "platform/backend.h"

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/alsa/dsound.h"
#include "platform/ddraw.h"
#include "platform/dsound.h"
#include "platform/no_destructor.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "platform/virtual/dsound.h"
#include "platform/virtual/window.h"
#include "platform/window.h"
#include "platform/x11/ddraw.h"
#include "platform/x11/window.h"

namespace qelvano::platform {

namespace {

WindowService &VirtualWindows()
{
    // Built at the first call and never destroyed, so references to it stay good through process
    // exit.
    static NoDestructor<VirtualWindowService> windows;
    return *windows;
}

// Follows whichever window service Windows() gives at each call.
ddraw::DisplaySystem *VirtualDisplays()
{
    static NoDestructor<ddraw::VirtualDisplaySystem> displays;
    return displays.Get();
}

bool Always()
{
    return true;
}

// Keeps a row out of the automatic choice; it can still be asked for by name.
bool Never()
{
    return false;
}

// One video backend. The services are reached through functions, so the table can be constant and
// a backend is touched only when its row is tried or used.
struct VideoRow {
    VideoBackend backend;
    std::string_view name; // its QELVANO_VIDEO value
    bool (*available)();   // whether the automatic choice may take it
    WindowService &(*windows)();
    ddraw::DisplaySystem *(*displays)(); // null: none here, the virtual one stands in
};

// The automatic choice takes the first available row.
constexpr VideoRow kVideoRows[] = {
    {VideoBackend::x11, "x11", x11::DisplayAvailable, x11::Windows,
     ddraw::SharedX11DisplaySystem},
    {VideoBackend::virtual_, "virtual", Always, VirtualWindows, VirtualDisplays},
};

bool AlsaOpens()
{
    // Tries the same device name that AlsaSounds plays on.
    return dsound::AlsaDeviceOpens(dsound::DefaultAlsaDevice());
}

// The path is ignored, as this row takes no file. The device name is fixed at the first call.
dsound::SoundSystem &AlsaSounds(const std::string &)
{
    static NoDestructor<std::unique_ptr<dsound::SoundSystem>> alsa(
        dsound::CreateAlsaSoundSystem(dsound::DefaultAlsaDevice()));
    return **alsa;
}

// One virtual system per WAV path asked for (most processes ask for one).
dsound::SoundSystem &VirtualSounds(const std::string &wavPath)
{
    struct Systems {
        std::mutex lock;
        std::map<std::string, std::unique_ptr<dsound::VirtualSoundSystem>> byPath;
    };
    static NoDestructor<Systems> systems;
    // Held over both lookup and creation, so two threads asking for the same path get one system.
    // The reference returned outlives the lock because entries are never removed.
    std::lock_guard guard(systems->lock);
    std::unique_ptr<dsound::VirtualSoundSystem> &system = systems->byPath[wavPath];
    if (!system) {
        dsound::VirtualSoundConfig config;
        config.wavPath = wavPath;
        system = std::make_unique<dsound::VirtualSoundSystem>(config);
    }
    return *system;
}

// No sound: every device creation fails, as on a machine without a sound card.
class NoSoundSystem final : public dsound::SoundSystem {
public:
    dsound::Result Create(std::shared_ptr<dsound::SoundDevice> &) override
    {
        return dsound::kNoDriver;
    }
};

dsound::SoundSystem &NoSounds(const std::string &)
{
    static NoDestructor<NoSoundSystem> none;
    return *none;
}

// One audio backend, built on the same plan as VideoRow.
struct AudioRow {
    AudioBackend backend;
    std::string_view name; // its QELVANO_AUDIO value
    bool takesFile;        // "NAME:FILE.wav" also names a WAV file
    bool (*available)();   // whether the automatic choice may take it
    dsound::SoundSystem &(*sounds)(const std::string &wavPath);
};

// The automatic choice takes the first available row.
constexpr AudioRow kAudioRows[] = {
    {AudioBackend::alsa, "alsa", false, AlsaOpens, AlsaSounds},
    {AudioBackend::virtual_, "virtual", true, Never, VirtualSounds},
    {AudioBackend::none, "none", false, Always, NoSounds},
};

const AudioRow &RowOf(AudioBackend backend)
{
    for (const AudioRow &row : kAudioRows)
        if (row.backend == backend)
            return row;
    // Falls back to the last row, which has to remain the silent one; automatic, having no row,
    // ends up here.
    return kAudioRows[std::size(kAudioRows) - 1];
}

const VideoRow &RowOf(VideoBackend backend)
{
    for (const VideoRow &row : kVideoRows)
        if (row.backend == backend)
            return row;
    // The last row, virtual, stands in for a backend without a row.
    return kVideoRows[std::size(kVideoRows) - 1];
}

// Null arguments mean the row's own service. The row's display function is called only if no
// display system was given, and if it gives null too, the virtual one is used, so neither pointer
// in the result is null.
VideoServices ServicesOf(const VideoRow &row, WindowService *windows,
                         ddraw::DisplaySystem *displays)
{
    if (!displays)
        displays = row.displays();
    return {row.backend, windows ? windows : &row.windows(),
            displays ? displays : VirtualDisplays()};
}

// An unset variable gives an empty view, since a string_view can't be made from null. The view
// points into the environment, so it should be parsed at once, as the callers here do.
std::string_view Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

const VideoServices &Resolved()
{
    // The static makes the choice once, even when several threads arrive together.
    static const VideoServices resolved = [] {
        const VideoBackend requested = RequestedVideoBackend();
        // A backend asked for by name is taken without testing whether it is available.
        if (requested != VideoBackend::automatic)
            return ServicesOf(RowOf(requested), nullptr, nullptr);
        for (const VideoRow &row : kVideoRows)
            if (row.available())
                return ServicesOf(row, nullptr, nullptr);
        return ServicesOf(RowOf(VideoBackend::virtual_), nullptr, nullptr);
    }();
    return resolved;
}

// What tests have put in place of the table's entries (null, nullopt: nothing).
struct Overrides {
    // Single pointers can be swapped atomically; the audio choice holds a string and needs
    // audioLock.
    std::atomic<WindowService *> windows{nullptr};
    std::atomic<ddraw::DisplaySystem *> displays{nullptr};
    std::mutex audioLock;
    std::optional<AudioChoice> audio;
};

Overrides &Overridden()
{
    static NoDestructor<Overrides> overrides;
    return *overrides;
}

} // namespace

std::optional<VideoBackend> ParseVideoBackend(std::string_view value)
{
    if (value.empty())
        return VideoBackend::automatic;
    for (const VideoRow &row : kVideoRows)
        if (value == row.name)
            return row.backend;
    return std::nullopt;
}

// "virtual:out.wav" gives the virtual backend with the path "out.wav". "virtual:" with no file and
// "alsa:out.wav" both give nullopt.
std::optional<AudioChoice> ParseAudioBackend(std::string_view value)
{
    if (value.empty())
        return AudioChoice{};
    for (const AudioRow &row : kAudioRows) {
        if (value == row.name)
            return AudioChoice{row.backend, {}};
        // The size test comes first: it demands at least one character after the colon and keeps
        // the index within the value.
        if (row.takesFile && value.size() > row.name.size() + 1 &&
            value.starts_with(row.name) && value[row.name.size()] == ':')
            return AudioChoice{row.backend, std::string(value.substr(row.name.size() + 1))};
    }
    return std::nullopt;
}

VideoBackend RequestedVideoBackend()
{
    // An unknown value parses to nullopt and becomes automatic here.
    static const VideoBackend requested =
        ParseVideoBackend(Environment("QELVANO_VIDEO")).value_or(VideoBackend::automatic);
    return requested;
}

// Returns a copy made under the lock, since a test may replace the override while other threads
// read it.
AudioChoice RequestedAudioBackend()
{
    static const AudioChoice requested =
        ParseAudioBackend(Environment("QELVANO_AUDIO")).value_or(AudioChoice{});
    Overrides &overrides = Overridden();
    std::lock_guard guard(overrides.audioLock);
    return overrides.audio.value_or(requested);
}

// The request is looked up on each call, so a test's override takes effect at once; just the
// automatic choice is kept.
dsound::SoundSystem &ActiveSounds()
{
    const AudioChoice choice = RequestedAudioBackend();
    if (choice.backend != AudioBackend::automatic)
        return RowOf(choice.backend).sounds(choice.wavPath);
    // The first available row is remembered for the process, so a device that appears or fails
    // later does not change the choice. The reference points into the constant table.
    static const AudioRow &chosen = []() -> const AudioRow & {
        for (const AudioRow &row : kAudioRows)
            if (row.available())
                return row;
        return RowOf(AudioBackend::none);
    }();
    return chosen.sounds({});
}

// With no override this is the resolved choice. With a display system alone, the resolved windows
// stay. With a window service, the row is picked from that service and the environment's choice is
// not resolved at all.
VideoServices ActiveVideo()
{
    Overrides &overrides = Overridden();
    WindowService *windows = overrides.windows.load(std::memory_order_acquire);
    ddraw::DisplaySystem *displays = overrides.displays.load(std::memory_order_acquire);
    if (!windows && !displays)
        return Resolved();
    if (!windows)
        return {Resolved().backend, Resolved().windows, displays};
    // Any service other than the x11 one counts as virtual, so a test's own window service gets
    // the virtual display device by default.
    const VideoBackend backend =
        windows == &x11::Windows() ? VideoBackend::x11 : VideoBackend::virtual_;
    return ServicesOf(RowOf(backend), windows, displays);
}

WindowService &Windows()
{
    // The override is checked first, so a test that has put a window service in place does not set
    // off the automatic choice.
    if (WindowService *windows = Overridden().windows.load(std::memory_order_acquire))
        return *windows;
    return *Resolved().windows;
}

VideoBackend ActiveVideoBackend()
{
    return ActiveVideo().backend;
}

ddraw::DisplaySystem &ddraw::Displays()
{
    // Never null: it comes either from an override's reference or from ServicesOf.
    return *ActiveVideo().displays;
}

namespace testing {

// Remembers what was in place, so overrides can nest. They have to end in reverse order: if an
// outer one ended first, it would remove the inner one, and the inner one would later put the
// outer's service back.
WindowServiceOverride::WindowServiceOverride(WindowService &service)
    : previous_(Overridden().windows.exchange(&service, std::memory_order_acq_rel))
{
}

WindowServiceOverride::~WindowServiceOverride()
{
    Overridden().windows.store(previous_, std::memory_order_release);
}

AudioBackendOverride::AudioBackendOverride(AudioChoice choice)
{
    Overrides &overrides = Overridden();
    std::lock_guard guard(overrides.audioLock);
    // Swaps in the choice and keeps the old one in a single step under the lock.
    previous_ = std::exchange(overrides.audio, std::move(choice));
}

AudioBackendOverride::~AudioBackendOverride()
{
    Overrides &overrides = Overridden();
    std::lock_guard guard(overrides.audioLock);
    // If there was no earlier override this puts back nullopt, and the environment's choice
    // applies again.
    overrides.audio = std::move(previous_);
}

} // namespace testing

namespace ddraw::testing {

// Nests like WindowServiceOverride, with the same need to end in reverse order. The system is
// referred to, not owned, so it must outlive the override.
DisplaySystemOverride::DisplaySystemOverride(DisplaySystem &system)
    : previous_(Overridden().displays.exchange(&system, std::memory_order_acq_rel))
{
}

DisplaySystemOverride::~DisplaySystemOverride()
{
    Overridden().displays.store(previous_, std::memory_order_release);
}

} // namespace ddraw::testing

} // namespace qelvano::platform
