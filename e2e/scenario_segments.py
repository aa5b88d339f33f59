"""End-to-end scenarios: mc and dialog on the mirror with segments, on both routes.

Each logs the user in on VT 2 (fa_IR.UTF-8 with Debian's Arabic font, or fa_IR.CP1256 with
the CP1256 kit), runs mc on a folder of the corpus's Persian names and dialog with a Persian
menu, shows VT 2 on the mirror in the natural view, and checks the mirror cell by cell
(glyphs, colours, and the cursor once a key is typed on the mirror) against the model, with
segments on and then off. The screens go to the run's folder as PNG files, each beside the
same screen with segments off.
"""

import os

import harness
import model
from scenario_programs import (cp1256_bytes, cp1256_console, in_cp1256, on_console, put_corpus,
                               utf8_console)
from scenarios import KIT_DIR, OWN_VT, check, scenario


def show_mirror(s, charset):
    """Registers VT 2 in the natural view, read in charset, and shows its mirror."""
    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("bidi", "2", "on", charset)
    s.ctl("direction", "2", "ltr")
    if charset == "cp1256":
        s.ctl("glyphs", "2", "load", KIT_DIR + "/cp1256-16.glyphs")
    s.chvt(1)
    s.chvt(2)
    s.wait_active(OWN_VT, 5)


def both_ways(s, console, name, tracking, mirrored=False):
    """The mirror as the model has it with segments, and without once they are turned off;
    a screenshot of each. With mirrored, the mirrored view too."""
    s.mirror_matches(bidi=True, rtl=False, tracking=tracking, console=console, timeout=10)
    s.vm.screendump(os.path.join(s.dir, "%s.png" % name))
    if mirrored:
        s.ctl("direction", "2", "rtl")
        s.mirror_matches(bidi=True, rtl=True, tracking=tracking, console=console, timeout=10)
        s.vm.screendump(os.path.join(s.dir, "%s-rtl.png" % name))
        s.ctl("direction", "2", "ltr")
    s.ctl("segments", "2", "off")
    s.mirror_matches(bidi=True, rtl=False, tracking=tracking, console=console, segments=False,
                     timeout=10)
    s.vm.screendump(os.path.join(s.dir, "%s-off.png" % name))
    s.ctl("segments", "2", "on")


def mc(s, console, route, shown, options="", positions=None, mirrored=False):
    """mc on ~/docs: its panels, then the selection moved by a key typed on the mirror."""
    before = s.command("cd ~/docs && mc %s" % options, wait=False)
    s.wait_text(2, *shown, positions=positions)
    s.wait_idle(2)
    both_ways(s, console, "segments-mc-" + route, tracking=False, mirrored=mirrored)
    s.vm.sendkey("down")  # the bar to the next name, and cursor tracking on
    s.wait_idle(2)
    s.mirror_matches(bidi=True, rtl=False, tracking=True, console=console, timeout=10)
    s.press(2, b"\x1b[21~")  # F10
    s.wait_prompt(2, after=before)


def dialog(s, console, route, prompt, items, options="", positions=None, mirrored=False):
    """dialog's menu of items: shown, the highlight moved to the second by a key typed on the
    mirror, then chosen with Enter there."""
    menu = " ".join("%d '%s'" % (i + 1, n) for i, n in enumerate(items))
    before = s.command("dialog %s --menu '%s' 12 60 3 %s 2>~/choice" % (options, prompt, menu),
                       wait=False)
    s.wait_text(2, prompt, *items, positions=positions)
    s.wait_idle(2)
    both_ways(s, console, "segments-dialog-" + route, tracking=False, mirrored=mirrored)
    s.vm.sendkey("down")
    s.wait_idle(2)
    s.mirror_matches(bidi=True, rtl=False, tracking=True, console=console, timeout=10)
    s.vm.sendkey("ret")
    check(s.wait_prompt(2, after=before).status == 0, "dialog ended with OK")
    check(s.vm.out("cat /home/user/choice").strip() == "2", "dialog reports the second item")


@scenario("segments: mc and dialog on the UTF-8 route keep their boxes, Persian read in each (fa_IR.UTF-8)")
def segments_utf8(s):
    with utf8_console(s):
        s.login(2, "user", "fa_IR.UTF-8")
        names, _ = put_corpus(s, "user")
        show_mirror(s, "utf-8")
        console = model.Console("utf-8", s.console_font(2))
        # mc shows a ZWNJ as a dot; the console drops it elsewhere.
        mc(s, console, "utf8", ["┌"] + [n.split("\u200c")[-1] for n in names], mirrored=True)
        items = [on_console(n) for n in names[:3]]
        dialog(s, console, "utf8", "یک پرونده را برگزینید", items, "--title 'پرونده‌ها'",
               mirrored=True)


@scenario("segments: mc -a and dialog --ascii-lines on the CP1256 route keep their boxes (fa_IR.CP1256)")
def segments_cp1256(s):
    with cp1256_console(s):
        s.login(2, "user", "fa_IR.CP1256")
        names, _ = put_corpus(s, "user", cp1256_bytes)
        show_mirror(s, "cp1256")
        console = model.Console("cp1256", s.console_font(2))
        positions = harness.font_positions(s.kit("cp1256", "16"))
        shown = [in_cp1256(n) for n in names]
        # mc takes no 8-bit terminal set but its own few (CP1251, CP866, ISO 8859 ...): in a
        # CP1256 locale every other character is a '?'. Its ASCII boxes are the point here.
        mc(s, console, "cp1256", ["+<-", "notes.md"], "-a", positions)
        dialog(s, console, "cp1256", in_cp1256("یک پرونده را برگزینید"), shown[:3],
               "--ascii-lines", positions)
