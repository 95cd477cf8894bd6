#include "api/port_table.h"

#include <new>

namespace qelvano::api {

PortTable::~PortTable() { ReleaseAll(); }

player::Player *PortTable::ClaimPort(int32_t port, PortKind kind)
{
    if (!InRange(port))
        return nullptr;
    std::lock_guard guard(lock_);
    if (slots_[size_t(port)])
        return nullptr;
    try {
        auto slot = std::make_unique<Slot>();
        slot->kind = kind;
        player::Player *made;
        if (uint32_t(kind) & 1) {
            slot->file = std::make_unique<player::FilePlayer>(port);
            made = slot->file.get();
        } else {
            slot->stream = std::make_unique<player::StreamPlayer>(port);
            made = slot->stream.get();
        }
        slots_[size_t(port)] = std::move(slot);
        return made;
    } catch (const std::bad_alloc &) {
        return nullptr; // the slot stays empty
    }
}

bool PortTable::ReleasePort(int32_t port)
{
    if (!InRange(port))
        return false;
    std::lock_guard guard(lock_);
    std::unique_ptr<Slot> &slot = slots_[size_t(port)];
    if (slot) {
        slot->file.reset();
        slot->stream.reset();
        slot.reset();
    }
    return true;
}

FoundPort PortTable::FindPort(int32_t port)
{
    FoundPort found;
    if (!InRange(port))
        return found;
    std::lock_guard guard(lock_);
    const Slot *slot = slots_[size_t(port)].get();
    if (!slot)
        return found;
    if (uint32_t(slot->kind) & 1)
        found.file = slot->file.get();
    else
        found.stream = slot->stream.get();
    return found;
}

void PortTable::ReleaseAll()
{
    std::lock_guard guard(lock_);
    for (std::unique_ptr<Slot> &slot : slots_) {
        if (slot) {
            slot->file.reset();
            slot->stream.reset();
            slot.reset();
        }
    }
}

PortTable &Ports()
{
    static PortTable table;
    return table;
}

} // namespace qelvano::api
