# bash completion for tandrel
_tandrel() {
    local cur prev words cword
    _init_completion || return
    local commands="status list edit release copies whoami kind"
    local i command=""
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && { _command_offset $((i + 1)); return; }
        [[ ${words[i]} != -* && -z $command ]] && command=${words[i]}
    done
    case $prev in
        --kind) COMPREPLY=($(compgen -W "single multipart archive" -- "$cur")); return ;;
        --copy|--rollback-from) _filedir; return ;;
        --lock-ext|--prune|--wait) return ;;
    esac
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --help-all --version" -- "$cur"))
        return
    fi
    local options
    case $command in
        status) options="--check --json --kind --lock-ext --help" ;;
        list) options="--json --lock-ext --help" ;;
        edit) options="--copy --wait --wait= --kind --lock-ext --help --" ;;
        release) options="--force --rollback --rollback-from --keep --kind --lock-ext --help" ;;
        copies) options="--prune --dry-run --json --help" ;;
        whoami) options="--json --help" ;;
        kind) options="--json --help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == copies ]]; then
        return
    elif [[ $command == list ]]; then
        _filedir -d
    elif [[ $command != whoami && $command != kind ]]; then
        _filedir
    fi
} && complete -F _tandrel tandrel
