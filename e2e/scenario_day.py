"""End-to-end scenarios: a Persian user's day at bash, seen through the mirror, on both routes.

Importing this module registers the scenarios with scenarios.SCENARIOS.  The user logs in on
VT 2 (fa_IR.UTF-8, or fa_IR.CP1256), starts the daemon, registers VT 2 with the keymaps us
and ir, sets the console up with `vizoctl kit 2 ...` typed in its shell, and switches to it:
the display shows the mirror, and every key below is a real key pressed there, which the
daemon forwards to VT 2. A Persian sentence with a ZWNJ word is typed at bash's prompt in the
ir layout, moved through with Left, Right, Home and End and edited in the middle; ls, cat,
less and nano show the corpus. At every step bash holds what the keys make, VT 2 shows it,
and the mirror is, cell by cell and with its cursor, what model.py makes of VT 2's screen.

What the keys make, worked out here from the README's words: on a CP1256 console the keyboard
sends Persian yeh as Arabic yeh and Persian digits as European ones, and the kit's map keeps
ZWNJ in a cell; on a UTF-8 console the kernel drops ZWNJ from the screen, bash keeps it.
"""

import contextlib
import json
import os
import unicodedata
from typing import NamedTuple

import harness
import keys
import model
from scenario_programs import kept_console, on_console, plain, put_corpus
from scenarios import OWN_VT, check, scenario

# "I want to edit this file.": a ZWNJ between the prefix mi and the verb.
SENTENCE = "من می\u200cخواهم این فایل را ویرایش کنم."
PROMPT = "$ "


def converted(text):
    """text through `vizoctl convert cp1256` as the README says it goes: Persian yeh as Arabic
    yeh, Persian digits as European ones, what CP1256 still lacks as '?'."""
    out = []
    for c in text.replace("ی", "ي"):
        if unicodedata.category(c) == "Nd":
            c = str(unicodedata.digit(c))
        try:
            c.encode("cp1256")
        except UnicodeEncodeError:
            c = "?"
        out.append(c)
    return "".join(out)


class Route(NamedTuple):
    charset: str  # as vizoctl names it
    lang: str
    direction: str  # as the README sets the route up

    @property
    def rtl(self):
        return self.direction == "rtl"

    def held(self, text):
        """What bash holds for text typed on the mirror: a CP1256 console gets the set's
        characters as vizoctl convert gives them (the text has nothing the set lacks)."""
        return text if self.charset == "utf-8" else converted(text)

    def shown(self, text):
        """What VT 2's cells hold for text that bash writes."""
        return on_console(text) if self.charset == "utf-8" else text


UTF8 = Route("utf-8", "fa_IR.UTF-8", "rtl")
CP1256 = Route("cp1256", "fa_IR.CP1256", "ltr")


class Day:
    """The user's session: the route, the model's view of the console, the setting of segments."""

    def __init__(self, s, route):
        self.s, self.route = s, route
        if route.charset == "utf-8":
            self.console = model.Console("utf-8", s.console_font(2))
            self.positions = None
        else:
            kit = s.kit("cp1256", "16")
            self.console = model.Console("cp1256", model.Font(kit))
            self.positions = harness.font_positions(kit)
        # Segments cut a row where the daemon has them on; a daemon without them says nothing.
        consoles = json.loads(s.ctl("status", "--json")[1])["consoles"]
        self.segments = any(c.get("segments") is True for c in consoles if c["vt"] == 2)

    def mirror(self, timeout=5):
        """The mirror is the model's view of VT 2, every row and the cursor."""
        self.s.mirror_matches(bidi=True, rtl=self.route.rtl, tracking=True, console=self.console,
                              segments=self.segments, timeout=timeout)

    def screenshot(self, path, rows=None):
        """The screen as it shows, the cursor in it (not blinking away); rows: the top ones."""
        vm = self.s.vm
        blink = "/sys/class/graphics/fbcon/cursor_blink"
        # Without blinking, the cursor stays as the next write to the own VT draws it.
        vm.run("echo 0 >%s && printf '\\033[?25h' >/dev/tty%d" % (blink, OWN_VT))
        try:
            vm.screendump(path, rows=rows and 16 * rows)
        finally:
            vm.run("echo 1 >%s" % blink)

    def vt2_row(self):
        """VT 2's cursor row as characters, and the cursor's column."""
        vm = self.s.vm
        if self.route.charset == "utf-8":
            scr = vm.uscreen(2)
            return scr.row(scr.y).rstrip(" "), scr.x
        scr = vm.screen(2)
        return scr.row(scr.y).decode("cp1256").rstrip(" "), scr.x

    def editing(self, text, point, what):
        """bash holds text (as the keys typed it) with point characters before the cursor,
        VT 2 shows it after the prompt, and the mirror is the model's view."""
        line = self.route.held(text)
        got = self.s.edited_line(2, expect=(line, point))
        check(got == (line, point), "%s: bash holds %r, expected %r" % (what, got, (line, point)))
        row, x = self.vt2_row()
        want = PROMPT + self.route.shown(line)
        column = len(PROMPT + self.route.shown(line[:point]))
        check((row, x) == (want, column), "%s: VT 2 shows %r with the cursor at %d, expected %r at %d"
              % (what, row, x, want, column))
        self.mirror()

    def start(self, line):
        """Types a command by real keys (the us layout in force); returns the prompt before."""
        before = self.s.wait_prompt(2)
        self.s.vm.type(line + "\n")
        return before

    def run(self, line):
        """Types a command by real keys and waits for its prompt."""
        return self.s.wait_prompt(2, after=self.start(line))


