#!/usr/bin/env bash
# Makes the test content: elementary streams from ffmpeg's test sources and real
# encoders, then recordings written from them by qelvano-mux. Every file is described
# in CONTENTS.md beside this script.
#
# usage: make_content.sh QELVANO_MUX OUTPUT_DIR [FFMPEG [FFPROBE]]
#
# The encoded streams are kept between runs while this script is unchanged; the
# recordings are written again every run, so that they follow qelvano-mux.
set -euo pipefail

mux=$1
out=$2
ffmpeg=${3:-ffmpeg}
ffprobe=${4:-ffprobe}

for tool in "$ffmpeg" "$ffprobe"; do
  command -v "$tool" >/dev/null || { echo "make_content: $tool not found (scripts/setup.sh installs ffmpeg)" >&2; exit 1; }
done

es=$out/es
mkdir -p "$es"
stamp=$(cat "$0" | sha256sum | cut -d' ' -f1)

encode() {
  local ff=("$ffmpeg" -nostdin -v error -y -threads 1)
  local pic=testsrc2=size=320x240:rate=25
  # x264 on one thread: its output depends on its thread count, which follows the cores.
  local x264=(-c:v libx264 -preset veryfast -g 25 -bf 0 -x264-params keyint_min=25:scenecut=0:threads=1)
  local mp4v=(-c:v mpeg4 -g 25 -bf 0)
  "${ff[@]}" -f lavfi -i $pic:duration=4 "${mp4v[@]}" -b:v 400k -f m4v "$es/mpeg4_4s.m4v" &
  "${ff[@]}" -f lavfi -i $pic:duration=12 "${mp4v[@]}" -b:v 800k -f m4v "$es/mpeg4_12s.m4v" &
  "${ff[@]}" -f lavfi -i $pic:duration=4 "${x264[@]}" -b:v 400k -f h264 "$es/h264_4s.h264" &
  "${ff[@]}" -f lavfi -i $pic:duration=12 "${x264[@]}":aud=1 -b:v 800k -f h264 "$es/h264_12s_aud.h264" &
  # MPEG-4 at D1 (704x576), for the XviD decoder and the size-change recording, and at
  # a size that is no multiple of 16 (picture padding, odd chroma sizes).
  "${ff[@]}" -f lavfi -i testsrc2=size=704x576:rate=25:duration=4 "${mp4v[@]}" -b:v 2000k -f m4v "$es/mpeg4_d1_4s.m4v" &
  "${ff[@]}" -f lavfi -i testsrc2=size=202x150:rate=25:duration=1 "${mp4v[@]}" -b:v 300k -f m4v "$es/mpeg4_202x150_1s.m4v" &
  # (end of the D1 MPEG-4 block)
  "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=16000:duration=4 -c:a mp2 -b:a 32k -f mp2 "$es/mp2_16k_mono_4s.mp2" &
  "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=24000:duration=4 -c:a mp2 -b:a 48k -f mp2 "$es/mp2_24k_mono_4s.mp2" &
  "${ff[@]}" -f lavfi -i sine=frequency=1000:sample_rate=32000:duration=12 -ac 2 -c:a mp2 -b:a 128k -f mp2 "$es/mp2_32k_stereo_12s.mp2" &
  # H.264 beyond 320x240: interlaced D1 (50 pictures/s woven into 25 top-field-first
  # frames, coded MBAFF), 1080p, and 720p for the decoder benchmark.
  "${ff[@]}" -f lavfi -i testsrc2=size=720x576:rate=50:duration=3 -vf tinterlace=interleave_top \
    "${x264[@]}":interlaced=1 -b:v 1500k -f h264 "$es/h264_interlaced_720x576_3s.h264" &
  "${ff[@]}" -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=2 "${x264[@]}" -b:v 3000k -f h264 "$es/h264_1080p_2s.h264" &
  "${ff[@]}" -f lavfi -i testsrc2=size=1280x720:rate=25:duration=4 "${x264[@]}" -b:v 2000k -f h264 "$es/h264_720p_4s.h264" &
  # B-frames: each encoded once into Matroska, whose packets keep every picture's time,
  # and copied out of it as the elementary stream a recording carries.
  local cif=testsrc2=size=352x288:rate=25:duration=3
  local x264bf=(-c:v libx264 -preset veryfast -g 25 -bf 2 -x264-params keyint_min=25:scenecut=0:threads=1)
  bframes() { # NAME EXT BSF ENCODER-OPTIONS...
    local name=$1 ext=$2 bsf=$3
    shift 3
    "${ff[@]}" -f lavfi -i $cif "$@" -b:v 500k "$es/$name.mkv" &&
      "${ff[@]}" -i "$es/$name.mkv" -c copy -bsf:v "$bsf" -f "$ext" "$es/$name.$ext"
  }
  bframes h264_high_bf2 h264 h264_mp4toannexb "${x264bf[@]}" -profile:v high &
  bframes h264_main_bf2 h264 h264_mp4toannexb "${x264bf[@]}" -profile:v main &
  bframes mpeg4_bf1 m4v dump_extra=freq=keyframe -c:v mpeg4 -g 25 -bf 1 &
  bframes mpeg4_bf2 m4v dump_extra=freq=keyframe -c:v mpeg4 -g 25 -bf 2 &
  bframes mpeg4_bf1_qpel m4v dump_extra=freq=keyframe -c:v mpeg4 -g 25 -bf 1 -flags +qpel &
  bframes mpeg4_bf2_qpel m4v dump_extra=freq=keyframe -c:v mpeg4 -g 25 -bf 2 -flags +qpel &
  local failed=0
  for job in $(jobs -p); do wait "$job" || failed=1; done
  [ $failed -eq 0 ] || { echo "make_content: ffmpeg failed" >&2; exit 1; }

  # ffprobe's packet list of every stream: the reference for the splitter tests.
  for v in "$es"/*.m4v "$es"/*.h264 "$es"/*.mp2; do
    "$ffprobe" -v error -show_packets -show_entries packet=size,flags -of csv=p=0 "$v" > "$v.packets.csv"
  done
  # The B-frame streams: each packet's time (decoding order), and the time of each
  # picture ffmpeg's decoder gives (display order).
  for m in "$es"/*.mkv; do
    "$ffprobe" -v error -select_streams v -show_entries packet=pts -of csv=p=0 "$m" > "${m%.mkv}.pts"
    "$ffprobe" -v error -select_streams v -show_entries frame=best_effort_timestamp -of default=nw=1:nk=1 "$m" \
      > "${m%.mkv}.frames"
  done
  echo "$stamp" > "$es/stamp"
}

streams=(mpeg4_4s.m4v mpeg4_12s.m4v h264_4s.h264 h264_12s_aud.h264
         mp2_16k_mono_4s.mp2 mp2_24k_mono_4s.mp2 mp2_32k_stereo_12s.mp2)
# D1 MPEG-4
streams+=(mpeg4_d1_4s.m4v mpeg4_202x150_1s.m4v)
streams+=(h264_interlaced_720x576_3s.h264 h264_1080p_2s.h264 h264_720p_4s.h264)
bframe_streams=(h264_high_bf2.h264 h264_main_bf2.h264 mpeg4_bf1.m4v mpeg4_bf2.m4v mpeg4_bf1_qpel.m4v
                mpeg4_bf2_qpel.m4v)
streams+=("${bframe_streams[@]}")
complete=1
for s in "${streams[@]}"; do
  [ -s "$es/$s" ] && [ -s "$es/$s.packets.csv" ] || complete=0
done
if [ $complete -eq 0 ] || [ "$(cat "$es/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -f "$es"/*
  encode
fi

# recording NAME MUX-OPTIONS...: writes NAME.qvr and its frame list NAME.list.
recording() {
  local name=$1
  shift
  "$mux" "$@" -o "$out/$name.qvr" --list > "$out/$name.list"
}

recording mpeg4_short_v1 -v "$es/mpeg4_4s.m4v"
recording mpeg4_long_v2_mp2_24k -v "$es/mpeg4_4s.m4v" -a "$es/mp2_24k_mono_4s.mp2" --form long --version 2
recording mpeg4_long_v1_mp2_32k_12s -v "$es/mpeg4_12s.m4v" -a "$es/mp2_32k_stereo_12s.mp2" --form long
recording h264_short_v1_midgop -v "$es/h264_4s.h264" --first-picture 10 --start 400
recording h264_short_v1_mp2_16k -v "$es/h264_4s.h264" -a "$es/mp2_16k_mono_4s.mp2"
recording h264_short_v2_12s -v "$es/h264_12s_aud.h264" --version 2
recording h264_long_v2_embedded_12s -v "$es/h264_12s_aud.h264" -a "$es/mp2_32k_stereo_12s.mp2" \
  --form long --version 2 --embed-header 0,100,200
recording h264_short_v1 -v "$es/h264_4s.h264"
recording h264_short_v1_wrapped_12s -v "$es/h264_12s_aud.h264" --start 4294961296
recording mpeg4_short_v1_damaged -v "$es/mpeg4_4s.m4v" -a "$es/mp2_16k_mono_4s.mp2" \
  --garbage 10:500 --garbage 40:37 --flip 60:0:0x01 --flip 70:100:0x80 --truncate 100
recording h264_long_v1_damaged -v "$es/h264_4s.h264" --form long \
  --garbage 5:1000 --flip 30:23:0x40 --truncate 1

# D1 MPEG-4, and embedded headers that change the picture size or the codec mid-file.
recording mpeg4_d1_short_v1 -v "$es/mpeg4_d1_4s.m4v"
recording mpeg4_size_change_long_v1 -v "$es/mpeg4_4s.m4v" -v "$es/mpeg4_d1_4s.m4v" --form long
recording codec_change_long_v1 -v "$es/mpeg4_4s.m4v" -v "$es/h264_4s.h264" --form long
# H.264 beyond 320x240.
recording h264_interlaced_short_v1 -v "$es/h264_interlaced_720x576_3s.h264"
recording h264_1080p_short_v1 -v "$es/h264_1080p_2s.h264"
# B-frames in decoding order, each frame stamped with its picture's own time.
for s in "${bframe_streams[@]}"; do
  recording "${s%.*}" -v "$es/$s" --timestamps "$es/${s%.*}.pts"
done
# The packed bitstream: one picture per slot, so the frame rate gives each its time.
recording mpeg4_bf1_packed -v "$es/mpeg4_bf1.m4v" --pack-bframes
recording mpeg4_bf2_packed -v "$es/mpeg4_bf2.m4v" --pack-bframes
