"""End-to-end scenarios: real programs on VT 2 in the Persian locales, used as a person would.

Importing this module registers the scenarios with scenarios.SCENARIOS.  Each logs a user
in on VT 2 with LANG=fa_IR.UTF-8 or fa_IR.CP1256, runs bash, coreutils, less, nano, mc or
dialog there on the Persian sample text of e2e/corpus (file names, and lines of a day at the
console), and checks what VT 2's own screen holds: its characters from vcsu, or from vcsa on
an 8-bit console. The daemon does not run; these show that the guest's programs work.
"""

import contextlib
import functools
import os
import re
import shutil
import subprocess
import unicodedata

import harness
import keys
from scenarios import KIT_DIR, check, scenario, vt_escape

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
COLUMNS = 128

# What the console keeps of a text: the kernel drops the zero-width space, the joiners and
# the direction marks when a program writes them (so the ZWNJ of نامه‌ها never reaches a cell).
DROPPED = re.compile("[\u200b-\u200f]")


def on_console(text):
    return DROPPED.sub("", text)


def corpus(name):
    with open(os.path.join(CORPUS, name), encoding="utf-8") as f:
        return [line for line in f.read().split("\n") if line]


def plain(lines):
    """The lines that take one cell a character on every kernel (no combining mark) and fit
    in a row."""
    return [x for x in lines if len(on_console(x)) < COLUMNS
            and not any(unicodedata.category(c) == "Mn" for c in x)]


def in_cp1256(text):
    """text as a CP1256 user writes it: Arabic yeh for the Persian one, which the set lacks;
    None if more is missing (Persian digits), or it has a ZWNJ (which the console drops)."""
    text = text.replace("ی", "ي")
    try:
        text.encode("cp1256")
    except UnicodeEncodeError:
        return None
    return None if "\u200c" in text else text


def cp1256_bytes(text):
    text = in_cp1256(text)
    return text and text.encode("cp1256")


@functools.lru_cache()
def group_toggle_keymap():
    """The kernel keymap that console-setup makes for us,ir with Alt+Shift between them."""
    ckbcomp = shutil.which("ckbcomp")
    check(ckbcomp is not None, "ckbcomp (console-setup) is installed on the host")
    return subprocess.run([ckbcomp, "-layout", "us,ir", "-option", "grp:alt_shift_toggle"], check=True,
                          stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, LC_ALL="C.UTF-8")).stdout


def load_group_toggle(vm):
    """Loads that keymap, as root, as setupcon does (the suite loads us again after)."""
    vm.write_file("/tmp/usir.map", group_toggle_keymap())
    vm.run("loadkeys /tmp/usir.map >/dev/null")


def type_persian(vm, text):
    """Types text by real keys in the keymap's second group (Alt+Shift there and back), each
    character at its key and level of xkb-data's ISIRI 9147 layout."""
    vm.sendkey("shift-alt")
    for k in keys.sendkeys(text):
        vm.sendkey(k)
    vm.sendkey("shift-alt")


def put_corpus(s, user, encode=lambda t: t.encode("utf-8")):
    """~user/docs with a file of each corpus name and ~user/day.txt with the corpus day, in
    the user's set (encode; names it cannot hold are left out); returns the names made."""
    home = "/home/" + user
    names = [n for n in corpus("filenames.txt") if encode(n) is not None]
    day = [x for x in corpus("persian-day.txt") if encode(x) is not None]
    s.vm.run("rm -rf %s/docs && mkdir %s/docs && cd %s/docs && %s" % (
        home, home, home, " && ".join("touch \"$(printf '%s')\"" % vt_escape(encode(n)) for n in names)))
    s.vm.write_file(home + "/day.txt", b"".join(encode(x) + b"\n" for x in day))
    s.vm.run("chown -R %s:%s %s/docs %s/day.txt" % (user, user, home, home))
    return names, day


def whole_row(text):
    """A row that holds text alone."""
    return re.compile("^%s *$" % re.escape(text))


