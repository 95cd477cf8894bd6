#!/usr/bin/env bash
# Writes the seeds of the playing targets (corpus/play, corpus/live, corpus/alloc):
# small recordings of every codec made by qelvano-mux from ffmpeg's test sources, and a
# cut of the test content's 320x240 H.264 recording with sound, each behind the target's
# own prefix (see play_session.h, stream_session.h, alloc_fuzzer.cpp).
#
# usage: make_seeds.sh QELVANO_MUX CONTENT_DIR [OUTPUT_CORPUS_DIR]
#   CONTENT_DIR is a build's content/ (the "content" test fixture makes it).
set -euo pipefail

mux=$1
content=$2
corpus=${3:-$(dirname "$0")/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
es=$work/es
mkdir -p "$es" "$corpus"/{play,live,alloc}

ff=(ffmpeg -nostdin -v error -y -threads 1)
x264=(-c:v libx264 -preset veryfast -g 5 -bf 0 -x264-params keyint_min=5:scenecut=0)
m4v=(-c:v mpeg4 -g 5 -bf 0 -qscale:v 16)
src() { echo "testsrc2=size=$1:rate=${3:-25}:duration=$2"; }
"${ff[@]}" -f lavfi -i "$(src 64x48 1.2)" "${m4v[@]}" -f m4v "$es/m4v_64x48_long.m4v"
"${ff[@]}" -f lavfi -i "$(src 64x48 0.8)" "${m4v[@]}" -f m4v "$es/m4v_64x48.m4v"
"${ff[@]}" -f lavfi -i "$(src 96x64 0.4)" "${m4v[@]}" -f m4v "$es/m4v_96x64.m4v"
"${ff[@]}" -f lavfi -i "$(src 66x50 0.4)" "${m4v[@]}" -f m4v "$es/m4v_66x50.m4v"
"${ff[@]}" -f lavfi -i "$(src 64x48 0.8)" "${x264[@]}" -b:v 100k -f h264 "$es/h264_64x48.h264"
"${ff[@]}" -f lavfi -i "$(src 64x48 1.2)" "${x264[@]}" -b:v 100k -f h264 "$es/h264_64x48_long.h264"
"${ff[@]}" -f lavfi -i "$(src 64x48 0.8)" "${x264[@]}:aud=1" -b:v 100k -f h264 "$es/h264_aud_64x48.h264"
# Interlaced at the deinterlacer's smallest width (128).
"${ff[@]}" -f lavfi -i "$(src 128x64 0.4 50)" -vf tinterlace=interleave_top \
  "${x264[@]}:interlaced=1" -b:v 150k -f h264 "$es/h264_int_128x64.h264"
"${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.5 -c:a mp2 -b:a 32k -f mp2 "$es/mp2_16k.mp2"
"${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=32000:duration=0.5 -ac 2 -c:a mp2 -b:a 64k -f mp2 "$es/mp2_32k_st.mp2"

r=$work/rec
mkdir -p "$r"
"$mux" -v "$es/m4v_64x48_long.m4v" -o "$r/m4v_short_v1.qvr"
"$mux" -v "$es/m4v_64x48.m4v" -a "$es/mp2_16k.mp2" --form long --version 2 -o "$r/m4v_long_v2_mp2.qvr"
"$mux" -v "$es/m4v_66x50.m4v" -a "$es/mp2_32k_st.mp2" -o "$r/m4v_odd_mp2_stereo.qvr"
"$mux" -v "$es/h264_64x48.h264" -a "$es/mp2_16k.mp2" -o "$r/h264_short_v1_mp2.qvr"
"$mux" -v "$es/h264_aud_64x48.h264" --form long --version 2 --embed-header 0,5,10 -o "$r/h264_long_v2_embedded.qvr"
"$mux" -v "$es/h264_int_128x64.h264" -o "$r/h264_interlaced.qvr"
"$mux" -v "$es/m4v_64x48.m4v" -v "$es/h264_64x48.h264" --form long -o "$r/codec_change_long.qvr"
"$mux" -v "$es/m4v_64x48.m4v" -v "$es/m4v_96x64.m4v" --form long -o "$r/size_change_long.qvr"
"$mux" -v "$es/h264_64x48_long.h264" --first-picture 2 --start 80 -o "$r/h264_midgop.qvr"
"$mux" -v "$es/m4v_64x48.m4v" -a "$es/mp2_16k.mp2" --garbage 3:300 --flip 6:20:0x40 --truncate 30 -o "$r/m4v_damaged_mp2.qvr"
"$mux" -v "$es/h264_64x48.h264" --start 4294966000 --form long -o "$r/h264_wrap_long.qvr"
# The first five frames (two pictures, three sound frames) of the test content's recording.
head -c 5559 "$content/h264_short_v1_mp2_16k.qvr" > "$r/cut_h264_320x240_mp2.qvr"

python3 - "$r" "$corpus" <<'PY'
import os, struct, sys
rec, corpus = sys.argv[1], sys.argv[2]
def read(name): return open(os.path.join(rec, name + '.qvr'), 'rb').read()
def write(target, name, data): open(os.path.join(corpus, target, name + '.bin'), 'wb').write(data)

# play: options, step count, (control | wait << 4, argument) pairs, the recording.
def play(options, steps=b''): return bytes([options, len(steps) // 2]) + steps
names = [n[:-4] for n in sorted(os.listdir(rec))]
for n in names:
    write('play', n, play(5) + read(n))
write('play', 'steps_m4v_long_v2_mp2', play(5, bytes([0x20,0,1,0,2,0,0x16,0x80,0x14,0,3,0,0x17,0x14])) + read('m4v_long_v2_mp2'))
write('play', 'steps_h264_embedded', play(7, bytes([0x18,0,0x1b,0x31,0x0c,0,0x0d,0,0x19,0,0x0a,0x40,0x0e,0x0a])) + read('h264_long_v2_embedded'))
write('play', 'steps_codec_change', play(13, bytes([0x30,0,0x24,0,4,0,4,0,0x16,0xff])) + read('codec_change_long'))

# live: options, the header (unless the default), pieces behind a (control << 12 | size) word.
def live(name, options, piece, controls={}, default_header=False):
    data = read(name)
    length = 72 if struct.unpack_from('<I', data, 16)[0] == 2 else 60
    out = bytes([options])
    if not default_header:
        out = bytes([options | 2 | (16 if length == 72 else 0)]) + data[:length]
    body, i, n = data[length:], 0, 0
    while i < len(body) and n < 64:
        size = min(piece[n % len(piece)] if isinstance(piece, list) else piece, len(body) - i, 4095)
        out += struct.pack('<H', controls.get(n, 0) << 12 | size) + body[i:i + size]
        i, n = i + size, n + 1
    return out
streams = {
    'm4v_long_v2_mp2_1000': live('m4v_long_v2_mp2', 5, 1000),
    'h264_short_v1_mp2_333': live('h264_short_v1_mp2', 5, 333, {3: 15, 6: 15}),
    'h264_embedded_pause': live('h264_long_v2_embedded', 1, 4095, {1: 1, 2: 2, 3: 15}),
    'codec_change_1500': live('codec_change_long', 1, 1500, {2: 3, 4: 5, 5: 6}),
    'm4v_default_header_100': live('m4v_short_v1', 1, 100, {}, True),
    'm4v_damaged_mp2_511': live('m4v_damaged_mp2', 5, 511, {5: 7}),
    'h264_interlaced_2000': live('h264_interlaced', 1, 2000),
    'size_change_odd_pieces': live('size_change_long', 9, [1, 28, 29, 700, 3000, 17]),
    'm4v_odd_mp2_stereo_snapshot': live('m4v_odd_mp2_stereo', 5, 800, {2: 12, 3: 13, 4: 11, 5: 10}),
    'h264_wrap_long_1200': live('h264_wrap_long', 0, 1200, {2: 15}),
}
for n, d in streams.items():
    write('live', n, d)

# alloc: allocations that succeed, mode (bit 0 every one after fails, bit 1 a stream).
i = 0
for n in sorted(os.listdir(os.path.join(corpus, 'play'))):
    if n.startswith('steps_') or not n.endswith('.bin') or n[:-4] not in names:
        continue
    d = open(os.path.join(corpus, 'play', n), 'rb').read()
    for count in (20, 300, 2000):
        i += 1
        write('alloc', '%s_%d' % (n[:-4], count), struct.pack('<HB', count, i % 2) + d)
for k, (n, d) in enumerate(sorted(streams.items())):
    if k % 2 == 0:
        for count, mode in ((40, 3), (600, 2)):
            write('alloc', 'stream_%s_%d' % (n, count), struct.pack('<HB', count, mode) + d)
PY
