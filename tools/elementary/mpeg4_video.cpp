// MPEG-4 Part 2 (ISO/IEC 14496-2) elementary streams cut into pictures.
#include "tools/elementary/elementary.h"
#include "tools/elementary/start_codes.h"

namespace qelvano::elementary {
namespace {

constexpr uint8_t kVopCode = 0xB6;
constexpr uint8_t kSequenceEndCode = 0xB1;

bool IsVolCode(uint8_t code) { return code >= 0x20 && code <= 0x2F; }

// The picture size of a video_object_layer header (the bytes after its start code),
// read up to video_object_layer_height. Rectangular layers only.
bool ParseVolSize(std::span<const uint8_t> vol, PictureSize &size)
{
    BitReader r(vol);
    r.Skip(1); // random_accessible_vol
    r.Skip(8); // video_object_type_indication
    int verid = 1;
    if (r.Bit()) { // is_object_layer_identifier
        verid = int(r.Bits(4));
        r.Skip(3); // video_object_layer_priority
    }
    if (r.Bits(4) == 15) // aspect_ratio_info: extended PAR
        r.Skip(16);
    if (r.Bit()) { // vol_control_parameters
        r.Skip(2 + 1); // chroma_format, low_delay
        if (r.Bit())   // vbv_parameters
            r.Skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    const uint32_t shape = r.Bits(2);
    if (shape == 3 && verid != 1)
        r.Skip(4); // video_object_layer_shape_extension
    r.Skip(1);     // marker
    const uint32_t resolution = r.Bits(16);
    r.Skip(1); // marker
    if (r.Bit()) { // fixed_vop_rate: fixed_vop_time_increment in as many bits as
                   // resolution - 1 needs, at least one
        int bits = 1;
        while (bits < 16 && (1u << bits) < resolution)
            ++bits;
        r.Skip(bits);
    }
    if (shape != 0)
        return false;
    r.Skip(1);
    const uint32_t width = r.Bits(13);
    r.Skip(1);
    const uint32_t height = r.Bits(13);
    if (r.overrun() || width == 0 || height == 0)
        return false;
    size.width = uint16_t(width);
    size.height = uint16_t(height);
    return true;
}

} // namespace

VideoStream SplitMpeg4Video(std::span<const uint8_t> bytes)
{
    VideoStream out;
    const size_t n = bytes.size();
    size_t pictureStart = 0; // where the headers of the picture being gathered begin
    bool haveVop = false;    // the picture being gathered has its VOP
    bool key = false;
    bool haveSize = false;

    for (size_t p = NextStartCode(bytes, 0); p + 3 < n; p = NextStartCode(bytes, p + 3)) {
        const uint8_t code = bytes[p + 3];
        if (code == kSequenceEndCode)
            continue; // stays with the picture before it
        if (haveVop) {
            // A header or the next VOP ends the picture gathered so far.
            out.pictures.push_back({pictureStart, p - pictureStart, key});
            haveVop = false;
            pictureStart = p;
        }
        if (code == kVopCode) {
            if (p + 4 >= n)
                break;
            haveVop = true;
            key = (bytes[p + 4] >> 6) == 0; // vop_coding_type I
        } else if (IsVolCode(code) && !haveSize) {
            // The header ends where the next start code begins.
            const size_t end = NextStartCode(bytes, p + 3);
            haveSize = ParseVolSize(bytes.subspan(p + 4, end - (p + 4)), out.size);
        }
    }
    if (haveVop)
        out.pictures.push_back({pictureStart, n - pictureStart, key});
    else if (!out.pictures.empty()) // headers after the last VOP stay with it
        out.pictures.back().size = n - out.pictures.back().offset;
    if (out.pictures.empty())
        out.error = "no VOP start code (00 00 01 B6) found: not an MPEG-4 Part 2 stream";
    return out;
}

} // namespace qelvano::elementary
