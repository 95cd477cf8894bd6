// What tests (and headless tools) use to pick the platform's backends without the
// environment. Not part of the library's public interface.
#pragma once

#include "platform/backend.h"
#include "platform/virtual/window.h"
#include "platform/window.h"

namespace qelvano::platform::testing {

// Makes `service` the process's window service (what Windows() returns) for the guard's
// lifetime, then restores the one before. Guards nest. Install and remove them only while
// no other thread uses Windows().
class WindowServiceOverride final {
public:
    explicit WindowServiceOverride(WindowService &service);
    ~WindowServiceOverride();
    WindowServiceOverride(const WindowServiceOverride &) = delete;
    WindowServiceOverride &operator=(const WindowServiceOverride &) = delete;

private:
    WindowService *previous_;
};

// A fresh virtual window service, installed as the process's for the guard's lifetime.
class ScopedVirtualWindows final {
public:
    ScopedVirtualWindows() : override_(service_) {}

    VirtualWindowService &operator*() { return service_; }
    VirtualWindowService *operator->() { return &service_; }

private:
    VirtualWindowService service_;
    WindowServiceOverride override_;
};

// Makes RequestedAudioBackend() answer `choice` for the guard's lifetime. Guards nest.
class AudioBackendOverride final {
public:
    explicit AudioBackendOverride(AudioChoice choice);
    ~AudioBackendOverride();
    AudioBackendOverride(const AudioBackendOverride &) = delete;
    AudioBackendOverride &operator=(const AudioBackendOverride &) = delete;

private:
    std::optional<AudioChoice> previous_;
};

} // namespace qelvano::platform::testing
