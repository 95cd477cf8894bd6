// PortTable: the 500 ports and the player each one holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "player/file_player.h"
#include "player/stream_player.h"

namespace qelvano::api {

inline constexpr int32_t kPortCount = 500;

enum class PortKind : uint32_t { File = 1, Stream = 2 };

// What FindPort gives: exactly one of the two is set when the port was found.
struct FoundPort {
    player::FilePlayer *file = nullptr;
    player::StreamPlayer *stream = nullptr;

    explicit operator bool() const { return file || stream; }
    player::Player *player() const
    {
        return file ? static_cast<player::Player *>(file) : stream;
    }
};

class PortTable final {
public:
    PortTable() = default;
    ~PortTable();
    PortTable(const PortTable &) = delete;
    PortTable &operator=(const PortTable &) = delete;

    // Makes a player of the kind on a free port; none when the port is out of range,
    // in use, or memory runs out.
    player::Player *ClaimPort(int32_t port, PortKind kind);
    // Destroys the port's player (under the lock, so other ports' calls wait) and
    // empties it. False only when the port is out of range.
    bool ReleasePort(int32_t port);
    FoundPort FindPort(int32_t port);
    // Destroys every player, in port order.
    void ReleaseAll();

private:
    struct Slot {
        PortKind kind;
        std::unique_ptr<player::FilePlayer> file;
        std::unique_ptr<player::StreamPlayer> stream;
    };

    static bool InRange(int32_t port) { return port >= 0 && port < kPortCount; }

    std::mutex lock_;
    std::array<std::unique_ptr<Slot>, kPortCount> slots_;
};

// The library's one table, made at first use and destroyed when the library unloads.
PortTable &Ports();

} // namespace qelvano::api
