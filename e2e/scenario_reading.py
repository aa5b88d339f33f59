"""End-to-end scenarios: reading right in the modes and programs where rows are laid out in
columns and boxes, on both routes.

Importing this module registers the scenarios with scenarios.SCENARIOS.  Each logs the user
in on VT 2 (fa_IR.UTF-8 with Debian's Arabic font, or fa_IR.CP1256 with the CP1256 kit and
its glyph map), shows VT 2 on the mirror in the natural view and checks the mirror cell by
cell against the model, as a person would use it, keys typed on the mirror:

- text stored in visual order, shown with reordering off (Alt+Ctrl+B): read from the right,
  each letter joins the letter on its left, in either direction (Alt+Ctrl+F);
- `ls -l` of the corpus's Persian names: the day, time and name stay in the columns `ls`
  put them in, each name reordered within its own field;
- a dialog checklist and radiolist mixing Persian-first and Latin-first items: the items of
  one box keep one side, so their boxes stand in one column.
"""

import os
import re


import harness
import model
from scenario_programs import (cp1256_bytes, cp1256_console, in_cp1256, on_console, put_corpus,
                               utf8_console)
from scenarios import KIT_DIR, OWN_VT, check, scenario

# Visual-order words, stored as a right-to-left reader sees them from the left: salam
# donya, "the world" first in reading order at the right.
VISUAL = ["ایند مالس", "ناریا زا مالس", "(کی) باتک"]
PERSIAN_FIRST = ["سیب قرمز", "موز (زرد)"]
LATIN_FIRST = "Orange پرتقال"


class Route:
    """One of the two ways a Persian console is set up, and the model's view of it."""

    def __init__(self, s, charset):
        self.s, self.charset = s, charset
        self.utf8 = charset == "utf-8"

    def setup(self):
        return utf8_console(self.s) if self.utf8 else cp1256_console(self.s)

    def login(self):
        self.s.login(2, "user", "fa_IR.UTF-8" if self.utf8 else "fa_IR.CP1256")
        self.console = model.Console(self.charset, self.s.console_font(2))
        self.positions = None if self.utf8 else harness.font_positions(self.s.kit("cp1256", "16"))

    def encode(self, text):
        return text.encode("utf-8") if self.utf8 else cp1256_bytes(text)

    def shown(self, text):
        """What VT 2's cells hold of a text a program writes."""
        return on_console(text) if self.utf8 else in_cp1256(text)

    def mirror(self, direction="ltr"):
        """Registers VT 2 read in the route's set, in the view given, and shows its mirror."""
        s = self.s
        s.start_daemon()
        s.ctl("add", "2")
        s.ctl("bidi", "2", "on", self.charset)
        s.ctl("direction", "2", direction)
        if not self.utf8:
            s.ctl("glyphs", "2", "load", KIT_DIR + "/cp1256-16.glyphs")
        s.chvt(1)
        s.chvt(2)
        s.wait_active(OWN_VT, 5)

    def matches(self, bidi=True, rtl=False, tracking=False, paragraph=0):
        self.s.mirror_matches(bidi=bidi, rtl=rtl, tracking=tracking, console=self.console, timeout=10,
                              paragraph=paragraph)

    def glyphs(self, text):
        """The glyph bytes the own VT shows characters with where nothing joins or mirrors
        them (digits, signs, Latin letters)."""
        if self.utf8:
            return bytes(self.console.draw(ord(c), ord(c), None) & 0xFF for c in text)
        return text.encode("cp1256")


def routes():
    return (("UTF-8", "utf-8"), ("CP1256", "cp1256"))


for title, charset in routes():
    def visual_order(s, charset=charset):
        route = Route(s, charset)
        with route.setup():
            route.login()
            data = b"".join(route.encode(t) + b"\n" for t in VISUAL)
            s.vm.write_file("/home/user/visual.txt", data)
            s.command("clear; cat ~/visual.txt")
            s.wait_text(2, *[route.shown(t) for t in VISUAL], positions=route.positions)
            route.mirror()
            route.matches()
            # Reordering off, a key on the mirror: the stored order shows, each word joined as
            # read from the right; then the mirrored view of the same cells.
            s.vm.sendkey("alt-ctrl-b")
            route.matches(bidi=False, tracking=True)
            s.vm.sendkey("alt-ctrl-f")
            route.matches(bidi=False, rtl=True, tracking=True)
            s.vm.sendkey("alt-ctrl-b")
            route.matches(bidi=True, rtl=True, tracking=True)

    scenario("reading: visual-order text with reordering off joins as read from the right (%s)"
             % title)(visual_order)


