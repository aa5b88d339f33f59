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


# Among ir's keys, those the issue names: Shift+Space ZWNJ, AltGr+Space a no-break space,
# Shift+AltGr+Space U+202F, AltGr+9 LRM, and the four levels of the digit row.
IR_NAMED = {"shift-spc": "\u200c", "alt_r-spc": "\xa0", "shift-alt_r-spc": "\u202f", "alt_r-9": "\u200e",
            "2": "۲", "shift-2": "٬", "alt_r-2": "@", "shift-alt_r-2": "2"}


def every_key(s, route, keymap, layouts=("ir", "ara", "us")):
    pressed = dict(keys.everykey("ir"))
    check(all(pressed.get(k) == c for k, c in IR_NAMED.items()),
          "xkb-data's ir has the keys typed: %r" % {k: pressed.get(k) for k in IR_NAMED})
    s.keymap = keymap
    load_keymap(s.vm, keymap)
    mirrored(s, route)
    type_every_key(s, route, layouts)
    check(b"layout" not in s.daemon_err(), "the daemon reported: %r" % s.daemon_err())


for _keymap, _whose in (("ckbcomp", "console-setup's us"), ("console-data", "console-data's us")):
    for _route, _title in ((UTF8, "UTF-8"), (CP1256, "CP1256")):
        scenario("layouts: every key of ir, ara and us at every level, %s, %s" % (_whose, _title))(
            lambda s, route=_route, keymap=_keymap: every_key(s, route, keymap))


@scenario("layouts: every key of Hebrew, Urdu, Sindhi, Pashto, Dari, Kurdish and Uyghur layouts, UTF-8")
def every_key_rtl_languages(s):
    every_key(s, UTF8, "ckbcomp", RTL_LAYOUTS)
    # Dead keys compose with the next: Dari's AltGr+` (a dead tilde), us(intl)'s ' and ".
    for layout, pressed, want in (("af", ["alt_r-grave_accent", "spc"], "~"),
                                  ("us(intl)", ["apostrophe", "e", "shift-apostrophe", "u"], "éü")):
        s.ctl("keymaps", "2", shlex.quote(layout), "us")
        s.vm.sendkeys(pressed)
        got = s.edited_line(2, expect=(want, len(want)))
        check(got == (want, len(want)), "the dead keys of %s gave %r, expected %r" % (layout, got, want))
        s.sti(2, b"\x05\x15")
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
    # The folders' times are the moment each run made them, and the hint above the command
    # line is one of mc's at random.
    rows = re.sub(r"\d+ \d\d:\d\d", "D HH:MM", shown).split("\n")
    prompt = max((i for i, r in enumerate(rows) if r.startswith("$")), default=0)
    if prompt > 0:
        rows[prompt - 1] = "(hint)"
    return "\n".join(rows)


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


# --- VT switches from the mirror, and keys that must not leak, with the daemon stopped and
# killed.


def in_use(vm):
    """The VTs in use: those whose screen memory opens (the kernel refuses the others)."""
    out = vm.out("for n in $(seq 1 63); do cat /dev/vcsa$n >/dev/null 2>&1 && echo $n; done; true")
    return [int(n) for n in out.split()]


def keyboard_mode(vm, vt):
    return vm.out("kbd_mode -C /dev/tty%d" % vt).strip()


def line_of(s, vt):
    return s.edited_line(vt)[0]


@scenario("layouts: VT switches from the mirror as the kernel makes them, no key of one VT on another, "
          "with the daemon stopped and killed")
