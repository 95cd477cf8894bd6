#include "tools/play/recording_probe.h"

#include <fstream>
#include <vector>

#include "format/find_frame.h"
#include "format/frame_header.h"

namespace qelvano::play {

namespace {
// The library's first-timestamp search looks this far from the start of the file.
constexpr size_t kSearchWindow = 204800;
} // namespace

std::optional<RecordingProbe> ProbeRecording(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(kSearchWindow);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() < format::kStreamHeaderV1Size)
        return std::nullopt;
    RecordingProbe probe;
    probe.header = format::ParseStreamHeader(bytes);
    if (!probe.header.MagicMatches())
        return std::nullopt;
    // From offset 0, the header included, as the file player searches.
    const ptrdiff_t at = format::FindFrame(bytes, false);
    if (at >= 0) {
        if (auto h = format::ParseFrameHeader(std::span(bytes).subspan(size_t(at))))
            probe.firstTimestamp = h->timestamp;
    }
    return probe;
}

} // namespace qelvano::play
