# bash completion for tandrel
_tandrel() {
    local cur prev words cword
    _init_completion || return
    local commands="status list edit release copies whoami kind check"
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
        status) options="--check --json --kind --lock-ext --help --help-all" ;;
        list) options="--json --lock-ext --help --help-all" ;;
        edit) options="--copy --wait --wait= --kind --lock-ext --help --help-all --" ;;
        release)
            options="--force --rollback --rollback-from --keep --kind --lock-ext --help --help-all"
            ;;
        copies) options="--prune --dry-run --json --help --help-all" ;;
        whoami) options="--json --help --help-all" ;;
        kind) options="--json --help --help-all" ;;
        check) options="--json --help --help-all" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == copies ]]; then
        return
    elif [[ $command == list || $command == check ]]; then
        _filedir -d
    elif [[ $command != whoami && $command != kind ]]; then
        _filedir
    fi
} && complete -F _tandrel tandrel
