/* The voice codec family: 16-bit PCM speech to self-describing voice frames and back,
 * and in-place conversion of frames between framing variants.
 *
 * Samples are linear PCM, signed 16-bit, host byte order, one channel (8000 samples per
 * second for the G.726 rates to mean what they say; nothing here carries a rate).
 *
 * The functions keep no global state and allocate nothing: every call works on a state
 * record that the caller owns. Give each encoder, decoder and transcoder a record of its
 * own, reset it before the first frame call and serialise the calls on one record. Any
 * number of records may be used from any number of threads.
 *
 * Voice frame (byte format, 16-bit fields little-endian), 4 + 2 * L bytes:
 *
 *   offset 0, 2 bytes   marker word: written as 0x0100 (bytes 0x00 0x01); a decoder
 *                       accepts any word with (word & 0x0300) == 0x0100
 *   offset 2, 1 byte    payload length L in 16-bit words
 *   offset 3, 1 byte    reserved: written as 0, ignored
 *   offset 4, 2*L bytes payload
 *
 * The largest frame an encoder writes is HI_VOICE_MAX_FRAME_BYTES (481 G.711 samples);
 * the most samples a decoder writes is HI_VOICE_MAX_DECODED_SAMPLES (type 67 at L = 122).
 *
 * Payload words for n input samples (encoder) and samples for L payload words (decoder),
 * divisions truncating:
 *
 *   type        codec                                         words      samples
 *   1, 2        G.711 A-law / mu-law, bytes in sample order   n/2        2L
 *   65, 66      G.711 A-law / mu-law, each byte pair swapped  n/2        2L
 *   3           IMA ADPCM, header (predicted sample, step     n/4 + 2    4(L-2)
 *               index), first code in the high nibble
 *   35          IMA ADPCM, first sample in the header,        (n-1)/4+2  4(L-2) + 1
 *               first code in the low nibble
 *   67          IMA ADPCM codes only, first code in the high  n/4        4L
 *               nibble; predictor carried between frames
 *   4 .. 7      G.726 at 16, 24, 32, 40 kbit/s, codes packed  bn/16      16L/b
 *               from the least significant bit (b = 2 .. 5)
 *   36 .. 39    the same rates, packed from the most          bn/16      16L/b
 *               significant bit
 *   68          16 kbit/s ADPCM with 2-bit codes, 8 codes     n/8        8L
 *               per word, first code in the top bits
 *
 * A decoder accepts for types 1, 2, 65, 66, 4 to 7, 36 to 39 and 68 only frames of 80,
 * 160, 240, 320, 400 or 480 samples; for types 3, 35 and 67 any L from 2 (1 for type 67)
 * to 122. Frames of types 3 and 35 whose step index byte (payload byte 2) is above 88 are
 * rejected. The decoder never changes the frame it reads.
 */
#ifndef QELVANO_HI_VOICE_H
#define QELVANO_HI_VOICE_H

#include <stdint.h>

#include <qelvano/export.h>

/* Codec types (VoiceCodecType values), for HI_VOICE_EncReset and HI_VOICE_DecReset. */
typedef int16_t VoiceCodecType;

enum hiVOICE_CODEC_TYPE_E {
    HI_VOICE_G711_ALAW = 1,
    HI_VOICE_G711_ULAW = 2,
    HI_VOICE_IMA_ADPCM = 3,
    HI_VOICE_G726_16 = 4,
    HI_VOICE_G726_24 = 5,
    HI_VOICE_G726_32 = 6,
    HI_VOICE_G726_40 = 7,
    HI_VOICE_IMA_ADPCM_FIRST_SAMPLE = 35,
    HI_VOICE_G726_16_MSB = 36,
    HI_VOICE_G726_24_MSB = 37,
    HI_VOICE_G726_32_MSB = 38,
    HI_VOICE_G726_40_MSB = 39,
    HI_VOICE_G711_ALAW_SWAPPED = 65,
    HI_VOICE_G711_ULAW_SWAPPED = 66,
    HI_VOICE_IMA_ADPCM_CODES = 67,
    HI_VOICE_ADPCM16 = 68
};

/* Transcoder types, for HI_VOICE_TransCodeReset: decoder side -> encoder side. */
enum hiVOICE_TRANSCODE_TYPE_E {
    HI_VOICE_TRANSCODE_ALAW_SWAP = 97,      /* 65 <-> 1: swaps the bytes of every word */
    HI_VOICE_TRANSCODE_ULAW_SWAP = 98,      /* 66 <-> 2: the same for mu-law */
    HI_VOICE_TRANSCODE_IMA_ADD_HEADER = 99, /* 67 -> 3: the frame grows by 4 bytes */
    HI_VOICE_TRANSCODE_ADPCM16_TO_G726 = 100 /* 68 -> 4: same length */
};