@contextlib.contextmanager
def kept_console(s):
    """VT 2's font and screen map put back after, with UTF-8 on the console and its keyboard,
    and the keyboard's locks cleared: the kernel keeps them per VT across keymaps, and the
    group toggle's lock left on with the us map back makes VT 2's keys give nothing."""
    vm = s.vm
    vm.run("setfont -C /dev/tty2 -O /tmp/vt2.font -om /tmp/vt2.map")
    try:
        yield
    finally:
        vm.run("printf '\\033c' >/dev/tty2 && setfont -C /dev/tty2 /tmp/vt2.font -m /tmp/vt2.map && "
               "printf '\\033%%G\\033(B' >/dev/tty2 && kbd_mode -u -C /dev/tty2", check=False)


@contextlib.contextmanager
def console(s, font, trans=None):
    """VT 2 set up for a route, with its font and map put back after (and UTF-8). With a
    screen map (trans) as the CP1256 kit does it: the font and map, 8-bit mode, the map as G0,
    and the keyboard in 8-bit mode, which gives a key's character in the map's set. Without,
    a UTF-8 console and keyboard with Debian's font for Persian."""
    vm = s.vm
    with kept_console(s):
        if trans:
            vm.run("setfont -C /dev/tty2 %s -m %s" % (font, trans)
                   + " && printf '\\033%%@\\033(K' >/dev/tty2 && kbd_mode -a -C /dev/tty2")
        else:
            vm.run("setfont -C /dev/tty2 %s" % font
                   + " && printf '\\033%%G' >/dev/tty2 && kbd_mode -u -C /dev/tty2")
        yield


def utf8_console(s):
    return console(s, "/usr/share/consolefonts/Arabic-VGA16.psf.gz")


def cp1256_console(s):
    check(s.kit("cp1256", "16") is not None, "the CP1256 kit is built under %s" % s.build)
    guest = KIT_DIR + "/cp1256-16"
    return console(s, guest + ".psf", guest + ".trans")


def edit_line(s, word):
    """Types `echo WORD` on VT 2 by real keys, the word in the Persian group, moves through it
    with Left, Home and End, and runs it: checks what bash holds at each step and the output."""
    vm = s.vm
    s.chvt(2)
    vm.type("echo ")
    type_persian(vm, word)
    line = "echo " + word
    for key, point in (("left", len(line) - 1), ("home", 0), ("end", len(line))):
        vm.sendkey(key)
        got = s.edited_line(2, expect=(line, point))
        check(got == (line, point), "after %s bash holds %r, expected %r" % (key, got, (line, point)))
    before = s.prompt(2)
    vm.sendkey("ret")
    check(s.wait_prompt(2, after=before).status == 0, "echo ran")
    return line


@scenario("programs: bash holds a Persian line with a ZWNJ typed by real keys and edited (fa_IR.UTF-8)")
def bash_utf8(s):
    load_group_toggle(s.vm)
    with utf8_console(s):
        s.login(2, "user", "fa_IR.UTF-8")
        word = "نامه‌ها"
        edit_line(s, word)
        s.wait_text(2, whole_row(on_console(word)))


@scenario("programs: ls, cat, less and nano show Persian names and lines to user2 (fa_IR.UTF-8)")
def coreutils_utf8(s):
    with utf8_console(s):
        s.login(2, "user2", "fa_IR.UTF-8")
        names, day = put_corpus(s, "user2")
        lines = [on_console(x) for x in plain(day)]
        check(s.command("cd docs && ls").status == 0, "ls ran")
        s.wait_text(2, *[on_console(n) for n in names])
        s.command("clear; cat ../day.txt")
        s.wait_text(2, *lines)
        for program, shows, leave in (("less", "(END)", b"q"), ("nano", "GNU nano", b"\x18")):
            before = s.command("clear; %s ../day.txt" % program, wait=False)
            s.wait_text(2, shows, *lines)
            s.press(2, leave)
            s.wait_prompt(2, after=before)


