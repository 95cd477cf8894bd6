/*
 * Turns separate picture fields into whole frames through the HI deinterlace library, writing into
 * two frame buffers used in turn. Prepare has to succeed before Field does anything; a bottom
 * field completes a frame, and its buffer is then kept while the next is built.
 */
#include "engine/field_deinterlacer.h"

#include <new>

namespace qelvano::engine {

namespace {

size_t FrameBytes(int32_t width, int32_t height) { return size_t(width) * size_t(height) * 3 / 2; }

} // namespace

// Unchanged geometry keeps the handle and both buffers. Any other call releases them before
// checking the size, so a failure leaves no handle and Field returns false.
bool FieldDeinterlacer::Prepare(int32_t width, int32_t height, int32_t fieldYStride,
                                int32_t fieldUVStride)
{
    const hiDEINTERLACE_PARA_S para{width, height / 2, fieldYStride, fieldUVStride, width,
                                    width / 2};
    if (handle_ && para.width == para_.width && para.fieldHeight == para_.fieldHeight &&
        para.srcYStride == para_.srcYStride && para.srcUVStride == para_.srcUVStride)
        return true;
    Release();
    if (width <= 0 || height <= 0)
        return false;
    buffers_.reset(new (std::nothrow) uint8_t[2 * FrameBytes(width, height)]);
    if (!buffers_)
        return false;
    if (HI_InitDeinterlace(&handle_, para) != 0) {
        handle_ = nullptr;
        buffers_.reset();
        return false;
    }
    para_ = para;
    done_ = 0;
    return true;
}

uint8_t *FieldDeinterlacer::Plane(int buffer, int plane) const
{
    const size_t pixels = size_t(Width()) * size_t(Height());
    // Luma, then two quarter-size chroma planes: at 352x288 they start at 0, 101376 and 126720,
    // and the frame ends at 152064.
    const size_t offset[3] = {0, pixels, pixels * 5 / 4};
    return buffers_.get() + size_t(buffer) * FrameBytes(Width(), Height()) + offset[plane];
}

bool FieldDeinterlacer::Field(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t kind)
{
    if (!handle_)
        return false;
    // A bottom field writes the frame into the buffer not holding the last one.
    const int building = 1 - done_;
    const hiDEINTERLACE_FRAME_S frame{Plane(building, 0), Plane(building, 1), Plane(building, 2)};
    // The deinterlacer only reads the fields.
    if (HI_Deinterlace(handle_, frame, const_cast<uint8_t *>(y), const_cast<uint8_t *>(u),
                       const_cast<uint8_t *>(v), hiPIC_TYPE_E(kind)) != 0)
        return false;
    // Other kinds leave done_ alone, so the next field goes on writing into the same buffer.
    if (kind == PIC_BOTTOM_FIELD)
        done_ = building;
    return true;
}

void FieldDeinterlacer::Release()
{
    if (handle_)
        HI_ReleaseDeinterlace(handle_);
    handle_ = nullptr;
    para_ = {};
    buffers_.reset();
    done_ = 0;
}

} // namespace qelvano::engine
