// Writes the recordings the exporter's tests need beyond the common content: sound that
// must be decoded (G.722, voice-codec frames) and a picture size that changes in
// mid-file.
//
// usage: make_export_content ES_DIR OUT_DIR
//   ES_DIR: content/es (mpeg4_4s.m4v, h264_4s.h264) plus, made by the script beside this
//   program, tone_16k.g722 (64 kbit/s) and h264_160x120_2s.h264.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "qelvano/hi_voice.h"
#include "tests/tools/test_files.h"
#include "tools/mux/recording_writer.h"

namespace {

using namespace qelvano;

bool Save(const std::string &path, const mux::Recording &rec)
{
    if (!rec.error.empty()) {
        std::fprintf(stderr, "make_export_content: %s: %s\n", path.c_str(), rec.error.c_str());
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(rec.bytes.data()), std::streamsize(rec.bytes.size()));
    return bool(out);
}

// Sound of fixed-size units for the muxer: `count` payloads of `size` bytes, each
// `samples` samples at `rate`.
mux::AudioInput FixedUnits(const std::vector<uint8_t> &bytes, size_t size, int samples, int rate,
                           int bitRate)
{
    mux::AudioInput a;
    a.bytes = bytes;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        a.stream.frames.push_back({at, size, false});
    a.stream.format.sampleRate = rate;
    a.stream.format.samples = samples;
    a.stream.format.channels = 1;
    a.stream.format.bitRate = bitRate;
    return a;
}

// 64 kbit/s G.722 codewords cut to the 48 kbit/s mode (the embedded coding keeps the
// low band's four high bits) and packed four codewords in three bytes.
std::vector<uint8_t> G722At48k(const std::vector<uint8_t> &at64k)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 4 <= at64k.size(); i += 4) {
        uint8_t low[4], high[4];
        for (int k = 0; k < 4; ++k) {
            low[k] = uint8_t((at64k[i + size_t(k)] >> 2) & 15);
            high[k] = uint8_t(at64k[i + size_t(k)] >> 6);
        }
        out.push_back(uint8_t(high[0] | low[0] << 2 | high[1] << 6));
        out.push_back(uint8_t(low[1] | high[2] << 4 | (low[2] & 3) << 6));
        out.push_back(uint8_t(low[2] >> 2 | high[3] << 2 | low[3] << 4));
    }
    return out;
}

// Four seconds of two tones at 8000 samples per second in mu-law voice frames of 320
// samples (40 ms, 324 bytes each).
std::vector<uint8_t> VoiceFrames()
{
    VoiceCodecState state;
    HI_VOICE_EncReset(&state, HI_VOICE_G711_ULAW);
    std::vector<uint8_t> out;
    for (int f = 0; f < 100; ++f) {
        int16_t pcm[320];
        for (int i = 0; i < 320; ++i) {
            const double t = double(f * 320 + i) / 8000.0;
            pcm[i] =
                int16_t(9000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1250 * t));
        }
        uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
        HI_VOICE_EncodeFrame(&state, pcm, frame, 320);
        out.insert(out.end(), frame, frame + 4 + 320);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_export_content ES_DIR OUT_DIR\n");
        return 2;
    }
    const std::string es = argv[1], out = argv[2];
    const std::vector<uint8_t> mpeg4 = testing::ReadBytes(es + "/mpeg4_4s.m4v");
    const std::vector<uint8_t> h264 = testing::ReadBytes(es + "/h264_4s.h264");
    const std::vector<uint8_t> small = testing::ReadBytes(out + "/h264_160x120_2s.h264");
    const std::vector<uint8_t> g722 = G722At48k(testing::ReadBytes(out + "/tone_16k.g722"));
    if (mpeg4.empty() || h264.empty() || small.empty() || g722.empty()) {
        std::fprintf(stderr, "make_export_content: an input stream is missing\n");
        return 1;
    }
    const mux::VideoInput mpeg4Video{mpeg4, elementary::SplitMpeg4Video(mpeg4), format::kVideoDivx};
    const mux::VideoInput h264Video{h264, elementary::SplitH264Video(h264), format::kVideoH264};
    const mux::VideoInput smallVideo{small, elementary::SplitH264Video(small), format::kVideoH264};

    // MPEG-4 with G.722: 120-byte payloads, 20 ms (320 samples) each.
    {
        const mux::AudioInput sound = FixedUnits(g722, 120, 320, 16000, 48);
        mux::MuxOptions o;
        o.audioCodec = format::kAudioG722;
        if (!Save(out + "/mpeg4_short_v1_g722.qvr", mux::WriteRecording(mpeg4Video, &sound, o)))
            return 1;
    }
    // H.264 with voice-codec frames: one 324-byte frame (40 ms) per payload.
    {
        const std::vector<uint8_t> voice = VoiceFrames();
        const mux::AudioInput sound = FixedUnits(voice, 324, 320, 8000, 64);
        mux::MuxOptions o;
        o.audioCodec = format::kAudioVoice;
        o.form = format::FrameForm::Long;
        if (!Save(out + "/h264_long_v1_voice.qvr", mux::WriteRecording(h264Video, &sound, o)))
            return 1;
    }
    // 320x240 for 4 s, then 160x120 for 2 s, announced by an embedded header at the
    // first smaller picture.
    {
        mux::MuxOptions o;
        o.form = format::FrameForm::Long;
        mux::Recording first = mux::WriteRecording(h264Video, nullptr, o);
        o.startTimestamp = 4000;
        o.embedAtPictures = {0};
        const mux::Recording second = mux::WriteRecording(smallVideo, nullptr, o);
        if (!first.error.empty() || !second.error.empty()) {
            std::fprintf(stderr, "make_export_content: %s%s\n", first.error.c_str(),
                         second.error.c_str());
            return 1;
        }
        first.bytes.insert(first.bytes.end(),
                           second.bytes.begin() + ptrdiff_t(second.header.Size()),
                           second.bytes.end());
        if (!Save(out + "/h264_long_v1_resize.qvr", first))
            return 1;
    }
    // H.264 with G.722 for 4 s, then H.264 with MPEG audio for 4 s behind an embedded
    // header that announces the new sound.
    {
        const std::vector<uint8_t> mp2 = testing::ReadBytes(es + "/mp2_16k_mono_4s.mp2");
        mux::AudioInput mpeg{mp2, elementary::SplitMpegAudio(mp2)};
        if (mp2.empty() || !mpeg.stream.error.empty()) {
            std::fprintf(stderr, "make_export_content: no MPEG audio stream\n");
            return 1;
        }
        const mux::AudioInput g722Sound = FixedUnits(g722, 120, 320, 16000, 48);
        mux::MuxOptions o;
        o.form = format::FrameForm::Long;
        o.audioCodec = format::kAudioG722;
        mux::Recording first = mux::WriteRecording(h264Video, &g722Sound, o);
        o.audioCodec.reset();
        o.startTimestamp = 4000;
        o.embedAtPictures = {0};
        const mux::Recording second = mux::WriteRecording(h264Video, &mpeg, o);
        if (!first.error.empty() || !second.error.empty()) {
            std::fprintf(stderr, "make_export_content: %s%s\n", first.error.c_str(),
                         second.error.c_str());
            return 1;
        }
        first.bytes.insert(first.bytes.end(),
                           second.bytes.begin() + ptrdiff_t(second.header.Size()),
                           second.bytes.end());
        if (!Save(out + "/h264_long_v1_sound_change.qvr", first))
            return 1;
    }
    return 0;
}