def apply_profile(s, route):
    """VT 2 set up for the route by the profile a user keeps for every login (README, "At
    every console login"), applied with vizoctl apply."""
    path = "/home/user/.config/vizo/profile"
    text = "[console 2]\nbidi = on\ncharset = %s\ndirection = %s\nkeymaps = us ir\n" % (
        route.charset, route.direction)
    s.vm.run("mkdir -p /home/user/.config/vizo")
    s.vm.write_file(path, text.encode())
    s.vm.run("chown -R user:user /home/user/.config")
    s.ctl("apply", path)


@contextlib.contextmanager
def day(s, route, by_profile=False):
    """The user on VT 2 in the route's locale, the daemon started as the user with VT 2 set up
    for the route (by vizoctl's commands or by_profile), VT 2 shown mirrored; VT 2's font and
    map put back after, and no profile left."""
    with kept_console(s):
        s.login(2, "user", route.lang)
        s.start_daemon()
        try:
            if by_profile:
                apply_profile(s, route)
            else:
                for args in (("add", "2"), ("keymaps", "2", "us", "ir"), ("bidi", "2", "on", route.charset),
                             ("direction", "2", route.direction)):
                    s.ctl(*args)
            check(s.command("vizoctl kit 2 %s" % route.charset).status == 0,
                  "vizoctl kit 2 %s ran" % route.charset)
            s.chvt(2)
            s.wait_active(OWN_VT)
            yield Day(s, route)
        finally:
            s.vm.run("rm -rf /home/user/.config", check=False)


def edit_sentence(d, screenshot):
    """The sentence typed in ir at the prompt, moved through, edited in the middle, then run
    with echo; bash, VT 2 and the mirror checked at each step, a screenshot mid-edit."""
    vm = d.s.vm
    n = len(SENTENCE)
    word = SENTENCE.index("این")  # "this", which becomes "that"
    # readline in a UTF-8 locale steps over a zero-width character with the letter before it;
    # in CP1256 ZWNJ takes a column and is a character of its own.
    over_zwnj = 6 if d.route.charset == "utf-8" else 5
    steps = [
        ("typed", keys.sendkeys(SENTENCE), SENTENCE, n),
        ("Home", ["home"], SENTENCE, 0),
        ("Right x3", ["right"] * 3, SENTENCE, 3),
        ("Right x2, into the word with the ZWNJ", ["right"] * 2, SENTENCE, over_zwnj),
        ("End", ["end"], SENTENCE, n),
        ("Left to the third word", ["left"] * (n - word), SENTENCE, word),
        ("Delete x4", ["delete"] * 4, SENTENCE.replace("این ", ""), word),
        ("typed in the middle", keys.sendkeys("آن "), SENTENCE.replace("این ", "آن "), word + 3),
    ]
    vm.sendkey("alt-ctrl-h")  # us -> ir
    for what, presses, text, point in steps:
        for k in presses:
            vm.sendkey(k)
        d.editing(text, point, what)
    d.screenshot(screenshot, rows=vm.screen(2).y + 1)
    edited = text
    # Run it: Home, the us layout back, echo in front; its output is the edited sentence.
    vm.sendkey("home")
    vm.sendkey("alt-ctrl-h")
    d.editing(edited, 0, "Home, us")
    check(d.run("echo ").status == 0, "echo ran")
    out = d.route.shown(d.route.held(edited))
    scr = d.s.wait_text(2, out, positions=d.positions)
    check(scr.row(scr.y - 1).rstrip(" ") == out, "the echo's row is %r, expected %r" % (scr.row(scr.y - 1), out))
    d.mirror()


