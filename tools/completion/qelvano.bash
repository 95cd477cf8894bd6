# bash completion for qelvano-play, qelvano-export, qelvano-info and qelvano-mux: their
# options, the values some options take, and files of the kinds they read and write.
# Installed once per command name, as bash-completion loads completions on demand.

# Folders, and files that end in one of the extensions given (any file without one).
_qelvano_files()
{
    local cur=${COMP_WORDS[COMP_CWORD]} ext
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    if (($# == 0)); then
        COMPREPLY+=($(compgen -f -- "$cur"))
        return
    fi
    COMPREPLY+=($(compgen -d -- "$cur"))
    for ext in "$@"; do
        COMPREPLY+=($(compgen -f -X "!*.$ext" -- "$cur"))
    done
}

# The options in $1 (one string), or files as _qelvano_files with the rest.
_qelvano_options_or_files()
{
    local cur=${COMP_WORDS[COMP_CWORD]} options=$1
    shift
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        _qelvano_files "$@"
    fi
}

_qelvano_play()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    --snapshot-format) COMPREPLY=($(compgen -W "bmp png" -- "$cur")); return ;;
    --osd-level) COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur")); return ;;
    --audio-out) _qelvano_files wav; return ;;
    --record) _qelvano_files qvr; return ;;
    --asf) _qelvano_files asf; return ;;
    --snapshot-at) return ;; # a time
    esac
    # The file that follows --snapshot-at TIME.
    if ((COMP_CWORD >= 3)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --snapshot-at ]]; then
        _qelvano_files png bmp
        return
    fi
    _qelvano_options_or_files "--stream --headless --loop --snapshot-at --snapshot-format --audio-out
        --record --asf --osd-level --stretch --help"
}

_qelvano_export()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i files=0
    COMPREPLY=()
    case $prev in
    --from | --to) return ;; # a time
    esac
    # The second file named is the output.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --from | --to) ((i++)) ;;
        -*) ;;
        *) ((files++)) ;;
        esac
    done
    local options="--from --to --exact --hash-file -y -n --quiet --help"
    if ((files == 1)); then
        _qelvano_options_or_files "$options" mp4 m4v mkv mov
    else
        _qelvano_options_or_files "$options"
    fi
}

_qelvano_info()
{
    COMPREPLY=()
    _qelvano_options_or_files "--json --frames --help"
}

_qelvano_mux()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    -v | --video) _qelvano_files m4v h264 264 avc cmp; return ;;
    -a | --audio) _qelvano_files mp2 mp3; return ;;
    -o | --output) _qelvano_files qvr; return ;;
    --timestamps) _qelvano_files; return ;;
    --video-format) COMPREPLY=($(compgen -W "m4v h264" -- "$cur")); return ;;
    --form) COMPREPLY=($(compgen -W "short long" -- "$cur")); return ;;
    --version) COMPREPLY=($(compgen -W "1 2" -- "$cur")); return ;;
    --audio-flag) COMPREPLY=($(compgen -W "0 1" -- "$cur")); return ;;
    -r | --rate | --start | --first-picture | --embed-header | --size | --video-codec | --audio-codec | \
        --garbage | --flip | --truncate | --cut | --video-length | --embed-size | --embed-codec | --seed)
        return ;;
    esac
    COMPREPLY=($(compgen -W "--video --video-format --pack-bframes --audio --output --rate --start --timestamps
        --first-picture --form --version --embed-header --size --video-codec --audio-codec --audio-flag --garbage
        --flip --truncate --cut --video-length --embed-size --embed-codec --seed --list --help" -- "$cur"))
}

complete -F _qelvano_play qelvano-play
complete -F _qelvano_export qelvano-export
complete -F _qelvano_info qelvano-info
complete -F _qelvano_mux qelvano-mux
