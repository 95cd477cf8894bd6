#!/usr/bin/env bash
# Export speed of qelvano-export against `ffmpeg -c copy` remuxing the same streams from
# a Matroska file into the same container, the two in turn (bench/support/paired_runs.py:
# CPU of the process and its threads, medians and quartiles), and the same with the
# sound transcoded (G.722 decoded to PCM or AAC, against ffmpeg copying the video and
# encoding the same PCM). After each case the outputs' packets are compared.
#
# usage: bench/tools/export_bench.sh [BUILD_DIR] [SECONDS]
# Content (D1 pictures, 25 per second, a key frame every second) is made once into
# BUILD_DIR/bench/tools/content.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
runs=${RUNS:-7}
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
  "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=16000:duration=4 -c:a mp2 -b:a 32k \
    -f mp2 "$work/es/mp2_16k_mono_4s.mp2"
  "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=$seconds" \
    -c:a g722 -f g722 "$work/tone_16k.g722"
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

# ffmpeg is given the same streams in a container (Matroska, made once here), not raw
# elementary streams to parse: each side reads a container and writes one.
for v in h264 mpeg4; do
  es=$work/es/$([ $v = h264 ] && echo h264_4s.h264 || echo mpeg4_4s.m4v)
  fmt=$([ $v = h264 ] && echo h264 || echo m4v)
  [ -s "$work/${v}_mp2.mkv" ] || "${ff[@]}" -f $fmt -framerate 25 -i "$es" -i "$work/es/sound.mp2" \
    -map 0 -map 1 -c copy "$work/${v}_mp2.mkv"
done
[ -s "$work/mpeg4_g722pcm.mkv" ] || "${ff[@]}" -f m4v -framerate 25 -i "$work/es/mpeg4_4s.m4v" \
  -f s16le -ar 16000 -ac 1 -i "$work/g722.pcm" -map 0 -map 1 -c copy "$work/mpeg4_g722pcm.mkv"

out=$work/out
mkdir -p "$out"
paired=$(dirname "$0")/../support/paired_runs.py
mb=$(du -m "$work/h264_mp2.qvr" | cut -f1)
# The MD5 of one stream's packets.
md5() { "${ff[@]}" -i "$1" -map "0:$2" -c copy -f md5 - 2>/dev/null; }
# Both outputs carry the same video packets (and, where named, the same sound packets).
same() { # ours theirs streams...
  local a=$1 b=$2
  shift 2
  for st in "$@"; do
    if [ "$(md5 "$a" "$st")" != "$(md5 "$b" "$st")" ]; then
      echo "  $st differs between $a and $b" >&2
      return 1
    fi
  done
  echo "  outputs: the same $* packets"
}
case_() { # title, then the paired_runs sides
  echo "$1 ($seconds s of D1, $runs rounds; CPU of the process and its threads)"
  shift
  python3 "$paired" "$runs" "$@" | sed 's/^/  /'
}
for v in h264 mpeg4; do
  for c in mp4 mkv mov; do
    case_ "$v + mp2 copied -> $c" \
      ours -- "$export_tool" -q -y "$work/${v}_mp2.qvr" "$out/ours.$c" --- \
      "ffmpeg -c copy" -- "${ff[@]}" -i "$work/${v}_mp2.mkv" -map 0 -c copy "$out/ffmpeg.$c"
    same "$out/ours.$c" "$out/ffmpeg.$c" v a
  done
done
# Sound transcoded: ours decodes G.722 and stores PCM (mkv, mov) or encodes AAC (mp4);
# ffmpeg copies the video and stores or encodes the same PCM.
for c in mp4 mkv mov; do
  acodec=$([ $c = mp4 ] && echo "aac -b:a 80k" || echo pcm_s16le)
  case_ "mpeg4 + G.722 -> $([ $c = mp4 ] && echo AAC || echo PCM) in $c" \
    ours -- "$export_tool" -q -y "$work/mpeg4_short_v1_g722.qvr" "$out/ours_g722.$c" --- \
    "ffmpeg" -- "${ff[@]}" -i "$work/mpeg4_g722pcm.mkv" -map 0 -c:v copy -c:a $acodec "$out/ffmpeg_g722.$c"
  if [ $c = mp4 ]; then same "$out/ours_g722.$c" "$out/ffmpeg_g722.$c" v; else same "$out/ours_g722.$c" "$out/ffmpeg_g722.$c" v a; fi
done
echo "(the recording is ${mb} MB)"
