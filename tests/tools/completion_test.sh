#!/usr/bin/env bash
# The bash completion of the tools, as bash calls it on TAB: the words offered after what
# was typed.
#
# usage: completion_test.sh COMPLETION_FILE SCRATCH_DIR
set -euo pipefail
source "$1"
mkdir -p "$2" && cd "$2"
rm -rf ./*
touch cam1.qvr snap.png old.bmp notes.txt out.mkv sound.wav
mkdir -p folder
status=0

# complete LINE: what the command's function offers for the last word of LINE (a
# trailing space: an empty last word), sorted, on one line.
complete_line() {
  local line=$1 command
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  command=${COMP_WORDS[0]}
  COMPREPLY=()
  "$(complete -p "$command" | sed 's/.*-F \([^ ]*\) .*/\1/')" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
  local got
  got=$(complete_line "$1")
  if [ "$got" != "$2" ]; then
    echo "completion_test: '$1': got '$got', expected '$2'" >&2
    status=1
  fi
}

expect "qelvano-play --osd" "--osd-level"
expect "qelvano-play --osd-level " "0 1 2 3"
expect "qelvano-play --snapshot-format " "bmp png"
expect "qelvano-play --snapshot-at 1.5 " "folder old.bmp snap.png"
expect "qelvano-play --audio-out " "folder sound.wav"
expect "qelvano-play --st" "--stream --stretch"
expect "qelvano-play cam" "cam1.qvr"
expect "qelvano-export -" "--exact --from --hash-file --help --quiet --to -n -y"
expect "qelvano-export --from 3 cam1.qvr " "folder out.mkv"
expect "qelvano-export --from " ""
expect "qelvano-info --" "--frames --help --json"
expect "qelvano-mux --form " "long short"
expect "qelvano-mux -o " "cam1.qvr folder"
exit $status
