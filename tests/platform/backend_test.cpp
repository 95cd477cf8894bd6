/*
 * Checks how the process settles on its video and audio backends: from a text value, from scoped
 * overrides and from the environment. The parsers are tested as plain functions; the other tests
 * read process-wide state through Windows(), ddraw::Displays(), ActiveVideo() and
 * RequestedAudioBackend(). The override tests change that state only through objects that go out
 * of scope inside the test, and compare it with a reading taken beforehand, so they hold whichever
 * backend the process started with.
 */
#include "platform/backend.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ddraw.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "platform/window.h"

namespace qelvano::platform {
namespace {

TEST(BackendChoice, ParsesVideoValues)
{
    EXPECT_EQ(ParseVideoBackend(""), VideoBackend::automatic);
    EXPECT_EQ(ParseVideoBackend("x11"), VideoBackend::x11);
    EXPECT_EQ(ParseVideoBackend("virtual"), VideoBackend::virtual_);
    // Matching is exact: a capital letter, a trailing space or a bare colon gives nullopt, which
    // stays distinct from the automatic that an empty value gives.
    for (const char *bad : {"X11", "virtual:", "x11 ", "directdraw"})
        EXPECT_EQ(ParseVideoBackend(bad), std::nullopt) << bad;
}

TEST(BackendChoice, ParsesAudioValues)
{
    struct Case {
        const char *value;
        std::optional<AudioChoice> expected;
    };
    // Only the first colon separates backend and path, so "/tmp/a b:c.wav" keeps its own colon and
    // space. Once the colon is there a path must follow it, and alsa accepts none.
    const Case cases[] = {
        {"", AudioChoice{AudioBackend::automatic, ""}},
        {"alsa", AudioChoice{AudioBackend::alsa, ""}},
        {"none", AudioChoice{AudioBackend::none, ""}},
        {"virtual", AudioChoice{AudioBackend::virtual_, ""}},
        {"virtual:out.wav", AudioChoice{AudioBackend::virtual_, "out.wav"}},
        {"virtual:/tmp/a b:c.wav", AudioChoice{AudioBackend::virtual_, "/tmp/a b:c.wav"}},
        {"virtual:", std::nullopt},
        {"alsa:out.wav", std::nullopt},
        {"pulse", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseAudioBackend(c.value), c.expected) << c.value;
}

TEST(BackendChoice, AudioOverrideNestsAndRestores)
{
    // Read first rather than assumed to be automatic, since the environment may already have made
    // a choice.
    const AudioChoice before = RequestedAudioBackend();
    {
        testing::AudioBackendOverride outer({AudioBackend::virtual_, "a.wav"});
        EXPECT_EQ(RequestedAudioBackend(), (AudioChoice{AudioBackend::virtual_, "a.wav"}));
        {
            testing::AudioBackendOverride inner({AudioBackend::none, ""});
            EXPECT_EQ(RequestedAudioBackend().backend, AudioBackend::none);
        }
        // The end of the inner override must bring back the outer choice with its path, not the
        // process's own choice.
        EXPECT_EQ(RequestedAudioBackend().wavPath, "a.wav");
    }
    EXPECT_EQ(RequestedAudioBackend(), before);
}

TEST(BackendChoice, WindowOverrideReplacesTheProcessService)
{
    WindowService &before = Windows();
    {
        testing::ScopedVirtualWindows windows;
        EXPECT_EQ(&Windows(), &*windows);
        EXPECT_EQ(ActiveVideoBackend(), VideoBackend::virtual_);
        const WindowHandle w = windows->CreateWindow({0, 0, 10, 10});
        EXPECT_TRUE(Windows().IsWindow(w));
    }
    // Addresses are compared, so the very same service object has to be back, not merely one of
    // the same kind.
    EXPECT_EQ(&Windows(), &before);
    EXPECT_NE(ActiveVideoBackend(), VideoBackend::automatic);
}

// The video entry is one: a window service put in place brings its backend's display
// device, which sees the overriding service's monitors; a display system put in place
// beside it replaces only the display device.
TEST(BackendChoice, VideoOverridesReplaceTheTableEntryTogether)
{
    const VideoServices before = ActiveVideo();
    EXPECT_NE(before.backend, VideoBackend::automatic);
    EXPECT_EQ(before.windows, &Windows());
    EXPECT_EQ(before.displays, &ddraw::Displays());
    // Asks Displays() afresh on each call, so the count belongs to whichever display system is in
    // place at that moment.
    auto secondaries = [] {
        int devices = 0;
        ddraw::Displays().Enumerate(
            [&](const ddraw::DeviceInfo &info) {
                // Adds 0 or 1, which leaves a device without a GUID out of the count.
                devices += info.hasGuid;
                return true;
            },
            ddraw::kEnumAttachedSecondaryDevices);
        return devices;
    };
    {
        testing::ScopedVirtualWindows windows;
        windows->AddMonitor({{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, false, "VIRTUAL-1"});
        const VideoServices active = ActiveVideo();
        EXPECT_EQ(active.backend, VideoBackend::virtual_);
        EXPECT_EQ(active.windows, &*windows);
        EXPECT_EQ(secondaries(), 2); // the two monitors of the service put in place
        {
            // The order of these three matters: destruction runs backwards, so the override ends
            // before the display system it installed, and that before its window service.
            VirtualWindowService others;
            ddraw::VirtualDisplaySystem displays(others);
            ddraw::testing::DisplaySystemOverride displayOverride(displays);
            EXPECT_EQ(&ddraw::Displays(), &displays);
            EXPECT_EQ(&Windows(), &*windows);
            // No monitor was added to this second service, so 1 instead of 2 shows that the
            // devices come from it and not from Windows().
            EXPECT_EQ(secondaries(), 1);
        }
        EXPECT_EQ(secondaries(), 2);
    }
    const VideoServices after = ActiveVideo();
    EXPECT_EQ(after.backend, before.backend);
    EXPECT_EQ(after.windows, before.windows);
    EXPECT_EQ(after.displays, before.displays);
}

} // namespace
} // namespace qelvano::platform

namespace qelvano::platform {
namespace {

// Run only by the platform.environment_* tests, with the environment they set (see
// CMakeLists.txt): the choice is made once per process, from the environment.
TEST(EnvironmentChoice, DISABLED_FollowsTheEnvironment)
{
    const char *expected = std::getenv("QELVANO_TEST_EXPECT_VIDEO");
    // Stops here when the variable is unset, because building a string_view from a null pointer
    // below would be undefined.
    ASSERT_NE(expected, nullptr);
    const VideoBackend backend = ActiveVideoBackend();
    if (std::string_view(expected) == "virtual") {
        EXPECT_EQ(backend, VideoBackend::virtual_);
        EXPECT_FALSE(Windows().Monitors().empty());
        return;
    }
    // x11 asked for without a server: the service is there and every call fails.
    ASSERT_EQ(backend, VideoBackend::x11);
    WindowService &windows = Windows();
    Rect rect;
    MonitorInfo info;
    EXPECT_FALSE(windows.PostMessage(0x200001, 1, 2, 3));
    EXPECT_FALSE(windows.IsWindow(0x200001));
    EXPECT_FALSE(windows.GetClientRect(0x200001, rect));
    // Calls without a success flag show the failure as an empty list or a zero size.
    EXPECT_TRUE(windows.Monitors().empty());
    EXPECT_FALSE(windows.GetMonitorInfo(1, info));
    EXPECT_EQ(windows.ScreenSize().x, 0);
    EXPECT_FALSE(windows.ScreenDrawable());
}

} // namespace
} // namespace qelvano::platform
