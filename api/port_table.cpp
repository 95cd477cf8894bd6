#include "api/port_table.h"

#include <new>
#include <utility>

namespace qelvano::api {

// The calls holding a slot's player. A call counts itself in, then reads the player; a
// close takes the player away, then waits for the count to reach 0. Both sides use
// sequentially consistent operations, so that either the call sees no player or the
// close sees the call.
struct FoundPort::Users {
    std::atomic<uint32_t> count{0};
    std::atomic<bool> closing{false};
    std::mutex *lock = nullptr;
    std::condition_variable *left = nullptr;

    void Enter() { count.fetch_add(1, std::memory_order_seq_cst); }
    void Leave()
    {
        if (count.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            closing.load(std::memory_order_seq_cst)) {
            std::lock_guard guard(*lock); // the close is waiting, or about to
            left->notify_all();
        }
    }
};

// One slot to a cache line: calls on different ports share nothing.
struct alignas(64) PortTable::Slot {
    FoundPort::Users users;
    std::atomic<player::Player *> player{nullptr}; // null when empty or closing
    std::atomic<uint32_t> kind{uint32_t(PortKind::File)};
    std::unique_ptr<player::Player> owned; // under the lock: the player, until its close
};

FoundPort::FoundPort(const FoundPort &other)
    : users_(other.users_), player_(other.player_), kind_(other.kind_)
{
    if (users_)
        users_->Enter();
}

FoundPort &FoundPort::operator=(const FoundPort &other)
{
    if (this != &other) {
        if (other.users_)
            other.users_->Enter();
        Leave();
        users_ = other.users_;
        player_ = other.player_;
        kind_ = other.kind_;
    }
    return *this;
}

FoundPort::FoundPort(FoundPort &&other) noexcept
    : users_(std::exchange(other.users_, nullptr)),
      player_(std::exchange(other.player_, nullptr)), kind_(other.kind_)
{
}

FoundPort &FoundPort::operator=(FoundPort &&other) noexcept
{
    if (this != &other) {
        Leave();
        users_ = std::exchange(other.users_, nullptr);
        player_ = std::exchange(other.player_, nullptr);
        kind_ = other.kind_;
    }
    return *this;
}

void FoundPort::Leave() noexcept
{
    if (users_)
        std::exchange(users_, nullptr)->Leave();
    player_ = nullptr;
}

player::FilePlayer *FoundPort::File() const
{
    return kind_ == PortKind::File ? static_cast<player::FilePlayer *>(player_) : nullptr;
}

player::StreamPlayer *FoundPort::Stream() const
{
    return kind_ == PortKind::Stream ? static_cast<player::StreamPlayer *>(player_) : nullptr;
}

PortTable::PortTable() : slots_(std::make_unique<Slot[]>(kPortCount))
{
    for (int32_t port = 0; port < kPortCount; ++port) {
        slots_[size_t(port)].users.lock = &lock_;
        slots_[size_t(port)].users.left = &left_;
    }
}

PortTable::~PortTable() { ReleaseAll(); }

FoundPort PortTable::ClaimPort(int32_t port, PortKind kind, bool &noMemory)
{
    if (!InRange(port))
        return {};
    std::lock_guard guard(lock_);
    Slot &slot = slots_[size_t(port)];
    if (slot.owned || slot.users.closing.load())
        return {};
    try {
        if (kind == PortKind::File)
            slot.owned = std::make_unique<player::FilePlayer>(port);
        else
            slot.owned = std::make_unique<player::StreamPlayer>(port);
    } catch (const std::bad_alloc &) {
        noMemory = true;
        return {}; // the slot stays empty
    }
    slot.users.Enter();
    slot.kind.store(uint32_t(kind), std::memory_order_relaxed);
    return FoundPort(&slot.users, slot.owned.get(), kind);
}

void PortTable::EndClaim(int32_t port, bool opened)
{
    if (opened) {
        std::lock_guard guard(lock_);
        Slot &slot = slots_[size_t(port)];
        slot.player.store(slot.owned.get(), std::memory_order_seq_cst);
        return;
    }
    TakeOut(port, false, true);
}

bool PortTable::ReleasePort(int32_t port, bool wait)
{
    return InRange(port) && TakeOut(port, true, wait);
}

bool PortTable::TakeOut(int32_t port, bool published, bool wait)
{
    std::unique_ptr<player::Player> taken;
    Slot *slot;
    {
        std::lock_guard guard(lock_);
        slot = &slots_[size_t(port)];
        if (!slot->owned || slot->users.closing.load() ||
            published != (slot->player.load() != nullptr))
            return false;
        slot->users.closing.store(true, std::memory_order_seq_cst);
        slot->player.store(nullptr, std::memory_order_seq_cst);
        taken = std::move(slot->owned);
    }
    if (!wait) {
        auto held = std::make_shared<std::unique_ptr<player::Player>>(std::move(taken));
        bool posted = false;
        try {
            posted = deferred_.Post([this, slot, held] { Finish(*slot, std::move(*held)); });
        } catch (...) {
        }
        if (posted)
            return true;
        taken = std::move(*held); // no thread to be had: finished here after all
    }
    Finish(*slot, std::move(taken));
    return true;
}

// Waits for the calls still holding the player, destroys it outside the lock and lets
// the port be opened again.
void PortTable::Finish(Slot &slot, std::unique_ptr<player::Player> taken)
{
    {
        std::unique_lock held(lock_);
        left_.wait(held, [&] { return slot.users.count.load(std::memory_order_seq_cst) == 0; });
    }
    taken.reset();
    std::lock_guard guard(lock_);
    slot.users.closing.store(false, std::memory_order_seq_cst);
}

FoundPort PortTable::FindPort(int32_t port)
{
    if (!InRange(port))
        return {};
    Slot &slot = slots_[size_t(port)];
    slot.users.Enter();
    player::Player *p = slot.player.load(std::memory_order_seq_cst);
    if (!p) {
        slot.users.Leave();
        return {};
    }
    return FoundPort(&slot.users, p, PortKind(slot.kind.load(std::memory_order_relaxed)));
}

void PortTable::ReleaseAll()
{
    for (int32_t port = 0; port < kPortCount; ++port)
        ReleasePort(port);
    deferred_.Drain();
}

PortTable &Ports()
{
    static PortTable table;
    return table;
}

} // namespace qelvano::api
