"""End-to-end scenarios: the layouts of xkb-data on the mirror, with real keys through qemu's
keyboard and the guest's kernel, at bash, mc and nano.

Importing this module registers the scenarios with scenarios.SCENARIOS. Every key at every
level of a layout is typed at bash on the mirror, and bash's line must hold exactly what
xkb-data's symbols give (keys.py reads them, never the daemon or libxkbcommon), with the
kernel's keymap that Debian sets up (console-setup's `us`, made here with ckbcomp as
setupcon does) and with console-data's `us`, on both routes. On a CP1256 console what the
keys make is worked out from the README's words: Persian yeh as Arabic yeh, Persian and
Arabic-Indic digits as European ones, and what the set cannot hold not at all (the bell).
Alt with a key must do at bash, mc and nano on the mirror what it does on VT 2 itself.
"""

import os
import re
import shlex
import shutil
import subprocess
import unicodedata

import keys
from scenario_day import CP1256, UTF8
from scenarios import OWN_VT, check, scenario

# The layouts of the languages besides those the daemon always had: Hebrew, Urdu,
# Sindhi, Pashto and Dari, Sorani Kurdish, Uyghur.
RTL_LAYOUTS = ("il", "pk", "pk(urd-crulp)", "pk(urd-nla)", "pk(snd)", "af", "af(ps)", "iq(ku_ara)",
               "ir(ku_ara)", "cn(ug)")


def keyed(text, charset):
    """What bash holds for text typed on the mirror of a console in charset."""
    if charset == "utf-8":
        return text
    out = []
    for c in text.replace("ی", "ي"):
        if unicodedata.category(c) == "Nd" and not c.isascii():
            c = str(unicodedata.digit(c))
        try:
            c.encode(charset)
        except UnicodeEncodeError:
            continue
        out.append(c)
    return "".join(out)


def ckbcomp_us():
    """The kernel keymap console-setup makes for `us` (what setupcon hands loadkeys)."""
    ckbcomp = shutil.which("ckbcomp")
    check(ckbcomp is not None, "ckbcomp (console-setup) is installed on the host")
    return subprocess.run([ckbcomp, "-layout", "us"], check=True, stdout=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, LC_ALL="C.UTF-8")).stdout


def load_keymap(vm, which):
    """The system's keymap, as root loads it: console-setup's us, or console-data's."""
    if which == "ckbcomp":
        vm.write_file("/tmp/ckbcomp-us.map", ckbcomp_us())
        vm.run("loadkeys /tmp/ckbcomp-us.map >/dev/null")
    else:
        vm.run("loadkeys us >/dev/null")


def mirrored(s, route, keymaps=("us", "ir"), login=True):
    """VT 2 logged in for the route (unless it is already), registered with keymaps while
    another VT shows (an attach before its settings would take VT 2 out of UTF-8), and shown
    on the mirror."""
    if login:
        s.login(2, "user", route.lang)
    s.chvt(1)
    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("keymaps", "2", *(shlex.quote(k) for k in keymaps))
    s.ctl("bidi", "2", "on", route.charset)
    s.ctl("direction", "2", route.direction)
    s.chvt(1)
    s.chvt(2)
    s.wait_active(OWN_VT)
    s.wait_prompt(2)


def first_difference(got, want):
    return next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))


def type_every_key(s, route, layouts):
    """Each layout in force in turn, every key at every level typed at bash's prompt."""
    for layout in layouts:
        s.ctl("keymaps", "2", shlex.quote(layout), "us")
        pressed = keys.everykey(layout)
        s.vm.sendkeys([k for k, _ in pressed])
        text = "".join(c for _, c in pressed)
        want = keyed(text, route.charset)
        got, _ = s.edited_line(2, expect=(want, len(want)))
        if got != want:
            at = first_difference(got, want)
            # The key of the first character that differs, counted in the text typed.
            typed = next((i for i in range(len(text)) if keyed(text[:i + 1], route.charset)[at:at + 1]), 0)
            raise AssertionError("%s on a %s console, the kernel's keymap %s: bash holds %r, expected %r; "
                                 "first difference at %d (key %s gave %r, xkb-data says %r)"
                                 % (layout, route.charset, s.keymap, got, want, at, pressed[typed][0],
                                    got[at:at + 1], want[at:at + 1]))
        s.sti(2, b"\x05\x15")  # Ctrl+E Ctrl+U: the line cleared for the next


def every_key(s, route, keymap, layouts=("ir", "ara", "us")):
    s.keymap = keymap
    load_keymap(s.vm, keymap)
    mirrored(s, route)
    type_every_key(s, route, layouts)
    check(b"layout" not in s.daemon_err(), "the daemon reported: %r" % s.daemon_err())


@scenario("layouts: every key of ir, ara and us at every level, console-setup's us, UTF-8")
def every_key_ckbcomp_utf8(s):
    every_key(s, UTF8, "ckbcomp")


@scenario("layouts: every key of ir, ara and us at every level, console-setup's us, CP1256")
def every_key_ckbcomp_cp1256(s):
    every_key(s, CP1256, "ckbcomp")


@scenario("layouts: every key of ir, ara and us at every level, console-data's us, UTF-8")
def every_key_consoledata_utf8(s):
    every_key(s, UTF8, "console-data")


