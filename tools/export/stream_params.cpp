#include "tools/export/stream_params.h"

#include "tools/elementary/elementary.h"
#include "tools/elementary/start_codes.h"

namespace qelvano::exporter {
namespace {

// MPEG-4: every byte before the first group-of-VOP or VOP start code, when a video object
// layer is among them.
std::vector<uint8_t> Mpeg4Headers(std::span<const uint8_t> payload)
{
    bool vol = false;
    for (size_t p = elementary::NextStartCode(payload, 0); p + 3 < payload.size();
         p = elementary::NextStartCode(payload, p + 3)) {
        const uint8_t code = payload[p + 3];
        if (code >= 0x20 && code <= 0x2F)
            vol = true;
        if (code == 0xB3 || code == 0xB6)
            return vol ? std::vector<uint8_t>(payload.begin(), payload.begin() + ptrdiff_t(p))
                       : std::vector<uint8_t>();
    }
    return {};
}

// H.264: the sequence and picture parameter sets, each behind a four-byte start code.
std::vector<uint8_t> H264ParameterSets(std::span<const uint8_t> payload)
{
    std::vector<uint8_t> out;
    bool sps = false, pps = false;
    size_t p = elementary::NextStartCode(payload, 0);
    while (p < payload.size()) {
        const size_t begin = p + 3;
        size_t end = elementary::NextStartCode(payload, begin);
        const size_t next = end;
        // Trailing zeros belong to the next start code (a four-byte one).
        while (end > begin && payload[end - 1] == 0)
            --end;
        if (begin < end) {
            const int type = payload[begin] & 0x1F;
            if (type == 7 || type == 8) {
                static constexpr uint8_t kStart[] = {0, 0, 0, 1};
                out.insert(out.end(), kStart, kStart + 4);
                out.insert(out.end(), payload.begin() + ptrdiff_t(begin),
                           payload.begin() + ptrdiff_t(end));
                (type == 7 ? sps : pps) = true;
            }
        }
        p = next;
    }
    return sps && pps ? out : std::vector<uint8_t>();
}

} // namespace

std::optional<VideoCodec> VideoCodecOf(uint32_t code)
{
    if (code == format::kVideoDivx)
        return VideoCodec::Mpeg4;
    if (code == format::kVideoH264)
        return VideoCodec::H264;
    return std::nullopt;
}

std::string VideoCodecName(uint32_t code)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char(code >> (8 * i));
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

VideoParams ReadVideoParams(VideoCodec codec, std::span<const uint8_t> keyPayload,
                            const format::StreamHeader &header)
{
    VideoParams v;
    v.codec = codec;
    elementary::PictureSize size;
    if (codec == VideoCodec::Mpeg4) {
        v.extradata = Mpeg4Headers(keyPayload);
        if (!v.extradata.empty())
            size = elementary::SplitMpeg4Video(keyPayload).size;
    } else {
        v.extradata = H264ParameterSets(keyPayload);
        if (!v.extradata.empty())
            size = elementary::SplitH264Video(keyPayload).size;
    }
    v.width = size.width ? size.width : header.width;
    v.height = size.height ? size.height : header.height;
    return v;
}

SoundParams SoundOf(const format::StreamHeader &header, std::string *why)
{
    SoundParams s;
    if (!header.hasAudio)
        return s;
    switch (header.audioCodec) {
    case format::kAudioMpeg:
        // Rate, channels and layer come from the first frame's own header.
        s.kind = SoundKind::Mpeg;
        s.sampleRate = int(header.sampleRate);
        s.channels = header.channels ? header.channels : 1;
        break;
    case format::kAudioG722:
        // The decoder gives 16000 mono samples per second whatever the header says.
        s.kind = SoundKind::G722;
        s.sampleRate = 16000;
        s.channels = 1;
        break;
    case format::kAudioVoice:
        // Voice frames carry no rate; the recorder's header says it (8000 when it does not).
        s.kind = SoundKind::Voice;
        s.sampleRate = header.sampleRate ? int(header.sampleRate) : 8000;
        s.channels = 1;
        break;
    default:
        if (why)
            *why = "unknown audio codec code " + std::to_string(header.audioCodec);
        break;
    }
    return s;
}

} // namespace qelvano::exporter
