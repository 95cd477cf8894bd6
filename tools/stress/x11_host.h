// The soak's X11 host: its own windows on the X server the library draws on, and a
// count of every X resource the server holds for the process's other connections (the
// library's), read through the X-Resource extension.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qelvano::stress {

class X11Host final {
public:
    // Opens $DISPLAY and maps `windows` small windows. Null when it cannot.
    static std::unique_ptr<X11Host> Open(int windows);
    ~X11Host();

    const std::vector<uintptr_t> &Windows() const { return windows_; }
    // Resources of every client but this host's own connection, by type name; empty
    // when the server has no X-Resource extension.
    std::map<std::string, uint32_t> OtherClientsResources();
    static std::string Text(const std::map<std::string, uint32_t> &counts);

private:
    X11Host() = default;
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::vector<uintptr_t> windows_;
};

} // namespace qelvano::stress
