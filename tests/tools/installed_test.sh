#!/usr/bin/env bash
# The tools as installed: into a scratch prefix, run from there (no LD_LIBRARY_PATH, from
# another folder) on real content, then from the prefix moved elsewhere; their man pages
# render and their completion loads.
#
# usage: installed_test.sh BUILD_DIR CONTENT_DIR SCRATCH_DIR
set -euo pipefail
build=$1
content=$(cd "$2" && pwd)
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/work"
prefix=$scratch/prefix
fail() { echo "installed_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
unset LD_LIBRARY_PATH DISPLAY
export QELVANO_AUDIO=none
cd "$scratch/work"

tools="qelvano-play qelvano-export qelvano-info qelvano-mux"
for tool in $tools; do
  "$prefix/bin/$tool" --help | grep -q "^usage: $tool" || fail "$tool --help"
done

# Each tool at its job, the one's output the next one's input.
"$prefix/bin/qelvano-mux" -v "$content/es/h264_4s.h264" -a "$content/es/mp2_16k_mono_4s.mp2" \
  -o rec.qvr || fail "qelvano-mux"
"$prefix/bin/qelvano-info" rec.qvr | grep -q "^plays: *yes" || fail "qelvano-info"
"$prefix/bin/qelvano-play" --snapshot-at 1.5 snap.png rec.qvr 2>/dev/null || fail "qelvano-play --snapshot-at"
[ "$(identify -format '%wx%h' snap.png)" = 320x240 ] || fail "the snapshot is not a 320x240 picture"
"$prefix/bin/qelvano-play" --headless --asf rec.asf rec.qvr 2>play.err || fail "qelvano-play --headless"
grep -q "recorded: rec.asf: 100 pictures" play.err || fail "qelvano-play: $(cat play.err)"
"$prefix/bin/qelvano-export" -q rec.qvr rec.mp4 >hash || fail "qelvano-export"
sha256sum rec.mp4 | cmp -s - hash || fail "the export's hash is not sha256sum's"
[ "$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 rec.mp4)" = 100 ] ||
  fail "ffprobe does not find the 100 pictures in the export"

# The prefix moved as a whole: the tools still find their library.
mv "$prefix" "$scratch/moved"
"$scratch/moved/bin/qelvano-play" --snapshot-at 0 moved.bmp rec.qvr 2>/dev/null || fail "qelvano-play from a moved prefix"

# Man pages, as man finds them, and the completion of each command.
for tool in $tools; do
  MANPATH=$scratch/moved/share/man MANWIDTH=80 man "$tool" 2>/dev/null | grep -q "EXIT STATUS" ||
    fail "man $tool"
  bash -c "source '$scratch/moved/share/bash-completion/completions/$tool' && complete -p $tool" >/dev/null ||
    fail "the completion of $tool does not load"
done
echo "installed_test: the installed tools ran from $prefix and from a moved prefix"