@scenario("programs: mc shows a folder of Persian names, dialog a Persian menu (fa_IR.UTF-8)")
def fullscreen_utf8(s):
    with utf8_console(s):
        s.login(2, "user", "fa_IR.UTF-8")
        names, _ = put_corpus(s, "user")
        before = s.command("cd ~/docs && mc", wait=False)
        # mc shows a ZWNJ as a dot (it counts it unprintable); the console drops it elsewhere.
        shown = [re.compile(".?".join(re.escape(p) for p in n.split("\u200c"))) for n in names]
        s.wait_text(2, "┌", *shown)
        s.press(2, b"\x1b[21~")  # F10
        s.wait_prompt(2, after=before)

        items = names[:3]
        menu = " ".join("%d '%s'" % (i + 1, n) for i, n in enumerate(items))
        title = "یک پرونده را برگزینید"
        before = s.command("dialog --menu '%s' 12 60 3 %s 2>~/choice" % (title, menu), wait=False)
        s.wait_text(2, title, *[on_console(n) for n in items])
        s.press(2, b"\x1b[B\r")  # Down, Enter: the second item
        check(s.wait_prompt(2, after=before).status == 0, "dialog ended with OK")
        check(s.vm.out("cat /home/user/choice").strip() == "2", "dialog reports the second item")


@scenario("programs: bash, ls, cat, less and nano on a console set up from the CP1256 kit (fa_IR.CP1256)")
def programs_cp1256(s):
    load_group_toggle(s.vm)
    with cp1256_console(s):
        positions = harness.font_positions(s.kit("cp1256", "16"))
        s.login(2, "user", "fa_IR.CP1256")
        # The keyboard gives CP1256's bytes (ی, which the set lacks, gives nothing).
        edit_line(s, "سلام")
        s.wait_text(2, whole_row("سلام"), positions=positions)

        names, day = put_corpus(s, "user", cp1256_bytes)
        check(len(names) >= 3 and len(day) >= 3, "the corpus has names and lines CP1256 holds")
        lines = [in_cp1256(x) for x in plain(day)]
        s.command("clear; cd docs && ls")
        s.wait_text(2, *[in_cp1256(n) for n in names], positions=positions)
        s.command("clear; cat ../day.txt")
        s.wait_text(2, *lines, positions=positions)
        before = s.command("clear; less ../day.txt", wait=False)
        s.wait_text(2, "(END)", *lines, positions=positions)
        s.press(2, b"q")
        s.wait_prompt(2, after=before)
        # nano shows the bytes 0x80-0x9F as control characters (^m for چ), whatever the
        # locale: only lines without پ چ ژ گ ک show as they are.
        c1 = re.compile("[\u0080-\u009f]")
        kept = [x for x in lines if not c1.search(x.encode("cp1256").decode("latin-1"))]
        check(kept, "the corpus has a line nano shows whole")
        before = s.command("clear; nano ../day.txt", wait=False)
        s.wait_text(2, "GNU nano", *kept, positions=positions)
        s.press(2, b"\x18")
        s.wait_prompt(2, after=before)


@scenario("users: user2 logs in on VT 2 after user: the terminal changes hands and is hung up")
def second_user(s):
    vm = s.vm
    check(vm.out("stat -c %u /dev/tty2").strip() == "1000", "VT 2 is user's")
    # A descriptor of VT 2 that one of user's programs holds: the login's end kills it.
    vm.run("rm -f /tmp/held; /e2e/vtsh as 1000 1000 /bin/sh -c 'exec 3<>/dev/tty2; echo open >/tmp/held; "
           "while stty -g <&3 >/dev/null 2>&1; do sleep 0.1; done; echo dead >/tmp/held' >/dev/null 2>&1 &")
    vm.wait_for("user's program on VT 2", lambda: vm.out("cat /tmp/held 2>/dev/null; true").strip() == "open", 5)
    check(s.login(2, "user2").uid == 1001, "user2's shell on VT 2")
    check(vm.out("stat -c '%u %g %a' /dev/tty2").strip() == "1001 5 620", "VT 2 is user2's, group tty, rw--w----")
    vm.wait_for("the old descriptor to die", lambda: vm.out("cat /tmp/held; true").strip() == "dead", 5)
    s.command("id -un")
    s.wait_text(2, whole_row("user2"))
    # A login where there was none, and its end: the terminal goes back to root.
    check(s.login(5, "user").uid == 1000, "user's shell on VT 5")
    check(vm.out("stat -c %u /dev/tty5").strip() == "1000", "VT 5 is user's")
    s.logout(5)
    check(vm.out("stat -c %u /dev/tty5").strip() == "0", "VT 5 is root's again")
