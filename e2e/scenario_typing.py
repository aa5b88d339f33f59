"""End-to-end scenarios: typing Persian on the mirror, as the unprivileged user.

Importing this module registers the scenarios with scenarios.SCENARIOS.  Keys go in
through qemu's monitor (sendkey), so they pass the guest's real keyboard driver and the
kernel's keymap; what reaches VT 2 is read there by a program in raw mode, byte for byte. The keys for
Persian text come from xkb-data's ISIRI 9147 layout (keys.py), not from the layouts the
project builds.
"""

import json
import os
import shutil
import subprocess

import model
import scenario_kit
from keys import sendkey, sendkeys
from scenarios import OWN_VT, check, scenario

# a s d f on the Persian layout (ISIRI 9147) are ش س ی ب; in each set, with ی written as
# Arabic yeh where the set lacks it.
ASDF = {"cp1256": "d4 d3 ed c8", "isiri3342": "d1 d0 e1 c3", "iso8859-6": "d4 d3 ea c8"}
LATIN_ASDF = "61 73 64 66"


def dumpkeys(vm):
    return vm.out("dumpkeys -C /dev/tty1 | md5sum").split()[0]


def read_typed(s, count, keys, name="typed"):
    """Starts a raw reader of count bytes on VT 2, presses keys, returns the bytes in hex."""
    vm = s.vm
    vm.run("rm -f /tmp/%s" % name)
    # A script, so that VT 2 shows no digits (the mirror model reads letters only), and
    # cleared before the bytes are handed over.
    vm.write_file("/tmp/rd", ("stty raw -echo; head -c %d | od -An -tx1 >/tmp/%s.part; stty sane; "
                              "clear; mv /tmp/%s.part /tmp/%s\n" % (count, name, name, name)).encode(), 0o755)
    vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf 'sh /tmp/rd\\r')\"")
    try:
        vm.wait_for("the reader on VT 2", lambda: "-icanon" in vm.out("stty -F /dev/tty2 -a"), 10)
    except AssertionError:
        raise AssertionError("no reader on VT 2: %r %r" % (vm.out("stty -F /dev/tty2 -a"), [vm.screen(2).text(r) for r in range(10)]))
    for k in keys:
        vm.sendkey(k)
    try:
        return vm.wait_for("%d bytes on VT 2" % count,
                           lambda: " ".join(vm.out("cat /tmp/%s 2>/dev/null; true" % name).split()), 10)
    except AssertionError:
        vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf '\\003')\"", check=False)  # end the reader
        raise


def hot_keys_work(s):
    """Alt+Ctrl+B turns reordering off and on, Alt+Ctrl+F flips the mirror's direction and
    back; Alt+Ctrl+G steps typing left with the reordering off, and is refused with it on;
    Alt+Ctrl+P steps the paragraph direction round."""
    vm = s.vm
    vm.sendkey("alt-ctrl-b")
    s.mirror_matches(bidi=False, rtl=True, tracking=True)
    vm.sendkey("alt-ctrl-g")
    typed = read_typed(s, 4, ["spc"])
    vm.sendkey("alt-ctrl-g")
    check(typed == "20 1b 5b 44", "Alt+Ctrl+G: a space then cursor left, got %s" % typed)
    vm.sendkey("alt-ctrl-b")
    s.mirror_matches(bidi=True, rtl=True, tracking=True)
    vm.sendkey("alt-ctrl-g")
    typed = read_typed(s, 1, ["spc"])
    check(typed == "20", "Alt+Ctrl+G with the reordering on: a space alone, got %s" % typed)
    vm.sendkey("alt-ctrl-f")
    s.mirror_matches(bidi=True, rtl=False, tracking=True)
    vm.sendkey("alt-ctrl-f")
    s.mirror_matches(bidi=True, rtl=True, tracking=True)
    # Alt+Ctrl+P steps the paragraph direction and types nothing: a space after it arrives
    # alone. Then twice more, round to auto again.
    typed = read_typed(s, 1, ["alt-ctrl-p", "spc"])
    check(typed == "20", "Alt+Ctrl+P, then a space: the space alone, got %s" % typed)
    for word in ("ltr", "rtl", "auto"):
        if word != "ltr":
            vm.sendkey("alt-ctrl-p")
        vm.wait_for("the paragraph direction %s" % word, lambda: paragraph_of(s) == word, 5)


def caps_lock(s):
    """Caps Lock on the mirror: capitals while it is on, and the keyboard's light with it, as
    on a VT of the kernel's; off again, both go."""
    vm = s.vm

    def light():
        return "CapsLock on" in vm.out("setleds </dev/tty%d | grep 'Current leds'" % OWN_VT)

    vm.sendkey("caps_lock")
    vm.wait_for("the Caps Lock light on", light, 5)
    typed = read_typed(s, 4, "asdf")
    check(typed == "41 53 44 46", "us with Caps Lock: a s d f gave %s, expected capitals" % typed)
    vm.sendkey("caps_lock")
    vm.wait_for("the Caps Lock light off", lambda: not light(), 5)
    check(read_typed(s, 4, "asdf") == LATIN_ASDF, "Caps Lock off: a s d f as they are")


def paragraph_of(s):
    """VT 2's paragraph direction as status's JSON shows it."""
    consoles = json.loads(s.ctl("status", "--json")[1])["consoles"]
    return next(c["paragraph"] for c in consoles if c["vt"] == 2)


