"""End-to-end scenario: Alt+Ctrl+B on a mirrored Persian screen.

Importing this module registers the scenario with scenarios.SCENARIOS.  The key turns the
reordering off and on again, as the screen memory of the own VT shows, and reaches nothing
on VT 2; each time the mirror's top-right corner shows what changed, in reverse video, for
about a second: in the screen memory, and in a screenshot as a light block.
"""

import base64
import os
import re
import time

from scenarios import OWN_VT, check, scenario

COLUMNS = 128  # the guest's 1024-pixel framebuffer at 8 pixels a cell
CELL_W, CELL_H = 8, 16
# The label's attribute, black on light grey: 0x70, or one bit up (0xE0) while the console
# has a 512-glyph font, whose ninth glyph bit the framebuffer keeps in the lowest bit.
REVERSE = (0x70, 0xE0)


def top_row(vm):
    """Characters and attributes of row 0 of the own VT, read straight from its screen memory."""
    data = base64.b64decode("".join(vm.out("head -c %d /dev/vcsa%d | base64" % (4 + 2 * COLUMNS, OWN_VT)).split()))
    cells = data[4:]
    return cells[0::2], cells[1::2]


def label_in_memory(vm):
    """The label's text on row 0 (the cells with its attribute), or ''."""
    chars, attrs = top_row(vm)
    return bytes(c for c, a in zip(chars, attrs) if a in REVERSE).decode("latin-1")


def light_share(vm, path, cells):
    """Screenshot into path (PPM); the share of light pixels in the last `cells` cells of row 0."""
    if os.path.exists(path):
        os.unlink(path)
    vm.monitor("screendump %s" % path)
    vm.wait_for("the screendump", lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10, 0.05)
    data = b""
    for _ in range(40):  # qemu may still be writing it
        data = open(path, "rb").read()
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if m and len(data) >= m.end() + int(m.group(1)) * int(m.group(2)) * 3:
            break
        time.sleep(0.05)
    check(m is not None, "the screendump is a PPM file")
    w = int(m.group(1))
    light = total = 0
    for y in range(CELL_H):
        start = m.end() + (y * w + w - cells * CELL_W) * 3
        row = data[start:start + cells * CELL_W * 3]
        for x in range(0, len(row), 3):
            total += 1
            light += min(row[x], row[x + 1], row[x + 2]) >= 0x80
    return light / total


@scenario("bidi key: Alt+Ctrl+B turns reordering off and on; its label shows and goes")
def bidi_key(s):
    vm = s.vm
    s.start_daemon()
    s.show_sample()
    s.attach()
    s.mirror_matches(bidi=True, rtl=True, tracking=False)
    user = vm.screen(2)
    shot = os.path.join(s.dir, "label.ppm")
    check(light_share(vm, shot, 10) < 0.3, "the mirror's top-right corner is dark before any hot key")

    for text, bidi in (("bidi off", False), ("bidi on", True)):
        vm.sendkey("alt-ctrl-b")
        # The label lasts about a second from the refresh after the key: screenshots until
        # it shows, then its cells in the screen memory.
        start = time.monotonic()
        share = 0
        while share <= 0.6 and time.monotonic() - start < 1.5:
            share = light_share(vm, shot, len(text) + 2)
        seen = label_in_memory(vm)
        check(share > 0.6, "%r: the screenshot shows a light label in the top-right corner (%.0f%% light)"
              % (text, 100 * share))
        os.replace(shot, os.path.join(s.dir, "label-%s.ppm" % text.replace(" ", "-")))
        check(seen == " %s " % text, "%r: the label in the own VT's screen memory reads %r" % (text, seen))
        # Then the mirror without it, reordered or not, checked cell by cell.
        s.mirror_matches(bidi=bidi, rtl=True, tracking=True)
        check(label_in_memory(vm) == "", "%r: the label is gone after its time" % text)

    after = vm.screen(2)
    check([after.row(r) for r in range(after.lines)] == [user.row(r) for r in range(user.lines)],
          "VT 2's screen is as it was: the hot key and its label never reached it")
    check(s.daemon_alive(), "the daemon is running")
