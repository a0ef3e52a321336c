# SPDX-License-Identifier: BSD-3-Clause
# bash completion for accountctl: its commands and each command's options, read from the
# program's own help, so that they follow the program they complete.
_accountctl()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local prog=${COMP_WORDS[0]} command= i words
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --data-dir | --deployment) ((i++)) ;;
        -*) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done
    case $prev in
    --data-dir | --out)
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    --deployment | --*-file)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    esac
    if [[ -n $command ]]; then
        words=$(LC_ALL=C "$prog" "$command" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*')
    elif [[ $cur == -* ]]; then
        words="$(LC_ALL=C "$prog" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*')
            --verbose --show-token --version"
    else
        words=$(LC_ALL=C "$prog" --help 2>/dev/null |
            sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
    fi
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
}
complete -F _accountctl accountctl accountctl-qt6