@scenario("10 typing Persian: layouts of xkb-data, all three sets, hot keys, as the user")
def typing_persian(s):
    vm = s.vm
    before = dumpkeys(vm)
    s.start_daemon()
    s.attach(("us", "ir"))

    check(read_typed(s, 4, "asdf") == LATIN_ASDF, "us: a s d f arrive as they are")
    caps_lock(s)
    vm.sendkey("alt-ctrl-h")
    for charset in ("cp1256", "isiri3342", "iso8859-6"):
        s.ctl("bidi", "2", "on", charset)
        typed = read_typed(s, 4, "asdf")
        check(typed == ASDF[charset], "ir on a %s console: a s d f gave %s, expected %s (daemon: %r; VT 2: %r)"
              % (charset, typed, ASDF[charset], s.daemon_err(), [vm.screen(2).text(r) for r in range(10)]))
    s.ctl("bidi", "2", "on", "cp1256")

    # ن ends in 0x86, the direction hot key's value: ten of them flip nothing.
    typed = read_typed(s, 10, [sendkey("ن")] * 10)
    check(typed == " ".join(["e4"] * 10), "ten noon gave %s" % typed)
    s.mirror_matches(bidi=True, rtl=True, tracking=True)

    hot_keys_work(s)  # in the Persian layout
    vm.sendkey("alt-ctrl-h")
    check(read_typed(s, 4, "asdf") == LATIN_ASDF, "Alt+Ctrl+H again: a s d f as they are")
    hot_keys_work(s)  # and in the Latin one

    err = s.daemon_err()
    check(b"loadkeys" not in err and b"layout" not in err, "the daemon reported: %r" % err)
    check(dumpkeys(vm) == before, "the kernel's keymap changed")


@scenario("10 a Persian word typed on the mirror shows joined and right to left")
def typing_word(s):
    vm = s.vm
    files = scenario_kit.kit_files(s.build)
    check(files is not None, "the CP1256 kit is built under %s" % s.build)
    vm.run("mkdir -p /tmp/kits")
    for ext, path in files.items():
        with open(path, "rb") as f:
            scenario_kit.put_file(vm, "/tmp/kits/cp1256-16" + ext, f.read())
    kit = model.Console("cp1256", model.Font(files[".psf"]))

    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("keymaps", "2", "us", "ir")
    vm.run("rm -f /tmp/kit.status")
    vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf '/usr/bin/vizoctl kit 2 cp1256 --dir /tmp/kits; "
           "echo $? >/tmp/kit.status; clear; cat >/dev/null\\r')\"")
    status = vm.wait_for("vizoctl kit on VT 2",
                         lambda: vm.out("cat /tmp/kit.status 2>/dev/null; true").strip(), 20)
    check(status == "0", "vizoctl kit ended with status %s" % status)
    s.attach()

    word = "سلام دنیا"
    vm.sendkey("alt-ctrl-h")
    for key in sendkeys(word):
        vm.sendkey(key)
    want_user = word.replace("ی", "ي").encode("cp1256")
    user = vm.wait_for("the word on VT 2", lambda: next(
        (sc for sc in [vm.screen(2)] if any(want_user in sc.row(r) for r in range(4))), None), 10)
    row = next(r for r in range(4) if want_user in user.row(r))
    try:
        s.mirror_matches(bidi=True, rtl=True, tracking=True, console=kit)
        vm.screendump(os.path.join(s.dir, "typing.png"), rows=(row + 2) * 16)
    finally:
        vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf '\\r\\004clear\\r')\"")  # cat ends at the end of input


# What the console-setup group toggle needs besides XKBLAYOUT and XKBOPTIONS: the hot keys
# in the second group (ckbcomp gives Alt+Ctrl+letter there the group's letter).
REMAP = "".join("shiftl control alt keycode %d = Meta_Control_%s\n" % (code, letter)
                for code, letter in ((48, "b"), (33, "f"), (34, "g"), (35, "h"), (25, "p")))


@scenario("10 typing Persian through the system's us,ir group toggle")
def typing_group_toggle(s):
    vm = s.vm
    ckbcomp = shutil.which("ckbcomp")
    check(ckbcomp is not None, "ckbcomp (console-setup) is installed on the host")
    # What setupcon hands loadkeys for XKBLAYOUT="us,ir" XKBOPTIONS="grp:alt_shift_toggle",
    # remap.inc appended; the guest has no Perl for ckbcomp itself.
    r = subprocess.run([ckbcomp, "-layout", "us,ir", "-option", "grp:alt_shift_toggle"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C.UTF-8"),
                       stdin=subprocess.DEVNULL)
    # xkb-data 2.42's `none` levels: ckbcomp warns about each and reads them as VoidSymbol.
    warnings = [w for w in r.stderr.decode().splitlines() if w.strip() != 'WARNING: Unknown X keysym "none"']
    check(r.returncode == 0 and not warnings, "ckbcomp -layout us,ir (%d): %s" % (r.returncode, warnings))
    keymap = r.stdout.decode()
    if REMAP not in keymap:
        keymap += REMAP
    scenario_kit.put_file(vm, "/tmp/usir.map", keymap.encode())
    vm.run("loadkeys /tmp/usir.map >/dev/null")  # as root, as setupcon runs
    s.start_daemon()
    s.attach()
    check(read_typed(s, 4, "asdf") == LATIN_ASDF, "first group: a s d f as they are")
    vm.sendkey("shift-alt")
    typed = read_typed(s, 4, "asdf")
    check(typed == ASDF["cp1256"], "second group: a s d f gave %s, expected %s" % (typed, ASDF["cp1256"]))
    hot_keys_work(s)
    vm.sendkey("shift-alt")
    check(read_typed(s, 4, "asdf") == LATIN_ASDF, "back in the first group")
