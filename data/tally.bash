# bash completion for tally. The commands, each command's options and the
# kind of file each argument takes are read from the program's own --help,
# so they never fall behind it: an argument shown as DEF.hdc completes to
# .hdc files, TABLE.dbf to .dbf files, REPORT.rep to .rep files, FILE.sel to
# .sel files, DEF.hdc|TABLE.dbf to both; other words complete as any file
# name.
_tally_files() {
  # _tally_files PATTERN CURRENT [PATTERN2]: folders and the files that match.
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "$2") $(compgen -f -X "!$1" -- "$2") ${3:+$(compgen -f -X "!$3" -- "$2")})
  compopt -o filenames 2>/dev/null
}

_tally() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}" command="" i
  local program="${COMP_WORDS[0]}"
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      -*) ;;
      *) command="${COMP_WORDS[i]}"; break ;;
    esac
  done
  if [ -z "$command" ]; then
    if [[ "$cur" == -* ]]; then
      COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$("$program" --help 2>/dev/null | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')" -- "$cur"))
    fi
    return 0
  fi
  local usage
  usage="$("$program" "$command" --help 2>/dev/null | head -n 1)"
  usage="${usage#usage: tally $command }"
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u) --quiet --help" -- "$cur"))
    return 0
  fi
  # The value of an option: a file of the kind its placeholder names.
  case "$prev" in
    --where-file|--save-where) _tally_files '*.sel' "$cur"; return 0 ;;
    --header) _tally_files '*.hdc' "$cur"; return 0 ;;
    --dialect) COMPREPLY=($(compgen -W "postgres sqlite" -- "$cur")); return 0 ;;
    --date-order) COMPREPLY=($(compgen -W "dmy mdy ymd" -- "$cur")); return 0 ;;
    --where|--encoding|--record|--table|--separator) return 0 ;;
  esac
  # The positional words before this one (options and their values left out).
  local -a placeholders
  read -r -a placeholders <<<"$(sed 's/\[[^]]*\]//g' <<<"$usage")"
  local position=0 skip=0
  for ((i = i + 1; i < COMP_CWORD; i++)); do
    if [ "$skip" = 1 ]; then skip=0; continue; fi
    case "${COMP_WORDS[i]}" in
      --no-index|--quiet|--overwrite|--by-name|--create-indexes|--decimal-comma|--decimal-point) ;;
      --*=*) ;;
      --*) skip=1 ;;
      *) position=$((position + 1)) ;;
    esac
  done
  case "${placeholders[position]:-}" in
    *.hdc\|*.dbf) _tally_files '*.hdc' "$cur" '*.dbf' ;;
    *.hdc) _tally_files '*.hdc' "$cur" ;;
    *.dbf) _tally_files '*.dbf' "$cur" ;;
    *.rep) _tally_files '*.rep' "$cur" ;;
    *.sel) _tally_files '*.sel' "$cur" ;;
    *) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null ;;
  esac
  return 0
}
complete -F _tally tally
