/*
 * HI_ deinterlacer: a motion-adaptive field-to-frame filter for planar YUV 4:2:0.
 *
 * QELVANO_CXX_ONLY: the four functions have C++ linkage, so their symbol names encode
 * their parameter types; this header is for C++ callers only.
 *
 * Fields are given one at a time in display order, top field then bottom field. The
 * frame is built after every bottom field: even lines from the top field; each odd line
 * woven from the bottom field where the picture has stood still for more than seven
 * evaluations (from the eighth still bottom field in a row on), otherwise interpolated
 * from the neighbouring top-field lines along the best of three directions. Chroma comes
 * from the top field, line-doubled.
 *
 * Results: 0 success, -1 out of memory, -2 parameters out of range, -3 a required
 * pointer is null, -4 picture type neither PIC_TOP_FIELD nor PIC_BOTTOM_FIELD. A failed
 * call changes nothing. A handle must not be used by two threads at once.
 */
#ifndef QELVANO_HI_DEINTERLACE_H
#define QELVANO_HI_DEINTERLACE_H

#include "export.h"

/* Geometry of one handle, passed by value to HI_InitDeinterlace. */
struct hiDEINTERLACE_PARA_S {
    int width;       /* luma pixels per line, at least 128 */
    int fieldHeight; /* luma lines of one field, at least 4; the frame has twice as many */
    int srcYStride;  /* bytes per luma line of the fields, at least width */
    int srcUVStride; /* bytes per chroma line of the fields, at least width / 2 */
    int dstYStride;  /* bytes per luma line of the frame, at least width */
    int dstUVStride; /* bytes per chroma line of the frame, at least width / 2 */
};

/* The frame to write: luma 2 * fieldHeight lines of width bytes, chroma fieldHeight
 * lines of width / 2 bytes. */
struct hiDEINTERLACE_FRAME_S {
    unsigned char *dstY;
    unsigned char *dstU;
    unsigned char *dstV;
};

/* Which field a call carries. Other values are refused with -4. */
enum hiPIC_TYPE_E : int {
    PIC_TOP_FIELD = 1,    /* first field: the frame's even lines */
    PIC_BOTTOM_FIELD = 2  /* second field: the frame's odd lines; completes the frame */
};

/* Makes a handle for one geometry into *handle. On failure *handle is null (unless
 * handle itself is null: -3). */
QELVANO_VISIBLE int HI_InitDeinterlace(void **handle, hiDEINTERLACE_PARA_S para);

/* Frees a handle made by HI_InitDeinterlace. Null: -3. */
QELVANO_VISIBLE int HI_ReleaseDeinterlace(void *handle);

/* Takes one field: luma fieldHeight lines at srcYStride, chroma fieldHeight / 2 lines
 * at srcUVStride (only width and width / 2 bytes of each line are read). A
 * PIC_TOP_FIELD call writes nothing to the frame; a PIC_BOTTOM_FIELD call writes all of
 * it (width, resp. width / 2, bytes per line; the bytes beyond are left alone). */
QELVANO_VISIBLE int HI_Deinterlace(void *handle, hiDEINTERLACE_FRAME_S frame,
                                   unsigned char *srcY, unsigned char *srcU,
                                   unsigned char *srcV, hiPIC_TYPE_E type);

/* Copies the version text "1.1.0.0" with its terminating zero (8 bytes) into the buffer
 * that *version designates. Null (either pointer): -3. */
QELVANO_VISIBLE int HI_GetVersion(char **version);

#endif
