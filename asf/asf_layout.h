// Sizes, constants and GUIDs of the ASF objects this writer produces. Names of objects
// and GUIDs follow the ASF standard; every size is in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asf/byte_writer.h"

namespace qelvano::asf {

// A GUID from its textual form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", in the order in
// which ASF stores it: the first three groups little-endian, the last two as written.
consteval Guid MakeGuid(const char (&text)[37])
{
    auto nibble = [](char c) -> uint8_t {
        return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    uint8_t raw[16] = {};
    for (int i = 0, n = 0; i < 36; i++) {
        if (text[i] == '-')
            continue;
        raw[n / 2] = uint8_t(raw[n / 2] << 4 | nibble(text[i]));
        n++;
    }
    return Guid{raw[3], raw[2], raw[1],  raw[0],  raw[5],  raw[4],  raw[7],  raw[6],
                raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

inline constexpr Guid kHeaderObject = MakeGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kContentDescriptionObject =
    MakeGuid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kFilePropertiesObject = MakeGuid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr Guid kHeaderExtensionObject =
    MakeGuid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
inline constexpr Guid kReserved1 = MakeGuid("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
inline constexpr Guid kStreamPropertiesObject =
    MakeGuid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
inline constexpr Guid kAudioMedia = MakeGuid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr Guid kVideoMedia = MakeGuid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr Guid kNoErrorCorrection = MakeGuid("20FB5700-5B55-11CF-A8FD-00805F5C442B");
// The error correction type the audio stream has always carried, with its 9 data bytes.
inline constexpr Guid kAudioErrorCorrection = MakeGuid("49F1A440-4ECE-11D0-A3AC-00A0C90348F6");
inline constexpr uint8_t kAudioErrorCorrectionData[9] = {0xFF, 0xFF, 0x00, 0x00, 0xFF,
                                                         0xFF, 0x01, 0x00, 0x00};
inline constexpr Guid kDataObject = MakeGuid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kSimpleIndexObject = MakeGuid("33000890-E5B1-11CF-89F4-00A0C90349CB");

// The file ID of every file this writer makes (file properties, data and simple index
// objects). A constant rather than one drawn per file: readers only compare the three
// copies, and a constant keeps two recordings of the same frames identical apart from
// their creation date, which makes recordings reproducible and comparable.
inline constexpr Guid kFileId = MakeGuid("128B627F-1959-4FC0-9B4F-79A3B54AFDB1");

inline constexpr size_t kObjectHeaderSize = 24; // GUID and 64-bit object size
inline constexpr size_t kHeaderObjectSize = 30;
inline constexpr size_t kContentDescriptionSize = 274;
inline constexpr size_t kFilePropertiesSize = 104;
inline constexpr size_t kHeaderExtensionSize = 46;
inline constexpr size_t kAudioStreamPropertiesSize = 105; // plus the format's extra bytes
inline constexpr size_t kMpegAudioExtraSize = 12;
inline constexpr size_t kVideoStreamPropertiesSize = 129;
inline constexpr size_t kDataObjectHeaderSize = 50;
inline constexpr size_t kSimpleIndexHeaderSize = 56;
inline constexpr size_t kIndexEntrySize = 6;
inline constexpr size_t kFixedHeaderSize =
    kHeaderObjectSize + kContentDescriptionSize + kFilePropertiesSize + kHeaderExtensionSize;
inline constexpr size_t kMaxHeaderSize = kFixedHeaderSize + kAudioStreamPropertiesSize +
                                         kMpegAudioExtraSize + kVideoStreamPropertiesSize;

// Content texts, in UTF-16 units per field: title, author, notice, description.
inline constexpr size_t kTitleUnits = 20;
inline constexpr size_t kAuthorUnits = 20;
inline constexpr size_t kNoticeUnits = 30;
inline constexpr size_t kDescriptionUnits = 50;

// Data packets.
inline constexpr size_t kPacketHeaderSize = 14;
inline constexpr size_t kPayloadHeaderSize = 17;
inline constexpr size_t kMaxPayloads = 63;         // the payload count's 6 bits
inline constexpr size_t kMaxPacketSize = 65535;    // the 16-bit packet size argument
inline constexpr size_t kMinPacketSize = kPacketHeaderSize + kPayloadHeaderSize + 1;
inline constexpr uint8_t kErrorCorrectionFlags = 0x82; // present, 2 bytes of data
inline constexpr uint8_t kLengthTypeFlags = 0x11;      // multiple payloads, 16-bit padding
inline constexpr uint8_t kPropertyFlags = 0x5D; // 8-bit stream, object number, replicated
                                                // length; 32-bit offset into the object
inline constexpr uint8_t kPayloadFlags = 0x80;  // 16-bit payload lengths, plus the count
inline constexpr uint16_t kPacketDurationMs = 32;
inline constexpr uint8_t kReplicatedDataSize = 8; // media object size, presentation time
inline constexpr uint8_t kKeyFrameBit = 0x80;
inline constexpr uint8_t kAudioStream = 1;
inline constexpr uint8_t kVideoStream = 2;

inline constexpr uint64_t kIndexIntervalHns = 10000000; // one entry per second
inline constexpr uint64_t kHnsPerMs = 10000;            // 100-ns units per millisecond

// Codes as the stream header carries them and as the file gets them.
inline constexpr uint16_t kAudioCodecMpeg = 85;
inline constexpr uint16_t kAudioCodecG722 = 254;
inline constexpr uint16_t kAudioCodecG722InFile = 252;

// File properties flags.
inline constexpr uint32_t kFlagBroadcast = 1;
inline constexpr uint32_t kFlagSeekable = 2;

} // namespace qelvano::asf
