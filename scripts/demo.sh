#!/usr/bin/env bash
# Builds the library and its tools, makes a sample recording from ffmpeg's test sources
# (H.264 pictures and MPEG audio, 6 seconds), plays it with qelvano-play (in a window when
# there is a display, otherwise headless with a progress bar and the sound in a WAV
# file, then the picture at 3 s) and exports it to MP4. Everything is left in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target qelvano-mux qelvano-info qelvano-play qelvano-export

demo=build/demo
mkdir -p "$demo"
echo "== encoding 6 s of test pictures (H.264, GOP 25) and a tone (MP2, 32 kHz)"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=704x576:rate=25:duration=6 \
  -c:v libx264 -preset veryfast -g 25 -bf 0 -x264-params keyint_min=25:scenecut=0 \
  -b:v 1500k -f h264 "$demo/demo.h264" &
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

play=build/tools/play/qelvano-play
if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1; then
  echo "== qelvano-play $demo/demo.qvr (space pause, . step, [ ] speed, arrows seek, s snapshot, q quit)"
  (cd "$demo" && "$OLDPWD/$play" demo.qvr) || true
else
  echo "== qelvano-play --headless (no display): progress and the sound, then the picture at 3 s"
  (cd "$demo" && "$OLDPWD/$play" --headless --audio-out sound.wav demo.qvr &&
     "$OLDPWD/$play" --snapshot-at 3 snapshot.png demo.qvr)
  echo "   picture: $demo/snapshot.png"
  echo "   sound:   $demo/sound.wav"
fi

echo "== qelvano-export $demo/demo.qvr $demo/demo.mp4 (its SHA-256 on stdout)"
build/tools/export/qelvano-export -y "$demo/demo.qvr" "$demo/demo.mp4"
echo "== ffprobe $demo/demo.mp4"
ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels,nb_frames:format=duration \
  -of default=noprint_wrappers=1 "$demo/demo.mp4"
