// A process-wide object that is built at first use and never destroyed, so that it stays
// usable while the library's other static objects are destroyed at exit or unload (the
// port table closes players then, and their threads still reach the platform services).
#pragma once

#include <new>
#include <utility>

namespace qelvano::platform {

template <typename T>
class NoDestructor final {
public:
    template <typename... Args>
    explicit NoDestructor(Args &&...args)
    {
        ::new (static_cast<void *>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor &) = delete;
    NoDestructor &operator=(const NoDestructor &) = delete;
    ~NoDestructor() = default; // deliberately leaves the object alive

    T &operator*() { return *Get(); }
    T *operator->() { return Get(); }
    T *Get() { return std::launder(reinterpret_cast<T *>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace qelvano::platform
