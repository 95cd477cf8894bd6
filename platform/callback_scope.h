// Which port's decode callback the calling thread is running, if any. The workers mark
// the host callback's span with a CallbackScope, so that the exports can tell a call
// made from inside a port's own callback (which must not wait for that callback's
// thread) from any other. In the library's root namespace: the exports, the engine and
// the sound player all mark it or ask it, and it belongs to none of them.
#pragma once

#include <cstdint>

namespace qelvano {

namespace detail {
// Initial-exec: made with the thread, never allocated on first use (which could only
// abort when memory runs out).
[[gnu::tls_model("initial-exec")]] inline thread_local int32_t callbackPort = -1;
}

// The port whose decode callback runs on this thread; -1 outside any callback.
inline int32_t CallbackPort() { return detail::callbackPort; }

class CallbackScope final {
public:
    explicit CallbackScope(int32_t port) : previous_(detail::callbackPort) { detail::callbackPort = port; }
    ~CallbackScope() { detail::callbackPort = previous_; }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

private:
    int32_t previous_;
};

} // namespace qelvano
