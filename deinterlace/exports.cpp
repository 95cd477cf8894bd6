// The four exported HI_ deinterlacer functions: argument checks, then the handle.
#include <cstring>
#include <memory>

#include "deinterlace/deinterlacer.h"
#include "qelvano/hi_deinterlace.h"

using qelvano::deinterlace::Deinterlacer;
namespace di = qelvano::deinterlace;

namespace {

constexpr char kVersion[] = "1.1.0.0";

} // namespace

// The handle is nulled before Create runs, so a refused geometry or a failed allocation leaves the
// caller with null and an error code. On success ownership passes out through release(), and
// HI_ReleaseDeinterlace has to take it back.
int HI_InitDeinterlace(void **handle, hiDEINTERLACE_PARA_S para)
{
    if (!handle)
        return di::kErrNullPointer;
    *handle = nullptr;
    std::unique_ptr<Deinterlacer> d;
    const int rc = Deinterlacer::Create(para, d);
    if (rc == di::kOk)
        *handle = d.release();
    return rc;
}

int HI_ReleaseDeinterlace(void *handle)
{
    if (!handle)
        return di::kErrNullPointer;
    // Rewrapping the raw pointer runs the destructor, which frees the ring, counters and chroma;
    // the caller's handle is dangling afterwards.
    std::unique_ptr<Deinterlacer>(static_cast<Deinterlacer *>(handle)).reset();
    return di::kOk;
}

int HI_Deinterlace(void *handle, hiDEINTERLACE_FRAME_S frame, unsigned char *srcY,
                   unsigned char *srcU, unsigned char *srcV, hiPIC_TYPE_E type)
{
    if (!handle || !frame.dstY || !frame.dstU || !frame.dstV || !srcY || !srcU || !srcV)
        return di::kErrNullPointer;
    if (type != PIC_TOP_FIELD && type != PIC_BOTTOM_FIELD)
        return di::kErrPictureType;
    static_cast<Deinterlacer *>(handle)->Process(frame, srcY, srcU, srcV, type);
    return di::kOk;
}

int HI_GetVersion(char **version)
{
    if (!version || !*version)
        return di::kErrNullPointer;
    // The caller supplies the buffer: sizeof counts the terminator, so 7 characters plus NUL write
    // 8 bytes.
    std::memcpy(*version, kVersion, sizeof kVersion);
    return di::kOk;
}
