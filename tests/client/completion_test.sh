#!/bin/bash
# The bash completion of vizoctl against the built vizoctl: each case is the words typed
# so far (the last one being completed) and the candidates expected.
#   completion_test.sh COMPLETION-FILE VIZOCTL-DIR
set -u
export PATH="$2:$PATH"
source "$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/fa.glyphs" "$tmp/profile"
failed=0
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vizoctl
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $* -> '$got', expected '$expected'"
    failed=1
  fi
}
commands=$(vizoctl --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' | tr '\n' ' ')
check "${commands% }" vizoctl ""
check "status start stop" vizoctl st
check "bidi" vizoctl --ior /tmp/x bi
check "bidi" vizoctl --timeout 3 bi
check "--ior --help" vizoctl --
check "utf-8 cp1256 iso8859-6 isiri3342" vizoctl bidi 2 on ""
check "on off" vizoctl bidi 2 ""
check "current" vizoctl direction cu
check "6 60 61 62 63" vizoctl add 6
check "rtl ltr" vizoctl direction 2 ""
check "on off" vizoctl segments current ""
check "auto ltr rtl" vizoctl paragraph 2 ""
check "current" vizoctl paragraph cu
check "" vizoctl paragraph 2 rtl ""
check "segments" vizoctl seg
check "utf-8 cp1256 iso8859-6 isiri3342" vizoctl kit 2 ""
check "16 14 8 32x16 28x16" vizoctl kit 2 cp1256 --size ""
check "--size --lang --dir" vizoctl kit 2 utf-8 ""
check "fa ur ps prs ckb ug sd he" vizoctl kit 2 utf-8 --lang ""
check "--json" vizoctl status ""
check "cp1256 iso8859-6 isiri3342" vizoctl convert ""
check "$tmp/fa.glyphs" vizoctl convert cp1256 "$tmp/fa"
check "$tmp/fa.glyphs" vizoctl glyphs 2 load "$tmp/fa"
check "$tmp/profile" vizoctl start "$tmp/pro"
check "$tmp/profile" vizoctl apply "$tmp/pro"
check "" vizoctl stop ""
# Layouts of xkb-data, a variant's parentheses escaped for the shell, whether the word
# being completed escapes or quotes them or not yet.
check 'ir\(pes_keypad\)' vizoctl keymaps 2 'ir(pes'
check 'ir\(pes_keypad\)' vizoctl keymaps 2 'ir\(pes'
check 'ir\(pes_keypad\)' vizoctl keymaps current us "'ir(pes"
check 'pk\(snd\)' vizoctl default-keymap 'pk(sn'
check "$(vizoctl layouts | awk '$1 ~ /^il/ {printf "%s ", $1}' | sed 's/[()]/\\&/g; s/ $//')" vizoctl keymaps 2 il
for c in $commands; do
  case $c in add | remove | bidi | glyphs | glyph | keymaps | default-keymap | apply | kit | convert | status | start | stop | layouts) ;;
  *)
    # Any other is a setting's command: its words come from its usage line.
    COMP_WORDS=(vizoctl "$c" 2 ""); COMP_CWORD=3; COMPREPLY=(); _vizoctl
    [ ${#COMPREPLY[@]} -ge 2 ] || { echo "FAIL: the completion does not know the command '$c'"; failed=1; } ;;
  esac
done
[ $failed -eq 0 ] && echo "completion: all cases pass"
exit $failed
