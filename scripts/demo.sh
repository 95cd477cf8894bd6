#!/usr/bin/env bash
# Builds the library and its tools, makes a sample recording from ffmpeg's test
# sources (H.264 pictures and MPEG audio, 6 seconds) and shows what the library reads
# in it. The recording is left in build/demo/ for other tools to try.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target qelvano-mux qelvano-info

demo=build/demo
mkdir -p "$demo"
echo "== encoding 6 s of test pictures (H.264, GOP 25) and a tone (MP2, 32 kHz)"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 \
  -c:v libx264 -preset veryfast -g 25 -bf 0 -x264-params keyint_min=25:scenecut=0 \
  -b:v 600k -f h264 "$demo/demo.h264" &
video=$!
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=32000:duration=6 \
  -c:a mp2 -b:a 64k -f mp2 "$demo/demo.mp2" &
audio=$!
wait $video && wait $audio

echo "== writing $demo/demo.qvr (long frame headers, version 2 header)"
build/tools/mux/qelvano-mux -v "$demo/demo.h264" -a "$demo/demo.mp2" \
  --form long --version 2 -o "$demo/demo.qvr"

echo "== qelvano-info $demo/demo.qvr"
build/tools/info/qelvano-info "$demo/demo.qvr"
