// The 32-bit MPEG audio frame header: the test that accepts a frame for a decoder's
// configured sample rate, and the frame's length in bytes.
#pragma once

#include <cstdint>

namespace qelvano::audio {

// The four bytes at p as a big-endian word (bit 31 is the first byte's top bit).
inline uint32_t ReadMpegAudioHeader(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// True when h is the header of a layer II or layer III frame of MPEG-1 or MPEG-2 whose
// sample rate is sampleRate (16000, 24000 or 32000): 11 sync bits, a defined layer other
// than layer I, a bitrate index other than 0 (free format) and 15, a defined sampling
// index.
bool MpegAudioHeaderValid(uint32_t h, int32_t sampleRate);

// Length in bytes of the frame a valid header starts: 144000 x kbit/s / rate for layer II
// (1152 samples in both versions) and for MPEG-1 layer III, 72000 x kbit/s / rate for
// MPEG-2 layer III (576 samples), plus the padding byte. 0 for a bitrate index of 15 or a
// sampling index of 3.
int32_t MpegAudioFrameLength(uint32_t h);

} // namespace qelvano::audio