def session(s, route, name, by_profile=False):
    """The sentence typed and edited in the folder of the corpus's names, then ls there."""
    with day(s, route, by_profile) as d:
        names, _ = put_corpus(s, "user")
        check(d.run("cd docs").status == 0, "cd docs")
        edit_sentence(d, os.path.join(s.dir, name))
        if route.charset == "utf-8":
            ls, shown = "ls", [on_console(n) for n in names]
        else:
            ls, shown = "ls | vizoctl convert cp1256", [converted(n) for n in names]
        check(d.run(ls).status == 0, ls)
        d.s.wait_text(2, *shown, positions=d.positions)
        d.mirror()


@scenario("day: a Persian sentence typed and edited at bash on the mirror, ls of Persian names (UTF-8 kit)")
def day_bash_utf8(s):
    session(s, UTF8, "day-utf8.png")


@scenario("day: a Persian sentence typed and edited at bash on the mirror, ls of Persian names (CP1256 kit)")
def day_bash_cp1256(s):
    session(s, CP1256, "day-cp1256.png", by_profile=True)


def nano_shows(route, text):
    """Whether nano shows a line as it is: it takes CP1256's bytes 0x80-0x9F (پ چ ژ گ ک and
    ZWNJ) for control characters and shows them as such (^x for ک)."""
    return route.charset == "utf-8" or not any(0x80 <= b <= 0x9F for b in text.encode("cp1256"))


def programs(s, route, name):
    """cat of the corpus day (mixed text, Persian digits), less and nano on it, each started and
    left by real keys, and nano's cursor moved onto a word where directions meet; VT 2 shows
    the lines, the mirror is the model's view of the whole screen at each step. Every row is
    checked, less's and nano's bars too: neither draws a frame, and where the daemon cuts rows
    into segments (nano's bars, ls's columns) the model is told so."""
    vm = s.vm
    with day(s, route) as d:
        _, lines = put_corpus(s, "user")
        if route.charset == "utf-8":
            as_shown = on_console
            cat, pager, file = "cat day.txt", "less day.txt", "day.txt"
        else:
            # UTF-8 files reach a CP1256 console through vizoctl convert (README).
            as_shown = converted
            cat = "vizoctl convert cp1256 day.txt"
            pager = cat + " 2>/dev/null | less"
            file = "roz.txt"
            s.command(cat + " >roz.txt 2>/dev/null")  # the copy nano edits, made out of sight
        shown = [as_shown(x) for x in plain(lines)]
        d.run("clear; " + cat)
        d.s.wait_text(2, *shown, positions=d.positions)
        d.mirror()

        before = d.start("clear; " + pager)
        d.s.wait_text(2, "(END)", *shown, positions=d.positions)
        d.mirror()
        d.screenshot(os.path.join(s.dir, name + "-less.png"))
        vm.sendkey("q")
        d.s.wait_prompt(2, after=before)

        before = d.start("nano " + file)
        d.s.wait_text(2, "GNU nano", *[x for x in shown if nano_shows(route, x)], positions=d.positions)
        d.mirror()
        # The cursor onto a word where directions meet, by Down, Home and Right: on the UTF-8
        # route the "t" of "toman" after 12500 (nano in CP1256 shows the line's keheh as ^x),
        # on the CP1256 route the "s" of a Latin command in a Persian line.
        line, word = ("۱۲۵۰۰", "تومان") if route.charset == "utf-8" else ("sudo", "sudo")
        index = next(i for i, x in enumerate(lines) if line in x)
        text = as_shown(lines[index])
        for k in ["down"] * index + ["home"] + ["right"] * text.index(word):
            vm.sendkey(k)
        at = (text.index(word), d.s.wait_text(2, text, positions=d.positions).find(text)[0])
        vm.wait_for("nano's cursor on %r" % word, lambda: (vm.screen(2).x, vm.screen(2).y) == at, 5)
        d.mirror()
        d.screenshot(os.path.join(s.dir, name + "-nano.png"))
        vm.sendkey("ctrl-x")
        d.s.wait_prompt(2, after=before)


@scenario("day: cat of a mixed text with Persian digits, less and nano on the mirror (UTF-8 kit)")
def day_programs_utf8(s):
    programs(s, UTF8, "day-utf8")


@scenario("day: a text through vizoctl convert, less and nano on the mirror (CP1256 kit)")
def day_programs_cp1256(s):
    programs(s, CP1256, "day-cp1256")
