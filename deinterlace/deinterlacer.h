// One deinterlacer handle: the geometry, the four-field luma ring, the still counters
// and the previous field's chroma, all allocated once at creation.
#ifndef QELVANO_DEINTERLACE_DEINTERLACER_H
#define QELVANO_DEINTERLACE_DEINTERLACER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "deinterlace/deinterlace_dsp.h"
#include "qelvano/hi_deinterlace.h"

namespace qelvano::deinterlace {

// Result codes of the HI_ deinterlacer functions.
enum : int {
    kOk = 0,
    kErrMemory = -1,
    kErrParameter = -2,
    kErrNullPointer = -3,
    kErrPictureType = -4,
};

class Deinterlacer final {
public:
    // Makes one buffer of `size` bytes; throws std::bad_alloc when it cannot.
    using BufferAllocator = std::unique_ptr<uint8_t[]> (*)(size_t size);
    static std::unique_ptr<uint8_t[]> AllocateBuffer(size_t size);

    // kOk with a handle in `out`, kErrParameter for a geometry out of range, kErrMemory
    // when an allocation fails (whatever was allocated is released). Never throws.
    static int Create(const hiDEINTERLACE_PARA_S &para, std::unique_ptr<Deinterlacer> &out,
                      unsigned cpuFlags = DeinterlaceCpuFlags(),
                      BufferAllocator allocate = AllocateBuffer);

    // Takes one field (pointers checked by the caller, `type` 1 or 2); a bottom field
    // also builds the frame.
    void Process(const hiDEINTERLACE_FRAME_S &frame, const uint8_t *srcY, const uint8_t *srcU,
                 const uint8_t *srcV, int type);

    // Geometry and kernels only; Create makes the buffers.
    Deinterlacer(const hiDEINTERLACE_PARA_S &para, unsigned cpuFlags);
    Deinterlacer(const Deinterlacer &) = delete;
    Deinterlacer &operator=(const Deinterlacer &) = delete;

private:

    void BuildFrame(const hiDEINTERLACE_FRAME_S &frame);
    void BuildOddLine(uint8_t *dst, int k);

    // Ring positions: the field just given, and one, two and three fields back.
    enum { kCurrent, kOneBack, kTwoBack, kThreeBack, kRingSize };

    hiDEINTERLACE_PARA_S para_;
    DeinterlaceDsp dsp_{};
    int pairs_ = 0;                  // column pairs of an odd line's inner columns
    size_t lumaStride_ = 0;          // bytes per line of a ring field
    size_t chromaWidth_ = 0;         // width / 2
    size_t chromaRows_ = 0;          // fieldHeight / 2
    std::unique_ptr<uint8_t[]> ringMemory_;
    std::array<uint8_t *, kRingSize> ring_{};
    std::unique_ptr<uint8_t[]> counters_;  // fieldHeight rows of pairs_ counters
    std::unique_ptr<uint8_t[]> chromaU_;   // previous field's chroma, chromaWidth_ a line
    std::unique_ptr<uint8_t[]> chromaV_;
};

} // namespace qelvano::deinterlace

#endif
