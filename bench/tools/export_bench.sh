#!/usr/bin/env bash
# Export speed of qelvano-export against `ffmpeg -c copy` remuxing the same elementary
# streams into the same container, measured in one run (median of several alternating
# runs each), and the same with the sound transcoded (G.722 decoded to PCM or AAC, against
# ffmpeg copying the video and encoding the same PCM).
#
# usage: bench/tools/export_bench.sh [BUILD_DIR] [SECONDS]
# Content (D1 pictures, 25 per second, a key frame every second) is made once into
# BUILD_DIR/bench/tools/content.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
runs=7
export_tool=$build/tools/export/qelvano-export
mux=$build/tools/mux/qelvano-mux
gen=$build/tests/tools/make_export_content
work=$build/bench/tools/content
mkdir -p "$work/es"
ff=(ffmpeg -nostdin -v error -y)

pic="testsrc2=size=720x576:rate=25:duration=$seconds"
if [ ! -s "$work/stamp" ] || [ "$(cat "$work/stamp")" != "$seconds" ]; then
  echo "making $seconds s of D1 content..."
  "${ff[@]}" -f lavfi -i "$pic" -c:v libx264 -preset veryfast -g 25 -bf 0 \
    -x264-params keyint_min=25:scenecut=0 -b:v 4M -f h264 "$work/es/h264_4s.h264"
  "${ff[@]}" -f lavfi -i "$pic" -c:v mpeg4 -g 25 -bf 0 -b:v 4M -f m4v "$work/es/mpeg4_4s.m4v"
  "${ff[@]}" -f lavfi -i "sine=frequency=1000:sample_rate=32000:duration=$seconds" -ac 2 \
    -c:a mp2 -b:a 128k -f mp2 "$work/es/sound.mp2"
  "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=$seconds" \
    -c:a g722 -f g722 "$work/tone_16k.g722"
  "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=$seconds" \
    -c:a mp2 -b:a 32k -f mp2 "$work/es/mp2_16k_mono_4s.mp2"
  "${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 \
    -f h264 "$work/h264_160x120_2s.h264"
  "$mux" -v "$work/es/h264_4s.h264" -a "$work/es/sound.mp2" -o "$work/h264_mp2.qvr"
  "$mux" -v "$work/es/mpeg4_4s.m4v" -a "$work/es/sound.mp2" -o "$work/mpeg4_mp2.qvr"
  # MPEG-4 with G.722 sound, and the PCM our decoder makes of that sound.
  "$gen" "$work/es" "$work" 2>/dev/null
  "$export_tool" -q -y "$work/mpeg4_short_v1_g722.qvr" "$work/g722.mkv" >/dev/null
  "${ff[@]}" -i "$work/g722.mkv" -map 0:a -f s16le "$work/g722.pcm"
  echo "$seconds" > "$work/stamp"
fi

# median wall-clock seconds of `runs` runs of a command
median() {
  local times=()
  for _ in $(seq $runs); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p"
}

out=$work/out
mkdir -p "$out"
mb=$(du -m "$work/h264_mp2.qvr" | cut -f1)
printf '%-34s %9s %9s %8s\n' "case ($seconds s of D1, $runs runs)" "ours ms" "ffmpeg ms" "speed"
row() { # name, our time, ffmpeg time
  printf '%-34s %9.1f %9.1f %7.0f%%\n' "$1" "$(echo "$2 * 1000" | bc -l)" "$(echo "$3 * 1000" | bc -l)" \
    "$(echo "100 * $3 / $2" | bc -l)"
}
for v in h264 mpeg4; do
  es=$work/es/$([ $v = h264 ] && echo h264_4s.h264 || echo mpeg4_4s.m4v)
  fmt=$([ $v = h264 ] && echo h264 || echo m4v)
  for c in mp4 mkv mov; do
    ours=$(median "$export_tool" -q -y "$work/${v}_mp2.qvr" "$out/ours.$c")
    theirs=$(median "${ff[@]}" -f $fmt -framerate 25 -i "$es" -i "$work/es/sound.mp2" -map 0 -map 1 \
             -c copy "$out/ffmpeg.$c")
    row "$v + mp2 copied -> $c" "$ours" "$theirs"
  done
done
# Sound transcoded: ours decodes G.722 and stores PCM (mkv, mov) or encodes AAC (mp4);
# ffmpeg copies the video and stores or encodes the same PCM.
for c in mp4 mkv mov; do
  acodec=$([ $c = mp4 ] && echo "aac -b:a 80k" || echo pcm_s16le)
  ours=$(median "$export_tool" -q -y "$work/mpeg4_short_v1_g722.qvr" "$out/ours_g722.$c")
  theirs=$(median "${ff[@]}" -f m4v -framerate 25 -i "$work/es/mpeg4_4s.m4v" -f s16le -ar 16000 -ac 1 \
           -i "$work/g722.pcm" -map 0 -map 1 -c:v copy -c:a $acodec "$out/ffmpeg_g722.$c")
  row "mpeg4 + G.722 -> $([ $c = mp4 ] && echo AAC || echo PCM) in $c" "$ours" "$theirs"
done
echo "(speed: ffmpeg's time / ours; the recording is ${mb} MB)"
