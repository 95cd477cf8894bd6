// ReviewLink: a file player's recording as its decode worker's review sees it (see
// engine/review_source.h): key frames found through the player's key frame map, frames
// read from a handle of the link's own, and seeks handed to the player.
//
// Made with each engine and used by its decode worker alone. The player outlives every
// call: it shuts the engine down, and so the worker, before it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/review_source.h"
#include "platform/read_handle.h"

namespace qelvano::player {

class FilePlayer;

class ReviewLink final : public engine::ReviewSource {
public:
    explicit ReviewLink(FilePlayer &player);

    uint32_t Origin() const override;
    std::optional<Key> KeyAtOrBefore(uint32_t elapsed) override;
    bool Begin(const Key &key) override;
    format::FrameNodePtr Next() override;
    bool Seek(engine::SeekTarget target, uint32_t keyLimit) override;

private:
    FilePlayer &player_;
    platform::ReadHandle file_;
    std::vector<uint8_t> buffer_; // one frame record
    int64_t previous_ = -1;       // the frame read last
    const std::atomic<bool> reading_{true};
};

} // namespace qelvano::player
