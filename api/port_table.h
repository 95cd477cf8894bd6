// PortTable: the 500 ports and the player each one holds.
//
// Every export holds the port's player for the length of its call through a FoundPort,
// which counts itself among the slot's users; finding a player takes no lock. A close
// takes the player out of its slot under the lock; from then on the port is refused as
// empty, and cannot be opened again, until the player is destroyed. The close then waits
// until the last call holding the player has left and destroys it outside the lock, so
// that calls on other ports, and calls the player's own threads make, go on meanwhile.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "api/deferred_work.h"
#include "player/file_player.h"
#include "player/stream_player.h"

namespace qelvano::api {

inline constexpr int32_t kPortCount = 500;

enum class PortKind : uint32_t { File = 1, Stream = 2 };

class PortTable;

// What FindPort gives: the port's player, when the port was found, which lives at least
// as long as this FoundPort or any copy of it.
class FoundPort {
public:
    FoundPort() = default;
    ~FoundPort() { Leave(); }
    FoundPort(const FoundPort &other);
    FoundPort &operator=(const FoundPort &other);
    FoundPort(FoundPort &&other) noexcept;
    FoundPort &operator=(FoundPort &&other) noexcept;

    explicit operator bool() const { return player_ != nullptr; }
    player::Player &operator*() const { return *player_; }
    player::Player *operator->() const { return player_; }
    // The player as its kind; null when the port holds the other kind (or none).
    player::FilePlayer *File() const;
    player::StreamPlayer *Stream() const;

private:
    friend class PortTable;
    struct Users;
    FoundPort(Users *users, player::Player *p, PortKind kind)
        : users_(users), player_(p), kind_(kind)
    {
    }
    void Leave() noexcept;

    Users *users_ = nullptr; // the slot's count this FoundPort is part of
    player::Player *player_ = nullptr;
    PortKind kind_ = PortKind::File;
};

class PortTable final {
public:
    PortTable();
    ~PortTable();
    PortTable(const PortTable &) = delete;
    PortTable &operator=(const PortTable &) = delete;

    // Makes a player of the kind on a free port and runs open(FoundPort &) on it outside
    // the lock. The player is found by other calls only once open has returned 0; any
    // other result destroys it, empties the port and is returned. 8 when the port is out
    // of range or in use (or still closing); 1 when memory for the player runs out.
    template <class Open>
    int32_t OpenPort(int32_t port, PortKind kind, Open &&open)
    {
        bool noMemory = false;
        FoundPort claimed = ClaimPort(port, kind, noMemory);
        if (!claimed)
            return noMemory ? QELVANO_ERR_OPEN : QELVANO_ERR_PORT;
        int32_t code;
        try {
            code = open(claimed);
        } catch (...) {
            claimed = {};
            EndClaim(port, false);
            throw;
        }
        claimed = {};
        EndClaim(port, code == QELVANO_OK);
        return code;
    }
    // Takes the port's player out of its slot, waits until no call holds it and destroys
    // it; with wait false that is done on a thread of the deferred work, and this returns
    // at once. False when the port is out of range, empty, still being opened or already
    // closing. The caller must hold no FoundPort of the port.
    bool ReleasePort(int32_t port, bool wait = true);
    // The port's player, when the port is in range and holds one that is not closing.
    FoundPort FindPort(int32_t port);
    // Closes every port, in port order, and waits for the deferred work.
    void ReleaseAll();

    DeferredWork &Deferred() { return deferred_; }

private:
    struct Slot;
    // Reserves the port with a new player that no other call finds yet; none when the
    // port is taken, or (noMemory set) when the player cannot be made.
    FoundPort ClaimPort(int32_t port, PortKind kind, bool &noMemory);
    // Makes the claimed player found (opened) or destroys it.
    void EndClaim(int32_t port, bool opened);
    bool TakeOut(int32_t port, bool published, bool wait);
    static bool InRange(int32_t port) { return port >= 0 && port < kPortCount; }
    void Finish(Slot &slot, std::unique_ptr<player::Player> taken);

    DeferredWork deferred_; // declared first: destroyed last
    std::mutex lock_;       // guards changes of the slots; calls finding a player skip it
    std::condition_variable left_;
    std::unique_ptr<Slot[]> slots_; // kPortCount of them, made with the table
};

// The library's one table, made at first use and destroyed when the library unloads.
PortTable &Ports();

} // namespace qelvano::api
