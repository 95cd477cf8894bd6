// H.264 Annex B byte streams (ISO/IEC 14496-10) cut into access units.
#include <vector>

#include "tools/elementary/elementary.h"
#include "tools/elementary/start_codes.h"

namespace qelvano::elementary {
namespace {

enum NalType : uint8_t {
    kSlice = 1,
    kIdrSlice = 5,
    kSei = 6,
    kSps = 7,
    kPps = 8,
    kAud = 9,
};

// The NAL unit payload with its emulation prevention bytes (00 00 03) removed.
std::vector<uint8_t> Unescape(std::span<const uint8_t> nal)
{
    std::vector<uint8_t> out;
    out.reserve(nal.size());
    int zeros = 0;
    for (uint8_t b : nal) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

void SkipScalingList(BitReader &r, int count)
{
    int last = 8, next = 8;
    for (int j = 0; j < count; ++j) {
        if (next != 0)
            next = (last + r.Se() + 256) % 256;
        last = next == 0 ? last : next;
        if (r.overrun())
            return;
    }
}

// The cropped picture size from a sequence parameter set (the bytes after its NAL
// header byte, unescaped).
bool ParseSpsSize(std::span<const uint8_t> sps, PictureSize &size)
{
    BitReader r(sps);
    const uint32_t profile = r.Bits(8);
    r.Skip(16); // constraint flags, level_idc
    r.Ue();     // seq_parameter_set_id
    uint32_t chroma = 1;
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118:
    case 128: case 138: case 139: case 134: case 135:
        chroma = r.Ue();
        if (chroma == 3)
            r.Skip(1); // separate_colour_plane_flag
        r.Ue();        // bit_depth_luma_minus8
        r.Ue();        // bit_depth_chroma_minus8
        r.Skip(1);     // qpprime_y_zero_transform_bypass_flag
        if (r.Bit()) { // seq_scaling_matrix_present_flag
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (r.Bit())
                    SkipScalingList(r, i < 6 ? 16 : 64);
        }
        break;
    default:
        break;
    }
    r.Ue(); // log2_max_frame_num_minus4
    const uint32_t pocType = r.Ue();
    if (pocType == 0) {
        r.Ue();
    } else if (pocType == 1) {
        r.Skip(1);
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        for (uint32_t i = 0; i < cycle && i < 256 && !r.overrun(); ++i)
            r.Se();
    }
    r.Ue();    // max_num_ref_frames
    r.Skip(1); // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthMbs = r.Ue() + 1;
    const uint32_t heightUnits = r.Ue() + 1;
    const bool frameMbsOnly = r.Bit();
    if (!frameMbsOnly)
        r.Skip(1); // mb_adaptive_frame_field_flag
    r.Skip(1);     // direct_8x8_inference_flag
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.Bit()) {
        cropLeft = r.Ue();
        cropRight = r.Ue();
        cropTop = r.Ue();
        cropBottom = r.Ue();
    }
    if (r.overrun() || chroma > 3 || widthMbs > 4096 || heightUnits > 4096)
        return false;
    const uint32_t subWidth = (chroma == 1 || chroma == 2) ? 2 : 1;
    const uint32_t subHeight = chroma == 1 ? 2 : 1;
    const uint32_t cropX = chroma == 0 ? 1 : subWidth;
    const uint32_t cropY = (chroma == 0 ? 1 : subHeight) * (frameMbsOnly ? 1 : 2);
    const int64_t width = int64_t(widthMbs) * 16 - int64_t(cropX) * (cropLeft + cropRight);
    const int64_t height = int64_t(heightUnits) * 16 * (frameMbsOnly ? 1 : 2) -
                           int64_t(cropY) * (cropTop + cropBottom);
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return false;
    size.width = uint16_t(width);
    size.height = uint16_t(height);
    return true;
}

struct Nal {
    size_t start;   // where its unit boundary lies: its start code, with a zero_byte
    size_t payload; // its NAL header byte
    size_t end;     // the next NAL's start, or the end of the stream
};

std::vector<Nal> FindNals(std::span<const uint8_t> bytes)
{
    std::vector<Nal> nals;
    const size_t n = bytes.size();
    for (size_t p = NextStartCode(bytes, 0); p < n; p = NextStartCode(bytes, p + 3)) {
        // A zero byte before the prefix is the zero_byte of a 4-byte start code. Bytes
        // before the first start code go with the first NAL.
        const size_t start = nals.empty() ? 0 : (bytes[p - 1] == 0 ? p - 1 : p);
        if (!nals.empty())
            nals.back().end = start;
        nals.push_back({start, p + 3, n});
    }
    return nals;
}

} // namespace

VideoStream SplitH264Video(std::span<const uint8_t> bytes)
{
    VideoStream out;
    const std::vector<Nal> nals = FindNals(bytes);
    bool hasAud = false;
    for (const Nal &nal : nals)
        if (nal.payload < nal.end && (bytes[nal.payload] & 0x1F) == kAud)
            hasAud = true;

    // The unit being gathered starts at unitStart; bytes before the first start code
    // go with the first unit.
    size_t unitStart = 0;
    bool haveSlice = false;
    bool key = false;
    bool haveSize = false;
    auto finish = [&](size_t at) {
        if (haveSlice)
            out.pictures.push_back({unitStart, at - unitStart, key});
        haveSlice = false;
        key = false;
        unitStart = at;
    };

    for (const Nal &nal : nals) {
        if (nal.payload >= nal.end)
            continue; // an empty NAL unit stays with the unit around it
        const uint8_t type = bytes[nal.payload] & 0x1F;
        const bool vcl = type == kSlice || type == kIdrSlice;
        if (haveSlice) {
            const bool pictureStart =
                vcl && nal.payload + 1 < nal.end && (bytes[nal.payload + 1] & 0x80);
            const bool prefix = type == kSei || type == kSps || type == kPps ||
                                (type >= 14 && type <= 18);
            if (hasAud ? type == kAud : (pictureStart || prefix))
                finish(nal.start);
        }
        if (vcl) {
            haveSlice = true;
            key = key || type == kIdrSlice;
        }
        if (type == kSps && !haveSize)
            haveSize = ParseSpsSize(Unescape(bytes.subspan(nal.payload + 1, nal.end - nal.payload - 1)),
                                    out.size);
    }
    // Parameter sets or SEI after the last picture stay with it.
    const bool trailing = !haveSlice;
    finish(bytes.size());
    if (trailing && !out.pictures.empty())
        out.pictures.back().size = bytes.size() - out.pictures.back().offset;
    if (out.pictures.empty())
        out.error = "no slice NAL unit found: not an H.264 Annex B stream";
    return out;
}

} // namespace qelvano::elementary