def switching(s):
    vm = s.vm
    load_keymap(vm, "ckbcomp")
    mirrored(s, UTF8)
    check("mediumraw" in keyboard_mode(vm, OWN_VT), "the own VT gives key codes: %s" % keyboard_mode(vm, OWN_VT))

    # Alt+F3: what was typed before it is VT 2's; what follows, typed on the mirror before the
    # switch landed or on VT 3 after it, is never VT 2's.
    vm.sendkeys(["a", "b", "c", "alt-f3", "x", "y", "z"])
    s.wait_active(3)
    check(line_of(s, 2) == "abc", "VT 2 holds %r, expected 'abc'" % line_of(s, 2))
    on3 = line_of(s, 3)
    check("xyz".endswith(on3), "VT 3 got %r: only what was typed after the switch landed" % on3)
    s.sti(3, b"\x05\x15")
    # Back with the kernel's Alt+F2 on VT 3, and the mirror's Ctrl+Alt+F1, Alt+Left, Alt+Right.
    vm.sendkey("alt-f2")
    s.wait_active(OWN_VT)
    vm.sendkey("ctrl-alt-f1")
    s.wait_active(1)
    vm.sendkey("alt-f2")
    s.wait_active(OWN_VT)
    # A login that ended leaves its VT allocated with no terminal open: Alt+Left from the
    # mirror goes there, as the kernel's would.
    s.login(OWN_VT - 1)
    s.logout(OWN_VT - 1)
    used = in_use(vm)
    check(OWN_VT - 1 in used, "VT %d stays in use after its login ended: %s" % (OWN_VT - 1, used))
    below = [v for v in used if v < OWN_VT]
    above = [v for v in used if v > OWN_VT]
    vm.sendkey("alt-left")
    s.wait_active(max(below))
    vm.sendkey("alt-f2")
    s.wait_active(OWN_VT)
    vm.sendkey("alt-right")
    s.wait_active(min(above) if above else min(used))
    vm.sendkey("alt-f2")
    s.wait_active(OWN_VT)
    check(line_of(s, 2) == "abc", "VT 2 holds %r after the switches" % line_of(s, 2))

    # The guardian holds the least it can: the user's ids, CAP_SYS_TTY_CONFIG alone, the own
    # VT's terminal and its notes besides the standard three.
    status = vm.out("cat /proc/%d/status" % s.guardian)
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    check(fields["Uid"].split() == ["1000"] * 4, "the guardian's ids: %s" % fields["Uid"])
    tty_config = "%016x" % (1 << 26)
    check(fields["CapEff"].strip() == tty_config and fields["CapPrm"].strip() == tty_config,
          "the guardian keeps CAP_SYS_TTY_CONFIG alone: %s %s" % (fields["CapEff"], fields["CapPrm"]))
    check(fields["NoNewPrivs"].strip() == "1", "the guardian can gain no privilege")
    fds = {int(n): vm.out("readlink /proc/%d/fd/%s" % (s.guardian, n)).strip()
           for n in vm.out("ls /proc/%d/fd" % s.guardian).split()}
    beyond = sorted(re.sub(r"\[\d+\]", "", f) for n, f in fds.items() if n > 2)
    check(fds[0] == "/dev/null" and beyond == ["/dev/tty%d" % OWN_VT, "anon_inode:[signalfd]", "pipe:"],
          "the guardian holds its standard input from /dev/null, the own VT's terminal, its notes "
          "and its signals: %s" % fds)

    # A job-control signal for the process the user started (the guardian) stops nothing.
    vm.run("kill -TSTP %d" % s.guardian)
    state = vm.out("cut -d' ' -f3 /proc/%d/stat" % s.guardian).strip()
    check(state != "T", "the guardian is not stopped by SIGTSTP (state %s)" % state)

    # The daemon stopped while the mirror shows: the kernel's keyboard and VT 2 at once.
    vm.run("kill -STOP %d" % s.pid)
    s.wait_active(2)
    check("mediumraw" not in keyboard_mode(vm, OWN_VT), "the own VT's keyboard is the kernel's again")
    vm.sendkeys(["d", "e", "f"])  # on VT 2 itself
    vm.sendkey("alt-f3")
    s.wait_active(3)
    vm.sendkey("alt-f8")  # the own VT, whose daemon is stopped: its keys are nobody's
    s.wait_active(OWN_VT)
    vm.sendkeys(["l", "e", "a", "k"])
    vm.sendkey("alt-f2")
    s.wait_active(2)
    check(line_of(s, 2) == "abcdef", "VT 2 holds %r while the daemon is stopped" % line_of(s, 2))
    vm.run("kill -CONT %d" % s.pid)
    s.wait_active(OWN_VT)  # it mirrors VT 2 again, its keys raw again
    vm.wait_for("the own VT giving key codes again", lambda: "mediumraw" in keyboard_mode(vm, OWN_VT), 5)
    vm.sendkeys(["g", "h"])
    got = s.edited_line(2, expect=("abcdefgh", 8))
    check(got == ("abcdefgh", 8), "VT 2 holds %r after the daemon went on: no key of the own VT "
          "typed while it was stopped" % (got,))

    # The daemon killed while the mirror shows: the same, and the guardian ends as it did.
    vm.run("kill -KILL %d" % s.pid)
    s.wait_active(2)
    check(s.daemon_status() == "signal 9", "the guardian ended by the daemon's signal: %s" % s.daemon_status())
    check("mediumraw" not in keyboard_mode(vm, OWN_VT), "the own VT's keyboard is the kernel's after the kill")
    vm.sendkey("alt-f8")
    s.wait_active(OWN_VT)
    vm.sendkeys(["l", "e", "a", "k"])
    vm.sendkey("alt-f2")
    s.wait_active(2)
    vm.sendkeys(["i"])
    got = s.edited_line(2, expect=("abcdefghi", 9))
    check(got == ("abcdefghi", 9), "VT 2 holds %r after the kill" % (got,))
    s.sti(2, b"\x05\x15")
