#include "asf/asf_header.h"

#include <algorithm>

namespace qelvano::asf {

namespace {

// A UTF-16 field, little-endian, as long as the field.
void PutText(ByteWriter &w, std::span<const char16_t> field)
{
    for (char16_t u : field)
        w.U16(uint16_t(u));
}

void PutContentDescription(ByteWriter &w, const ContentTexts &t)
{
    w.Id(kContentDescriptionObject);
    w.U64(kContentDescriptionSize);
    w.U16(uint16_t(2 * t.title.size()));
    w.U16(uint16_t(2 * t.author.size()));
    w.U16(uint16_t(2 * t.notice.size()));
    w.U16(uint16_t(2 * t.description.size()));
    w.U16(0); // rating
    PutText(w, t.title);
    PutText(w, t.author);
    PutText(w, t.notice);
    PutText(w, t.description);
}

void PutFileProperties(ByteWriter &w, const StreamConfig &cfg, const FileTotals &totals)
{
    w.Id(kFilePropertiesObject);
    w.U64(kFilePropertiesSize);
    w.Id(kFileId);
    w.U64(totals.fileSize);
    w.U64(totals.creationTime);
    w.U64(totals.propertiesPacketCount);
    w.U64(totals.playDuration);
    w.U64(totals.sendDuration);
    w.U64(cfg.preroll);
    w.U32(totals.flags);
    w.U32(cfg.packetSize); // minimum data packet size
    w.U32(cfg.packetSize); // maximum data packet size
    w.U32(totals.maxBitrate);
}

void PutHeaderExtension(ByteWriter &w)
{
    w.Id(kHeaderExtensionObject);
    w.U64(kHeaderExtensionSize);
    w.Id(kReserved1);
    w.U16(6);
    w.U32(0); // header extension data size
}

// The fields every stream properties object starts with, up to the type-specific data.
void PutStreamPropertiesStart(ByteWriter &w, uint64_t size, const Guid &type,
                              const Guid &errorCorrection, uint32_t typeSpecificLength,
                              uint32_t errorCorrectionLength, uint8_t stream)
{
    w.Id(kStreamPropertiesObject);
    w.U64(size);
    w.Id(type);
    w.Id(errorCorrection);
    w.U64(0); // time offset
    w.U32(typeSpecificLength);
    w.U32(errorCorrectionLength);
    w.U16(stream); // flags: the stream number
    w.U32(0);      // reserved
}

uint32_t Clamp32(uint64_t v) { return uint32_t(std::min<uint64_t>(v, UINT32_MAX)); }

void PutAudioStreamProperties(ByteWriter &w, const StreamConfig &cfg)
{
    const bool mpeg = cfg.audioCodec == kAudioCodecMpeg;
    const size_t extra = mpeg ? kMpegAudioExtraSize : 0;
    PutStreamPropertiesStart(w, kAudioStreamPropertiesSize + extra, kAudioMedia,
                             kAudioErrorCorrection, uint32_t(18 + extra),
                             sizeof kAudioErrorCorrectionData, kAudioStream);
    // The sound format record (wave format layout).
    w.U16(cfg.audioCodec);
    w.U16(cfg.channels);
    w.U32(cfg.sampleRate);
    if (mpeg) {
        w.U32(cfg.byteRate);
        w.U16(1);  // block align
        w.U16(0);  // bits per sample
        w.U16(12); // extra size
        w.U16(1);  // identifier
        w.U32(2);  // flags
        w.U16(417); // block size
        w.U16(1);   // frames per block
        w.U16(1393); // codec delay
    } else {
        w.U32(Clamp32(uint64_t(cfg.channels) * 2 * cfg.sampleRate));
        w.U16(uint16_t(cfg.channels * 2)); // block align
        w.U16(16);                         // bits per sample
        w.U16(0);                          // extra size
    }
    w.Bytes(kAudioErrorCorrectionData, sizeof kAudioErrorCorrectionData);
}

void PutVideoStreamProperties(ByteWriter &w, const StreamConfig &cfg)
{
    PutStreamPropertiesStart(w, kVideoStreamPropertiesSize, kVideoMedia, kNoErrorCorrection,
                             51, 0, kVideoStream);
    w.U32(cfg.width);
    w.U32(cfg.height);
    w.U8(2);   // reserved flags
    w.U16(40); // format data size
    // Bitmap information header.
    w.U32(40);
    w.U32(cfg.width);
    w.U32(cfg.height);
    w.U16(1);  // planes
    w.U16(24); // bit count
    w.U32(cfg.fourcc);
    w.U32(Clamp32(uint64_t(cfg.width) * cfg.height * 3));
    w.Zeros(16); // resolutions and colour counts
}

} // namespace

size_t HeaderLength(const StreamConfig &cfg)
{
    if (cfg.streams < kAudioOnly || cfg.streams > kAudioAndVideo)
        return 0;
    size_t n = kFixedHeaderSize;
    if (cfg.HasAudio())
        n += kAudioStreamPropertiesSize +
             (cfg.audioCodec == kAudioCodecMpeg ? kMpegAudioExtraSize : 0);
    if (cfg.HasVideo())
        n += kVideoStreamPropertiesSize;
    return n;
}

size_t BuildHeader(const StreamConfig &cfg, const FileTotals &totals, uint8_t *out)
{
    const size_t length = HeaderLength(cfg);
    if (!length)
        return 0;
    ByteWriter w(out);
    w.Id(kHeaderObject);
    w.U64(length);
    w.U32(cfg.streams == kAudioAndVideo ? 5 : 4); // number of header objects
    w.U8(0x01);
    w.U8(0x02);
    PutContentDescription(w, cfg.texts);
    PutFileProperties(w, cfg, totals);
    PutHeaderExtension(w);
    if (cfg.HasAudio())
        PutAudioStreamProperties(w, cfg);
    if (cfg.HasVideo())
        PutVideoStreamProperties(w, cfg);
    // Data object header.
    w.Id(kDataObject);
    w.U64(kDataObjectHeaderSize + uint64_t(cfg.packetSize) * totals.packetCount);
    w.Id(kFileId);
    w.U64(totals.packetCount);
    w.U16(0x0101);
    return w.Written();
}

} // namespace qelvano::asf
