// MPEG-4 Part 2 (ISO/IEC 14496-2) elementary streams cut into pictures.
#include "tools/elementary/elementary.h"

#include <initializer_list>

#include "tools/elementary/start_codes.h"

namespace qelvano::elementary {
namespace {

constexpr uint8_t kVopCode = 0xB6;
constexpr uint8_t kSequenceEndCode = 0xB1;

bool IsVolCode(uint8_t code) { return code >= 0x20 && code <= 0x2F; }

// The picture size of a video_object_layer header (the bytes after its start code),
// read up to video_object_layer_height. Rectangular layers only.
bool ParseVolSize(std::span<const uint8_t> vol, PictureSize &size, int &timeBits)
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
    // vop_time_increment takes as many bits as resolution - 1 needs, at least one.
    timeBits = 1;
    while (timeBits < 16 && (1u << timeBits) < resolution)
        ++timeBits;
    if (r.Bit()) // fixed_vop_rate
        r.Skip(timeBits);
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
            haveSize = ParseVolSize(bytes.subspan(p + 4, end - (p + 4)), out.size,
                                    out.timeIncrementBits);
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

namespace {

enum class Vop { kNone, kReference, kBidirectional };

// The first VOP of a picture: where its header begins, and its kind.
struct VopAt {
    size_t offset = 0;
    Vop kind = Vop::kNone;
};
VopAt FindVop(std::span<const uint8_t> picture)
{
    for (size_t p = NextStartCode(picture, 0); p + 4 < picture.size();
         p = NextStartCode(picture, p + 3))
        if (picture[p + 3] == kVopCode)
            return {p, (picture[p + 4] >> 6) == 2 ? Vop::kBidirectional : Vop::kReference};
    return {};
}

// A not-coded VOP at the time of the VOP whose header starts at vop: same coding type
// and time increment, no modulo time base (the seconds were counted by that VOP).
std::vector<uint8_t> NotCodedVop(std::span<const uint8_t> vop, int timeBits)
{
    BitReader r(vop.subspan(4));
    const uint32_t type = r.Bits(2);
    while (r.Bit()) { // modulo_time_base
    }
    r.Skip(1); // marker
    const uint32_t increment = r.Bits(timeBits);
    BitWriter w;
    w.Put(0x000001u << 8 | kVopCode, 32);
    w.Put(type, 2);
    w.Put(0, 1); // modulo_time_base
    w.Put(1, 1); // marker
    w.Put(increment, timeBits);
    w.Put(1, 1); // marker
    w.Put(0, 1); // vop_coded
    return w.Take();
}

constexpr char kPackedUserData[] = "DivX503b1393p";

} // namespace

PackedVideo PackMpeg4BFrames(std::span<const uint8_t> bytes, const VideoStream &stream)
{
    PackedVideo out;
    out.stream.size = stream.size;
    out.stream.timeIncrementBits = stream.timeIncrementBits;
    if (stream.timeIncrementBits == 0) {
        out.stream.error = "no video object layer header: the VOP times cannot be read";
        return out;
    }
    const auto picture = [&](size_t i) {
        return bytes.subspan(stream.pictures[i].offset, stream.pictures[i].size);
    };
    const auto add = [&](std::initializer_list<std::span<const uint8_t>> parts, bool key) {
        const size_t offset = out.bytes.size();
        for (std::span<const uint8_t> part : parts)
            out.bytes.insert(out.bytes.end(), part.begin(), part.end());
        out.stream.pictures.push_back({offset, out.bytes.size() - offset, key});
    };
    std::vector<uint8_t> marker = {0x00, 0x00, 0x01, 0xB2};
    marker.insert(marker.end(), kPackedUserData, kPackedUserData + sizeof kPackedUserData - 1);
    const size_t n = stream.pictures.size();
    for (size_t i = 0; i < n;) {
        const std::span<const uint8_t> own = picture(i);
        const VopAt vop = FindVop(own);
        // The marking user data goes before the first picture's VOP.
        const size_t split = i == 0 ? vop.offset : 0;
        const std::span<const uint8_t> userData =
            i == 0 ? std::span<const uint8_t>(marker) : std::span<const uint8_t>();
        const bool key = stream.pictures[i].key;
        if (vop.kind != Vop::kReference || i + 1 >= n ||
            FindVop(picture(i + 1)).kind != Vop::kBidirectional) {
            add({own.first(split), userData, own.subspan(split)}, key);
            ++i;
            continue;
        }
        add({own.first(split), userData, own.subspan(split), picture(i + 1)}, key);
        size_t j = i + 2;
        for (; j < n && FindVop(picture(j)).kind == Vop::kBidirectional; ++j)
            add({picture(j)}, false);
        const std::vector<uint8_t> notCoded =
            NotCodedVop(own.subspan(vop.offset), stream.timeIncrementBits);
        add({notCoded}, false);
        i = j;
    }
    return out;
}

} // namespace qelvano::elementary
