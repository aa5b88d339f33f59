# /etc/bash.bashrc of the test machine: interactive bash keeps the prompt its login set,
# with two hooks for the harness that show nothing on the screen. Their files are in
# /run/e2e/ttyN, which the login made for this user.
[ -z "${PS1-}" ] && return
__e2e_dir=$(tty)
__e2e_dir=/run/e2e/${__e2e_dir##*/}
[ -w "$__e2e_dir" ] || return

# Before every prompt: "PID UID N STATUS", the Nth prompt of this shell and the status of
# the command before it.
__e2e_prompts=0
__e2e_prompt() {
  local status=$?
  __e2e_prompts=$((__e2e_prompts + 1))
  printf '%s %s %s %s\n' $$ "$UID" $__e2e_prompts $status >"$__e2e_dir/prompt"
}
PROMPT_COMMAND=__e2e_prompt

# Ctrl+X Ctrl+L, which nobody types: the cursor's place and the line being edited, each
# ended by a NUL.
__e2e_line() {
  printf '%s\0%s\0' "$READLINE_POINT" "$READLINE_LINE" >"$__e2e_dir/line"
}
bind -x '"\C-x\C-l": __e2e_line'
