// FieldDeinterlacer: the HI_ deinterlacer and the frames it writes, made for one geometry
// (frame size and the fields' strides) and rebuilt when the geometry changes, so that it
// is never used with a larger picture than it was made for.
//
// It writes its frames into two buffers in turn, so that the frame built last stays
// unchanged while the next one is built: it can be shown and captured meanwhile.
#pragma once

#include <cstdint>
#include <memory>

#include "qelvano/hi_deinterlace.h"

namespace qelvano::engine {

class FieldDeinterlacer final {
public:
    FieldDeinterlacer() = default;
    ~FieldDeinterlacer() { Release(); }
    FieldDeinterlacer(const FieldDeinterlacer &) = delete;
    FieldDeinterlacer &operator=(const FieldDeinterlacer &) = delete;

    // Makes the two frame buffers (each width x height x 3 / 2 bytes: Y, then U at
    // width x height, V at width x height x 5 / 4) and the deinterlacer for a frame of
    // width x height built from fields with the given strides, unless they exist for
    // exactly that. False when the deinterlacer refuses the geometry or memory runs out
    // (nothing is held then).
    bool Prepare(int32_t width, int32_t height, int32_t fieldYStride, int32_t fieldUVStride);
    // Takes one field (kind 1 top, 2 bottom); a bottom field completes a frame, which
    // becomes the one Y, U and V give. False when the deinterlacer refuses the call.
    bool Field(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t kind);
    void Release();
    bool Exists() const { return handle_ != nullptr; }
    int32_t Width() const { return para_.width; }
    int32_t Height() const { return para_.fieldHeight * 2; }
    // The frame completed last (undefined content before the first).
    const uint8_t *Y() const { return Plane(done_, 0); }
    const uint8_t *U() const { return Plane(done_, 1); }
    const uint8_t *V() const { return Plane(done_, 2); }

private:
    uint8_t *Plane(int buffer, int plane) const;

    void *handle_ = nullptr;
    hiDEINTERLACE_PARA_S para_{};
    std::unique_ptr<uint8_t[]> buffers_; // the two frames, one after the other
    int done_ = 0;                       // the buffer holding the frame completed last
};

} // namespace qelvano::engine
