// The picture sizes that MPEG-4 Part 2 video object layer headers announce, read before
// the data reaches XviD: XviD allocates its pictures for whatever size a header says
// (up to 8191x8191, some 850 MB an instance), so oversized layers are refused first.
#pragma once

#include <cstdint>
#include <span>

namespace qelvano::engine {

struct LayerSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The largest width and the largest height among the rectangular video object layer
// headers (start codes 00 00 01 20 to 2F) anywhere in data, read field by field as XviD
// reads them; 0x0 when there is none. Bits past the end read as zero.
LayerSize LargestLayerSize(std::span<const uint8_t> data);

} // namespace qelvano::engine