@scenario("layouts: every key of ir, ara and us at every level, console-data's us, CP1256")
def every_key_consoledata_cp1256(s):
    every_key(s, CP1256, "console-data")


@scenario("layouts: every key of Hebrew, Urdu, Sindhi, Pashto, Dari, Kurdish and Uyghur layouts, UTF-8")
def every_key_rtl_languages(s):
    every_key(s, UTF8, "ckbcomp", RTL_LAYOUTS)
    st, out = s.ctl("layouts")
    for layout in RTL_LAYOUTS:
        check(any(line.split()[:1] == [layout] for line in out.splitlines()),
              "vizoctl layouts lists %s" % layout)


# --- Alt with a key at bash, mc and nano.

# bash's line after each step: text typed, or keys pressed (qemu names).
BASH_STEPS = [
    ("type", "echo alpha beta gamma"),
    ("keys", ["alt-b", "alt-b"]),  # back two words: before beta
    ("keys", ["alt-d"]),  # beta cut
    ("keys", ["alt-f"]),  # after gamma
    ("keys", ["alt-backspace"]),  # gamma cut
    ("keys", ["alt-dot"]),  # the last command's last word
]


def bash_alt(s):
    """bash's (line, cursor) after each step, the line begun after a command whose last word
    Alt+. takes."""
    s.command("true lastword")
    seen = []
    for kind, what in BASH_STEPS:
        if kind == "type":
            s.sti(2, what.encode())
        else:
            s.vm.sendkeys(what)
        seen.append(s.edited_line(2))
    s.sti(2, b"\x05\x15")
    return seen


def mc_alt(s):
    """mc's screen after Alt+o (the directory under the cursor in the other panel)."""
    # mc starts afresh each time: no history of the run before.
    s.vm.run("rm -rf /tmp/mcalt /home/user/.local/share/mc /home/user/.config/mc /home/user/.cache/mc && "
             "mkdir -p /tmp/mcalt/first /tmp/mcalt/second && chmod -R a+rwx /tmp/mcalt")
    before = s.command("cd /tmp/mcalt && mc", wait=False)
    s.wait_text(2, "first", "second")
    s.wait_idle(2)
    s.vm.sendkeys(["down", "alt-o"])
    shown = s.wait_text(2, "/tmp/mcalt/first").text()
    s.vm.sendkey("f10")
    s.wait_prompt(2, after=before)
    # The folders' times are the moment each run made them.
    return re.sub(r"\d+ \d\d:\d\d", "D HH:MM", shown)


def nano_alt(s):
    """nano's screen after Alt+u (undo) of the last words typed."""
    s.vm.run("rm -f /tmp/nanoalt.txt")
    before = s.command("nano /tmp/nanoalt.txt", wait=False)
    s.wait_idle(2)
    s.sti(2, b"kept line\r")
    s.wait_text(2, "kept line")
    s.sti(2, b"undone")
    s.wait_text(2, "undone")
    s.vm.sendkeys(["alt-u"])
    s.settle(2)
    shown = s.vm.uscreen(2).text()
    # Out without saving, whatever the layout: nano's own keys, pushed into its input.
    s.sti(2, b"\x18")
    s.settle(2)
    s.press(2, b"n")
    s.wait_prompt(2, after=before)
    return shown


def alt_keys(s, route):
    vm = s.vm
    s.keymap = "ckbcomp"
    load_keymap(vm, "ckbcomp")
    # On VT 2 itself, which no daemon mirrors, in the route's mode (the mirror's attach takes
    # an 8-bit console out of UTF-8).
    s.login(2, "user", route.lang)
    vm.run("printf '\\033%%%%%s' >/dev/tty2" % ("G" if route.charset == "utf-8" else "@"))
    s.chvt(2)
    s.wait_active(2)
    itself = bash_alt(s), mc_alt(s), nano_alt(s)
    line, point = itself[0][2]
    check((line, point) == ("echo alpha  gamma", 11), "Alt+d on VT 2 itself: %r" % (itself[0][2],))
    check(itself[0][-1] == ("echo alpha  lastword", 20), "Alt+. on VT 2 itself: %r" % (itself[0][-1],))
    check("undone" not in itself[2] and "kept line" in itself[2], "nano's Alt+u on VT 2 itself")
    # The same on the mirror, in us and in ir.
    mirrored(s, route, login=False)
    for layout in ("us", "ir"):
        got = bash_alt(s), mc_alt(s), nano_alt(s)
        for name, a, b in zip(("bash", "mc", "nano"), got, itself):
            if a != b and isinstance(a, str):  # a screen: the rows that differ
                a, b = ([r for r, o in zip(x.split("\n"), y.split("\n")) if r != o]
                        for x, y in ((a, b), (b, a)))
            check(a == b, "%s with Alt on the mirror in %s (%s) differs from VT 2 itself: %r, expected %r"
                  % (name, layout, route.charset, a, b))
        vm.sendkey("alt-ctrl-h")


@scenario("layouts: Alt at bash, mc and nano as on VT 2 itself, UTF-8")
def alt_keys_utf8(s):
    alt_keys(s, UTF8)


@scenario("layouts: Alt at bash, mc and nano as on VT 2 itself, CP1256")
def alt_keys_cp1256(s):
    alt_keys(s, CP1256)
