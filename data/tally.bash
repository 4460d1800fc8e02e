# bash completion for tally. The commands and each command's options are
# read from the program's own --help, so they never fall behind it; other
# words complete as file names.
_tally() {
  local cur="${COMP_WORDS[COMP_CWORD]}" command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      --) ;;
      -*) ;;
      *) command="${COMP_WORDS[i]}"; break ;;
    esac
  done
  if [ -z "$command" ]; then
    if [[ "$cur" == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$("${COMP_WORDS[0]}" --help 2>/dev/null |
        sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')" -- "$cur")
    fi
    return 0
  fi
  if [[ "$cur" == --* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$("${COMP_WORDS[0]}" "$command" --help 2>/dev/null |
      head -n 1 | grep -o -- '--[a-z][a-z-]*' | sort -u) --quiet --help" -- "$cur")
    return 0
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  compopt -o filenames 2>/dev/null
  return 0
}
complete -F _tally tally
