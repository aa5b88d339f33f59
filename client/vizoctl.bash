# bash completion for vizoctl. Commands, the settings' words, charsets and kit sizes come
# from vizoctl's own --help, so they follow the installed vizoctl (a setting's command is
# "NAME VT WORD|WORD..."); layouts from `vizoctl layouts`.

_vizoctl_help() {
  command vizoctl --help 2>/dev/null
}

# Words of the usage line of one command, e.g. the charsets of "bidi".
_vizoctl_usage() {
  _vizoctl_help | sed -n "s/^  $1 //p" | head -n 1
}

_vizoctl_commands() {
  _vizoctl_help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p'
}

# The words of a setting's command "NAME VT a|b|c", e.g. "auto ltr rtl" for paragraph;
# nothing for a command of another form.
_vizoctl_setting_words() {
  _vizoctl_usage "$1" | sed -n 's/^VT \([a-z0-9|-]*\)$/\1/p' | tr '|' ' '
}

_vizoctl_charsets() {
  # bidi VT on|off [utf-8|cp1256|iso8859-6|isiri3342]
  _vizoctl_usage bidi | sed -n 's/.*\[\([^]]*\)\][[:space:]]*$/\1/p' | tr '|' ' '
}

_vizoctl_kit_charsets() {
  # kit VT utf-8|cp1256|iso8859-6|isiri3342 [--size ...] [--dir DIR]
  _vizoctl_usage kit | awk '{print $2}' | tr '|' ' '
}

_vizoctl_convert_charsets() {
  # convert cp1256|iso8859-6|isiri3342 [FILE...]
  _vizoctl_usage convert | awk '{print $1}' | tr '|' ' '
}

_vizoctl_kit_sizes() {
  _vizoctl_usage kit | sed -n 's/.*--size \([^] ]*\).*/\1/p' | tr '|' ' '
}

_vizoctl_kit_languages() {
  _vizoctl_usage kit | sed -n 's/.*--lang \([^] ]*\).*/\1/p' | tr '|' ' '
}

_vizoctl_layouts() {
  command vizoctl layouts 2>/dev/null | awk 'NF {print $1}'
}

# The layouts that begin with the word being completed, then its files. The word as typed
# may hold the backslashes or the opening quote of a variant's parentheses; each layout is
# offered as the shell must read it: ir\(pes_keypad\).
_vizoctl_complete_layouts() {
  local cur=$1 plain name
  plain=${cur//\\/}
  plain=${plain#[\"\']}
  COMPREPLY=()
  while read -r name; do
    [[ $name == "$plain"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done < <(_vizoctl_layouts)
  COMPREPLY+=($(compgen -f -- "$cur"))
}

_vizoctl_vts() {
  local vts="" n
  for n in $(seq 1 63); do vts="$vts $n"; done
  [ "${1:-}" = current ] && vts="current$vts"
  echo "$vts"
}

_vizoctl() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  local i cmd="" at=0
  COMPREPLY=()
  # The command is the first word that is neither an option nor an option's value.
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --ior | --timeout) ((i++)) ;;
      -*) ;;
      *) cmd=${COMP_WORDS[i]}; at=$i; break ;;
    esac
  done
  case $prev in
    --ior) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --timeout) return ;;
  esac
  if [ -z "$cmd" ]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--ior --help" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$(_vizoctl_commands)" -- "$cur"))
    fi
    return
  fi
  local n=$((COMP_CWORD - at))  # 1 for the command's first argument
  local words=""
  case $cmd in
    add | remove)
      [ $n -eq 1 ] && words=$(_vizoctl_vts) ;;
    bidi)
      case $n in 1) words=$(_vizoctl_vts current) ;; 2) words="on off" ;; 3) words=$(_vizoctl_charsets) ;; esac ;;
    glyphs)
      case $n in
        1) words=$(_vizoctl_vts current) ;;
        2) words="on off load" ;;
        3) [ "$prev" = load ] && COMPREPLY=($(compgen -f -- "$cur")); return ;;
      esac ;;
    glyph)
      [ $n -eq 1 ] && words=$(_vizoctl_vts current) ;;
    keymaps)
      case $n in
        1) words=$(_vizoctl_vts current) ;;
        2 | 3) _vizoctl_complete_layouts "$cur"; return ;;
      esac ;;
    default-keymap)
      [ $n -eq 1 ] && _vizoctl_complete_layouts "$cur"
      return ;;
    apply | start)
      [ $n -eq 1 ] && COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    kit)
      case $prev in
        --size) words=$(_vizoctl_kit_sizes) ;;
        --lang) words=$(_vizoctl_kit_languages) ;;
        --dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        *)
          case $n in
            1) words=$(_vizoctl_vts current) ;;
            2) words=$(_vizoctl_kit_charsets) ;;
            *) words="--size --lang --dir" ;;
          esac ;;
      esac ;;
    convert)
      if [ $n -eq 1 ]; then
        words=$(_vizoctl_convert_charsets)
      else
        COMPREPLY=($(compgen -f -- "$cur"))
        return
      fi ;;
    status)
      [ $n -eq 1 ] && words="--json" ;;
    *)
      # A setting: its VT, then one of its words.
      local setting
      setting=$(_vizoctl_setting_words "$cmd")
      [ -n "$setting" ] && case $n in 1) words=$(_vizoctl_vts current) ;; 2) words=$setting ;; esac ;;
  esac
  [ -n "$words" ] && COMPREPLY=($(compgen -W "$words" -- "$cur"))
  return 0
}

complete -F _vizoctl vizoctl
