// How an export calls a port's player: found, held for the call, guarded.
#pragma once

#include <cstdint>
#include <type_traits>

#include "api/guard.h"
#include "api/port_table.h"
#include "qelvano/qelvano.h"

namespace qelvano::api {

// Runs op(FoundPort) on the port's player, holding it for the call: op's result; 8 when
// the port holds none, onFailure when op throws.
template <class Op>
int32_t OnPort(int32_t port, int32_t onFailure, Op &&op)
{
    return Guarded(onFailure, [&]() -> int32_t {
        const FoundPort found = Ports().FindPort(port);
        if (!found)
            return QELVANO_ERR_PORT;
        return op(found);
    });
}

// The same with op(player::Player &), for what both kinds of player do.
template <class Op>
int32_t OnPlayer(int32_t port, int32_t onFailure, Op &&op)
{
    return OnPort(port, onFailure, [&](const FoundPort &found) -> int32_t { return op(*found); });
}

// Runs op(player::FilePlayer &) on the port's file player: op's result, or `absent` when
// the port holds none (nothing, or a stream player). Not guarded: the caller's guard
// gives the result of a throw.
template <class Op>
auto OnFilePlayer(int32_t port, std::invoke_result_t<Op, player::FilePlayer &> absent, Op &&op)
{
    const FoundPort found = Ports().FindPort(port);
    player::FilePlayer *file = found.File();
    return file ? op(*file) : absent;
}

} // namespace qelvano::api
