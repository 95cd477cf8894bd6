#!/usr/bin/env bash
# ffmpeg's own mpeg4 decoder's pictures of the MPEG-4 test streams, raw yuv420p: the
# reference the XviD decoder is compared with.
# usage: mpeg4_reference.sh FFMPEG CONTENT_DIR
set -euo pipefail
ffmpeg=$1
content=$2
mkdir -p "$content/engine"
for s in mpeg4_4s mpeg4_d1_4s mpeg4_202x150_1s; do
  "$ffmpeg" -nostdin -v error -y -threads 1 -c:v mpeg4 -i "$content/es/$s.m4v" \
    -f rawvideo -pix_fmt yuv420p "$content/engine/$s.yuv"
done