/* Result codes: 0 for success, else one of these (negative as signed 32-bit values). */
#define HI_VOICE_OK 0
#define HI_ERR_VOICE_NULL_STATE ((int32_t)0xA1220101u)
#define HI_ERR_VOICE_ENC_TYPE ((int32_t)0xA1220001u)
#define HI_ERR_VOICE_DEC_TYPE ((int32_t)0xA1220011u)
#define HI_ERR_VOICE_SAMPLE_COUNT ((int32_t)0xA1220002u)
#define HI_ERR_VOICE_NULL_INPUT ((int32_t)0xA1220102u)
#define HI_ERR_VOICE_NULL_OUTPUT ((int32_t)0xA1220103u)
#define HI_ERR_VOICE_FRAME_LENGTH ((int32_t)0xA1220012u)
#define HI_ERR_VOICE_FRAME_MARKER ((int32_t)0xA1220013u)
#define HI_ERR_VOICE_NULL_TRANSCODER ((int32_t)0xA1221001u)
#define HI_ERR_VOICE_TRANSCODE_TYPE ((int32_t)0xA1221002u)
/* The state record holds a supported type but a field outside the range its codec keeps
 * (a record that was never reset, or was overwritten): EncodeFrame, DecodeFrame and
 * TransCodeFrame refuse it, change nothing and write no sample (*count is 0). Reset the
 * record. */
#define HI_ERR_VOICE_STATE ((int32_t)0xA1220104u)

#define HI_VOICE_STATE_BYTES 108
#define HI_VOICE_TRANSCODER_STATE_BYTES (2048 + HI_VOICE_STATE_BYTES)
#define HI_VOICE_MAX_ENCODE_SAMPLES 481
#define HI_VOICE_MAX_FRAME_BYTES 484
#define HI_VOICE_MAX_DECODED_SAMPLES 488

/* An encoder or decoder state: the codec type, then the codec's private state. */
typedef struct VoiceCodecState {
    int16_t type;
    int16_t reserved0;
    int32_t reserved[(HI_VOICE_STATE_BYTES - 4) / 4];
} VoiceCodecState;

/* A transcoder state: an encoder state in the first 2048 bytes, a decoder state after. */
typedef struct VoiceTranscoderState {
    VoiceCodecState encoder;
    unsigned char reserved[2048 - HI_VOICE_STATE_BYTES];
    VoiceCodecState decoder;
} VoiceTranscoderState;

/* Resets state for codec type (its low 16 bits). An unsupported type is stored all the
 * same and returns HI_ERR_VOICE_ENC_TYPE (EncReset) or HI_ERR_VOICE_DEC_TYPE (DecReset);
 * later frame calls on that record then fail with that code. */
QELVANO_API int32_t HI_VOICE_EncReset(VoiceCodecState *state, int32_t type);
QELVANO_API int32_t HI_VOICE_DecReset(VoiceCodecState *state, int32_t type);

/* Encodes count samples (1 to 481, low 16 bits) into one frame; frame needs room for
 * HI_VOICE_MAX_FRAME_BYTES. Samples and frame may overlap. A failing call writes nothing. */
QELVANO_API int32_t HI_VOICE_EncodeFrame(VoiceCodecState *state, const int16_t *samples,
                                         uint8_t *frame, int32_t count);

/* Decodes one frame, reading no more than its 4 + 2 * L bytes, into samples (room for
 * HI_VOICE_MAX_DECODED_SAMPLES; must not overlap the frame); *count receives the number
 * written, 0 on any failure after the pointer checks. A rejected frame leaves the state
 * as it was. */
QELVANO_API int32_t HI_VOICE_DecodeFrame(VoiceCodecState *state, const uint8_t *frame,
                                         int16_t *samples, int16_t *count);

/* Resets a transcoder for type 97, 98, 99 or 100; any other type writes nothing. */
QELVANO_API int32_t HI_VOICE_TransCodeReset(VoiceTranscoderState *state, int32_t type);

/* Converts one frame in place. A frame that fails to decode is left as it came (the call
 * still returns 0). Type 99 writes 4 bytes more than the frame held. For types 99 and
 * 100 an encoder or decoder record out of range gives HI_ERR_VOICE_STATE and leaves the
 * frame as it came. */
QELVANO_API int32_t HI_VOICE_TransCodeFrame(VoiceTranscoderState *state, uint8_t *frame);

#endif
