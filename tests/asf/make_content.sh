#!/usr/bin/env bash
# Makes the ASF writer's test content with ffmpeg's own test sources and real encoders:
# 3 s of 320x240 video at 25 fps as MPEG-4 Part 2 and as H.264 (no B-frames, a key frame
# every 25 frames), 3 s of MP2 sound, each as an elementary stream with a list of its
# packets (size, key flag) and the per-frame hashes of its decoded pictures.
# Usage: make_content.sh OUTDIR. Does nothing when OUTDIR is newer than this script.
set -euo pipefail
out=$1
stamp=$out/.done
if [ -f "$stamp" ] && [ "$stamp" -nt "$0" ]; then
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
cd "$out"

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1)
video=(-f lavfi -i testsrc2=size=320x240:rate=25:duration=3)
"${ff[@]}" "${video[@]}" -c:v mpeg4 -g 25 -bf 0 -q:v 3 -f m4v mpeg4.m4v
"${ff[@]}" "${video[@]}" -c:v libx264 -preset veryfast -crf 16 -g 25 -bf 0 \
  -x264-params keyint=25:min-keyint=25:scenecut=0 -pix_fmt yuv420p -f h264 h264.h264
"${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 \
  -c:a mp2 -b:a 64k -ac 1 -f mp2 audio.mp2

for es in mpeg4.m4v h264.h264 audio.mp2; do
  ffprobe -v error -show_entries packet=size,flags -of csv=p=0 "$es" > "$es.packets"
  total=$(awk -F, '{ s += $1 } END { print s }' "$es.packets")
  if [ "$total" != "$(stat -c %s "$es")" ]; then
    echo "packets of $es do not add up to the file" >&2
    exit 1
  fi
done
for es in mpeg4.m4v h264.h264; do
  "${ff[@]}" -i "$es" -f framemd5 "$es.framemd5"
done
touch "$stamp"