def time_column(text):
    """Where the time of an ls -l row read as characters starts, or None."""
    m = re.search(r" (\d\d:\d\d) ", text)
    return m.start(1) if m else None


for title, charset in routes():
    def ls_long(s, charset=charset):
        route = Route(s, charset)
        with route.setup():
            route.login()
            names, _ = put_corpus(s, "user", route.encode)
            # The first of this month, recent enough for ls to show the time: ls pads the day
            # with a blank, which, with the month's own padding, cuts the row there.
            s.vm.run("touch -d \"$(date +%Y-%m)-01 00:01\" /home/user/docs/*")
            s.command("clear; cd ~/docs && ls -l")
            user = s.wait_text(2, *[route.shown(n) for n in names], positions=route.positions)
            route.mirror()
            route.matches()
            # Beside the model's word, the issue's own: the time after the day's gap stays in
            # the columns ls put it in, before the name.
            own = s.vm.screen(OWN_VT)
            rows = [r for r in range(user.lines) if time_column(user.row(r)) is not None]
            check(len(rows) == len(names), "ls -l shows a row for each name:\n%s" % user.text())
            for r in rows:
                at = time_column(user.row(r))
                clock = user.row(r)[at:at + 5]
                check(own.row(r)[at:at + 5] == route.glyphs(clock),
                      "row %d: the time %s stays in its columns on the mirror" % (r, clock))

    scenario("reading: ls -l of the corpus's Persian names keeps its columns, each name in its field (%s)"
             % title)(ls_long)


def one_column(route, own, rows, mark):
    """The column of an item's mark ("[ ]", "( )") on each of rows of the own VT: one for
    them all."""
    cols = {own.row(r).find(route.glyphs(mark)) for r in rows}
    check(len(cols) == 1 and -1 not in cols,
          "the items' %s stand in one column on the mirror (%s)" % (mark, sorted(cols)))


def open_list(route, kind, items):
    """dialog's checklist or radiolist (kind) of the three items on VT 2, its choice to go to
    ~/choice, once it waits for keys: the prompt before it, and the rows of VT 2 that show the
    items."""
    s = route.s
    lines = "" if route.utf8 else "--ascii-lines "
    texts = [route.shown(t) for t in items]
    listing = " ".join("%d '%s' off" % (i + 1, t) for i, t in enumerate(texts))
    prompt = route.shown("یک میوه را برگزینید")
    before = s.command("clear; dialog %s--%s '%s' 12 50 3 %s 2>~/choice" % (lines, kind, prompt, listing),
                       wait=False)
    s.wait_text(2, re.compile(r"[\[(] [\])]"), prompt, *texts, positions=route.positions)
    s.wait_idle(2)
    user = s.vm.uscreen(2, route.positions)
    rows = [r for r in range(user.lines) if any(t in user.row(r) for t in texts)]
    check(len(rows) == 3, "%s: the three items on VT 2: %r" % (kind, user.text()))
    return before, rows


def choose_last(route, kind, before, paragraph=0):
    """The list's last item chosen by keys typed on the mirror, the mirror checked before OK;
    dialog ends with OK and reports that item."""
    s, vm = route.s, route.s.vm
    vm.sendkey("down")
    vm.sendkey("down")
    vm.sendkey("spc")
    s.wait_idle(2)
    route.matches(tracking=True, paragraph=paragraph)
    vm.sendkey("ret")
    check(s.wait_prompt(2, after=before).status == 0, "%s ended with OK" % kind)
    check(vm.out("cat /home/user/choice").strip().strip('"') == "3", "%s reports the third item" % kind)


for title, charset in routes():
    def lists(s, charset=charset):
        route = Route(s, charset)
        with route.setup():
            route.login()
            route.mirror()
            vm = s.vm
            for kind, items, mark in (
                    ("checklist", PERSIAN_FIRST + [LATIN_FIRST], "[ ]"),
                    ("radiolist", [LATIN_FIRST] + PERSIAN_FIRST, "( )")):
                before, rows = open_list(route, kind, items)
                route.matches()
                own = vm.screen(OWN_VT)
                one_column(route, own, rows, mark)
                vm.screendump(os.path.join(s.dir, "reading-%s-%s.png" % (kind, charset)))
                choose_last(route, kind, before)

    scenario("reading: a dialog checklist and radiolist keep each box's items on one side (%s)"
             % title)(lists)
