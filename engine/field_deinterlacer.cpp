/*
 * Weaves pairs of fields into whole planar 4:2:0 frames: Prepare must succeed before Field does
 * anything, and the handle, geometry and buffer are made and dropped together.
 */
#include "engine/field_deinterlacer.h"

#include <new>

namespace qelvano::engine {

bool FieldDeinterlacer::Prepare(int32_t width, int32_t height, int32_t fieldYStride,
                                int32_t fieldUVStride)
{
    const hiDEINTERLACE_PARA_S para{width, height / 2, fieldYStride, fieldUVStride, width,
                                    width / 2};
    if (handle_ && para.width == para_.width && para.fieldHeight == para_.fieldHeight &&
        para.srcYStride == para_.srcYStride && para.srcUVStride == para_.srcUVStride)
        return true;
    // Released before the size check, so a refused geometry also drops the old frame; pointers
    // taken from Y(), U() or V() earlier dangle after this.
    Release();
    if (width <= 0 || height <= 0)
        return false;
    buffer_.reset(new (std::nothrow) uint8_t[size_t(width) * size_t(height) * 3 / 2]);
    if (!buffer_)
        return false;
    if (HI_InitDeinterlace(&handle_, para) != 0) {
        handle_ = nullptr;
        buffer_.reset();
        return false;
    }
    // Stored only on success, since Width() and Height() derive the plane offsets from it.
    para_ = para;
    return true;
}

bool FieldDeinterlacer::Field(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t kind)
{
    if (!handle_)
        return false;
    // For 720 x 576 the planes start at 0, 414720 and 518400 of 622080 bytes.
    const hiDEINTERLACE_FRAME_S frame{buffer_.get(), buffer_.get() + size_t(Width()) * Height(),
                                      buffer_.get() + size_t(Width()) * Height() * 5 / 4};
    // The deinterlacer only reads the fields.
    return HI_Deinterlace(handle_, frame, const_cast<uint8_t *>(y), const_cast<uint8_t *>(u),
                          const_cast<uint8_t *>(v), hiPIC_TYPE_E(kind)) == 0;
}

void FieldDeinterlacer::Release()
{
    if (handle_)
        HI_ReleaseDeinterlace(handle_);
    handle_ = nullptr;
    para_ = {};
    buffer_.reset();
}

} // namespace qelvano::engine
