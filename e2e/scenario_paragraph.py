"""End-to-end scenarios: a console's paragraph direction (README, "Using it" and "Full-screen
programs: boxes and columns"), on both routes, with real keys on the mirror.

Importing this module registers the scenarios with scenarios.SCENARIOS.  The user logs in on
VT 2, where bash shows two Persian lines of the corpus's day (one with Latin words), a
Latin-first line and its prompt; the mirror, in the natural view, is checked cell by cell
against the model with the paragraph direction auto, then after `vizoctl paragraph 2 rtl`
typed at that prompt on the mirror, then after Alt+Ctrl+P (auto) and Alt+Ctrl+P again (ltr).
Then a dialog checklist mixing Persian-first and Latin-first items, with ltr, then rtl and
auto by the hot key; its last item is chosen by keys and dialog ends with OK. At each step
status shows the value and the key's label shows in the mirror's corner; neither bash nor
dialog gets anything of the hot key. The UTF-8 route has the layouts us and ir (key codes
through xkb-data), the CP1256 route none: the kernel's keymap gives Alt+Ctrl+P as
Meta_Control_p.
"""

import json
import os
import time

from scenario_bidikey import label_in_memory
from scenario_programs import corpus
from scenario_reading import LATIN_FIRST, PERSIAN_FIRST, Route, choose_last, one_column, open_list, routes
from scenarios import OWN_VT, check, scenario

DAY = corpus("persian-day.txt")
LINES = [DAY[0], next(x for x in DAY if "apt install" in x), LATIN_FIRST]
AUTO, LTR, RTL = 0, 1, 2  # as model.mirror_screen takes them
WORDS = {AUTO: "auto", LTR: "ltr", RTL: "rtl"}
LABELS = {AUTO: "paragraph auto", LTR: "paragraph LTR", RTL: "paragraph RTL"}


def status_paragraph(s):
    """VT 2's paragraph direction as `vizoctl status` shows it, and as its JSON does."""
    out = s.ctl("status")[1].split("\n")
    head = next(x for x in out if x.startswith("VT "))
    row = next(x for x in out if x.startswith("2 "))
    text = row.split()[head.split().index("PARAGRAPH")]
    data = json.loads(s.ctl("status", "--json")[1])
    return text, next(c["paragraph"] for c in data["consoles"] if c["vt"] == 2)


def shows(route, paragraph, tracking=True):
    """The mirror is the model's view of VT 2 laid out with that paragraph direction, and
    status says so."""
    route.matches(tracking=tracking, paragraph=paragraph)
    word = WORDS[paragraph]
    got = status_paragraph(route.s)
    check(got == (word, word), "status shows the paragraph direction %r, expected %r" % (got, word))


def hot_key(route, paragraph):
    """Alt+Ctrl+P on the mirror: for about a second its label names what it brings."""
    vm = route.s.vm
    vm.sendkey("alt-ctrl-p")
    want = route.glyphs(" %s " % LABELS[paragraph]).decode("latin-1")
    seen, deadline = "", time.monotonic() + 1.5
    while seen != want and time.monotonic() < deadline:
        seen = label_in_memory(vm)
    check(seen == want, "Alt+Ctrl+P: the label reads %r, expected %r" % (seen, want))


def vt2_rows(vm):
    scr = vm.screen(2)
    return [scr.row(r) for r in range(scr.lines)]


for title, charset in routes():
    def paragraph(s, charset=charset):
        route = Route(s, charset)
        vm = s.vm
        with route.setup():
            route.login()
            vm.write_file("/home/user/lines.txt", b"".join(route.encode(t) + b"\n" for t in LINES))
            s.command("clear; cat ~/lines.txt")
            s.wait_text(2, *[route.shown(t) for t in LINES], positions=route.positions)
            route.mirror()
            if route.utf8:
                s.ctl("keymaps", "2", "us", "ir")  # the keys as codes, through xkb-data's us
            shows(route, AUTO, tracking=False)

            # bash's lines: the setting typed at the prompt on the mirror, then the hot key.
            before = s.wait_prompt(2)
            vm.type("vizoctl paragraph 2 rtl\n")
            check(s.wait_prompt(2, after=before).status == 0, "vizoctl paragraph 2 rtl ran on VT 2")
            shows(route, RTL)
            user = vt2_rows(vm)
            for value in (AUTO, LTR):
                hot_key(route, value)
                shows(route, value)
            check(vt2_rows(vm) == user, "VT 2's screen is as it was: Alt+Ctrl+P never reached it")
            check(s.edited_line(2) == ("", 0), "bash's line is empty: Alt+Ctrl+P typed nothing there")

            # A checklist: every item's [ ] in one column, whichever way each box is laid out.
            before, rows = open_list(route, "checklist", PERSIAN_FIRST + [LATIN_FIRST])
            for value in (LTR, RTL, AUTO):
                if value != LTR:
                    hot_key(route, value)
                shows(route, value)
                one_column(route, vm.screen(OWN_VT), rows, "[ ]")
                vm.screendump(os.path.join(s.dir, "paragraph-%s-%s.png" % (WORDS[value], charset)))
            # dialog would take anything of the hot key (ESC first, as Alt) for Cancel.
            choose_last(route, "checklist", before, paragraph=AUTO)

    scenario("paragraph: auto, vizoctl paragraph and Alt+Ctrl+P on bash lines and a dialog checklist (%s)"
             % title)(paragraph)
