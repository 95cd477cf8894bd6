#!/usr/bin/env bash
# Makes the exporter's own test content into OUT_DIR: two encoded streams, then the
# recordings written from them and the common content's streams by make_export_content.
#
# usage: make_export_content.sh GENERATOR ES_DIR OUT_DIR [FFMPEG]
#
#   mpeg4_short_v1_g722.qvr  mpeg4_4s.m4v (100 pictures) with G.722 sound (codec 254):
#                            a 440 Hz tone at 16 kHz, 200 payloads of 120 bytes (20 ms)
#   h264_long_v1_voice.qvr   h264_4s.h264 with voice-codec sound (codec 20, mu-law):
#                            two tones at 8 kHz, 100 payloads of one 324-byte frame (40 ms)
#   h264_long_v1_resize.qvr  h264_4s.h264 at 320x240 (ts 0..3960), then 50 pictures of
#                            160x120 (ts 4000..5960) behind an embedded header
#   h264_long_v1_sound_change.qvr  h264_4s.h264 with G.722 (ts 0..3960), then again with
#                            mp2_16k_mono_4s.mp2 (ts 4000..7960) behind an embedded
#                            header that says MPEG audio
set -euo pipefail
gen=$1
es=$2
out=$3
ffmpeg=${4:-ffmpeg}
mkdir -p "$out"
ff=("$ffmpeg" -nostdin -v error -y -threads 1)
[ -s "$out/tone_16k.g722" ] ||
  "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=16000:duration=4 -c:a g722 -f g722 "$out/tone_16k.g722"
[ -s "$out/h264_160x120_2s.h264" ] ||
  "${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 -preset veryfast \
    -g 25 -bf 0 -x264-params keyint_min=25:scenecut=0 -b:v 200k -f h264 "$out/h264_160x120_2s.h264"
"$gen" "$es" "$out"
