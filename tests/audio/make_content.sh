#!/usr/bin/env bash
# Makes the sound test content with ffmpeg's encoders into the directory given, once:
# G.722 at 64 kbit/s (a chirp and noise), and MP2 and MP3 at 16, 24 and 32 kHz (MP2 mono
# and stereo at each, and ten seconds at 16 kHz), each with
# a list of its frames (size,offset) as ffprobe's parser cuts them; with qelvano-mux as
# the second argument also a ten-second recording of H.264 pictures with that MP2 sound.
set -euo pipefail
out=$1
mux=${2:-}
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# name, then the ffmpeg arguments that make it.
gen() {
  local name=$1
  shift
  [ -s "$name" ] && return 0
  ff "$@" "tmp.$name"
  mv "tmp.$name" "$name"
}

# A chirp sweeping the whole band and white noise, both at half scale, and the chirp near
# full scale, loud enough to drive the decoder's output into its limits.
chirp() { echo "aevalsrc=$1*sin(2*PI*(50*t+1950*t*t)):s=16000:d=2"; }
gen chirp.g722 -f lavfi -i "$(chirp 0.5)" -c:a g722 -f g722
gen noise.g722 -f lavfi -i 'anoisesrc=d=2:c=white:r=16000:a=0.5' -c:a g722 -f g722
gen loud.g722 -f lavfi -i "$(chirp 0.95)" -c:a g722 -f g722

# MPEG audio: a sweep and a tone (stereo) or a sweep with noise (mono), 2 seconds.
src() { echo "aevalsrc=0.5*sin(2*PI*(50*t+$(( $1 / 8 ))*t*t))|0.3*sin(2*PI*660*t)+0.05*(random(0)-0.5):s=$1:d=2"; }
mono() { echo "aevalsrc=0.5*sin(2*PI*(50*t+$(( $1 / 8 ))*t*t))+0.1*(random(0)-0.5):s=$1:d=2"; }
mp3() { echo -c:a libmp3lame -write_xing 0 -id3v2_version 0 -write_id3v1 0 -f mp3; }

gen mp2_16k.mp2 -f lavfi -i "$(mono 16000)" -c:a mp2 -b:a 64k -f mp2
gen mp2_24k.mp2 -f lavfi -i "$(src 24000)" -c:a mp2 -b:a 96k -f mp2
gen mp2_32k.mp2 -f lavfi -i "$(src 32000)" -c:a mp2 -b:a 192k -f mp2
gen mp2_16k_stereo.mp2 -f lavfi -i "$(src 16000)" -c:a mp2 -b:a 96k -f mp2
gen mp2_24k_mono.mp2 -f lavfi -i "$(mono 24000)" -c:a mp2 -b:a 64k -f mp2
gen mp2_32k_mono.mp2 -f lavfi -i "$(mono 32000)" -c:a mp2 -b:a 96k -f mp2
# Ten seconds, for playing across several passes round a three-second sound buffer.
gen mp2_16k_10s.mp2 -f lavfi -i "aevalsrc=0.5*sin(2*PI*(50*t+400*t*t))+0.1*(random(0)-0.5):s=16000:d=10" -c:a mp2 -b:a 64k -f mp2
gen mp3_16k.mp3 -f lavfi -i "$(mono 16000)" $(mp3) -b:a 32k
gen mp3_24k.mp3 -f lavfi -i "$(src 24000)" $(mp3) -q:a 4
gen mp3_32k.mp3 -f lavfi -i "$(src 32000)" $(mp3) -b:a 128k

for f in mp2_16k.mp2 mp2_24k.mp2 mp2_32k.mp2 mp2_16k_stereo.mp2 mp2_24k_mono.mp2 \
         mp2_32k_mono.mp2 mp2_16k_10s.mp2 mp3_16k.mp3 mp3_24k.mp3 mp3_32k.mp3; do
  [ -s "$f.frames" ] && continue
  ffprobe -v error -show_entries packet=pos,size -of csv=p=0 "$f" > "tmp.$f.frames"
  mv "tmp.$f.frames" "$f.frames"
done

# Ten seconds of testsrc2 (25 pictures a second, H.264, a key picture a second) with the
# ten seconds of MP2 chirp and noise: the recording the sound is played from on the real
# clock, against libmpg123's decode of its sound.
if [ -n "$mux" ] && [ ! -s av_16k_10s.qvr ]; then
  [ -s video_10s.h264 ] || {
    ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 -c:v libx264 -preset veryfast \
       -g 25 -bf 0 -b:v 300k -threads 1 -f h264 tmp.video_10s.h264
    mv tmp.video_10s.h264 video_10s.h264
  }
  "$mux" -v video_10s.h264 -a mp2_16k_10s.mp2 -o tmp.av_16k_10s.qvr
  mv tmp.av_16k_10s.qvr av_16k_10s.qvr
fi
# The same with five sound frames from 5 s on made unreadable (their headers damaged):
# the reader resynchronises at the next key picture, the pictures' clock anchors anew.
if [ -n "$mux" ] && [ ! -s av_16k_10s_damaged.qvr ]; then
  flips=$("$mux" -v video_10s.h264 -a mp2_16k_10s.mp2 -o tmp.listed.qvr --list |
          awk 'NR > 1 && $6 > 0 && $4 >= 5000 && n < 5 { printf " --flip %d:0:0xFF", $1; n++ }')
  rm -f tmp.listed.qvr
  # shellcheck disable=SC2086 # the flips are separate arguments
  "$mux" -v video_10s.h264 -a mp2_16k_10s.mp2 -o tmp.av_16k_10s_damaged.qvr $flips
  mv tmp.av_16k_10s_damaged.qvr av_16k_10s_damaged.qvr
fi
