"""End-to-end scenarios: the mirror stays true to what the own VT should show.

Importing this module registers the scenarios with scenarios.SCENARIOS.

- A kernel message printed on the console while the mirror is shown (the kernel prints on
  the displayed VT, the own VT) is gone from the own VT within a second.
- `vizoctl kit 2 utf-8`, then `vizoctl kit 2 cp1256`, while VT 2 is mirrored: within a
  second of each the own VT has VT 2's font (a 512-glyph font keeps the colours a bit
  higher), and the mirror shows VT 2's text in VT 2's colours, not in the colours of a
  font the own VT no longer matches.
- `timeout 3 yes` typed on the mirror floods VT 2 with a screen that stays the same; once
  it has ended the mirror shows VT 2's prompt, and once the writing has paused it sleeps
  until something changes (a few wake-ups in 3 s at most).
"""

import os
import re
import time

from scenarios import OWN_VT, check, scenario

TEXT = b"the mirror stays true"
MARK = "VIZO-KMSG-MARK"

CELL_HEIGHT = 16  # the framebuffer console's font


# The palette's light grey (colour 7, VT 2's default text) and yellow (colour 14, what the
# own VT made of it with a 256-glyph font under a 512-glyph console), as qemu draws them.
def grey(c):
    r, g, b = c
    return 140 < r < 210 and abs(r - g) < 16 and abs(g - b) < 16


def yellow(c):
    r, g, b = c
    return r > 200 and g > 200 and b < 128


def uptime(vm):
    return float(vm.out("cut -d' ' -f1 /proc/uptime").strip())


def show_text(s):
    """VT 2 cleared, the text on its first row in the default colours, the cursor below."""
    s.vm.run("printf '\\033[H\\033[J%s\\r\\n' > /dev/tty2" % TEXT.decode())


@scenario("mirror: a kernel message on the own VT is gone within a second")
def kernel_message(s):
    vm = s.vm
    s.start_daemon()
    s.ctl("add", "2")
    show_text(s)
    s.chvt(2)
    s.wait_active(OWN_VT)
    vm.wait_for("the mirror", lambda: vm.screen(OWN_VT).row(0).startswith(TEXT), 5)
    vm.run("echo 8 > /proc/sys/kernel/printk")  # every level reaches the console
    try:
        printed = uptime(vm)
        vm.run("echo '<1>%s' > /dev/kmsg" % MARK)
        seen = []

        def gone():
            own = vm.screen(OWN_VT)
            text = "\n".join(own.text(r) for r in range(own.lines))
            seen.append(MARK in text)
            return not seen[-1] and own.row(0).startswith(TEXT)

        vm.wait_for("the message gone from the own VT", gone, 5, 0.1)
        took = uptime(vm) - printed
    finally:
        vm.run("echo 3 > /proc/sys/kernel/printk")
    check("%s" % MARK in vm.out("dmesg | tail -3"), "the kernel logged the message")
    check(took <= 1.0, "the message stayed %.2f s on the own VT" % took)
    s.note("kernel message gone after %.2f s (seen on the own VT in %d of %d looks)"
           % (took, sum(seen), len(seen)))


def run_kit_timed(vm, kit):
    """vizoctl kit 2 KIT in VT 2's shell; the guest's uptime when it ended."""
    vm.run("rm -f /tmp/kit.status /tmp/kit.end")
    vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf '/usr/bin/vizoctl kit 2 %s; echo $? >/tmp/kit.status; "
           "cut -d\\  -f1 /proc/uptime >/tmp/kit.end\\r')\"" % kit)
    vm.wait_for("vizoctl kit %s on VT 2" % kit,
                lambda: vm.out("cat /tmp/kit.end 2>/dev/null; true").strip(), 20, 0.1)
    status = vm.out("cat /tmp/kit.status").strip()
    check(status == "0", "vizoctl kit %s ended with status %s" % (kit, status))
    return float(vm.out("cat /tmp/kit.end").strip())


def fonts_match(vm):
    """Whether the own VT has VT 2's font glyph for glyph; the guest's uptime after the look."""
    st, out = vm.run("setfont -C /dev/tty2 -o /tmp/f2 && setfont -C /dev/tty8 -o /tmp/f8 && "
                     "cmp -s /tmp/f2 /tmp/f8; echo $?; cut -d' ' -f1 /proc/uptime", check=False)
    lines = out.split()
    return lines[0] == "0", float(lines[1])


def row_colours(ppm, row):
    """The colours of the pixels of a text row in a screendump, with how often each occurs."""
    data = open(ppm, "rb").read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w = int(m.group(1))
    pix = data[m.end():]
    counts = {}
    for y in range(row * CELL_HEIGHT, (row + 1) * CELL_HEIGHT):
        line = pix[y * w * 3:(y + 1) * w * 3]
        for x in range(0, len(line), 3):
            c = tuple(line[x:x + 3])
            counts[c] = counts.get(c, 0) + 1
    return counts


@scenario("mirror: a kit loaded while VT 2 is mirrored reaches the mirror within a second")
def kit_while_mirrored(s):
    vm = s.vm
    s.start_daemon()
    s.ctl("add", "2")  # a copy cell for cell: the own VT must draw VT 2's cells as VT 2 does
    s.chvt(2)
    s.wait_active(OWN_VT)
    for kit, glyphs in (("utf-8", 512), ("cp1256", 256)):
        ended = run_kit_timed(vm, kit)
        show_text(s)
        deadline = time.monotonic() + 5
        while True:
            same, at = fonts_match(vm)
            if same or time.monotonic() > deadline:
                break
        check(same, "after vizoctl kit %s the own VT has VT 2's font" % kit)
        check(at - ended <= 1.0, "the own VT took VT 2's font %.2f s after vizoctl kit %s"
              % (at - ended, kit))
        vm.wait_for("the text on the mirror", lambda: vm.screen(OWN_VT).row(0).startswith(TEXT), 5)
        own, user = vm.screen(OWN_VT), vm.screen(2)
        check(own.row(0) == user.row(0) and own.attrs(0) == user.attrs(0),
              "the mirror's first row holds VT 2's cells after kit %s" % kit)
        ppm = os.path.join(s.dir, "kit-%s-mirror.ppm" % kit)
        vm.monitor("screendump %s" % ppm)
        vm.wait_for("the screendump", lambda: os.path.exists(ppm) and os.path.getsize(ppm) > 0, 10, 0.1)
        time.sleep(0.2)
        colours = row_colours(ppm, 0)
        greys = sum(n for c, n in colours.items() if grey(c))
        yellows = sum(n for c, n in colours.items() if yellow(c))
        check(yellows == 0 and greys > 0,
              "after kit %s the mirror's text is light grey, as on VT 2 (colours %s)"
              % (kit, sorted(colours.items(), key=lambda kv: -kv[1])[:4]))
        s.note("kit %s (%d glyphs): own VT's font matched %.2f s after" % (kit, glyphs, at - ended))


def wakeups(vm, pid):
    """How often the daemon's main thread, which runs the mirror loop, has slept and woken."""
    return int(vm.out("sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' /proc/%d/task/%d/status"
                      % (pid, pid)).strip())


@scenario("mirror: yes on VT 2 for 3 s: the mirror shows its end, then sleeps")
def flood_of_yes(s):
    vm = s.vm
    s.start_daemon()
    s.ctl("add", "2")  # a copy cell for cell
    s.chvt(2)
    s.wait_active(OWN_VT)
    before = s.wait_prompt()
    # Typed on the mirror, as the user would; timeout makes a flood of a known length.
    vm.type("timeout 3 yes\n")
    vm.wait_for("yes on the mirror", lambda: all(
        vm.screen(OWN_VT).text(r).rstrip() == "y" for r in (0, 10)), 10, 0.2)
    after = s.wait_prompt(after=before)

    def mirrored():
        own, user = vm.screen(OWN_VT), vm.screen(2)
        return own.cells == user.cells and (own.x, own.y) == (user.x, user.y)

    vm.wait_for("the prompt after yes on the mirror", mirrored, 5, 0.1)
    check(after.status == 124, "timeout ended yes (status %d)" % after.status)
    # The flood's end is found by a pause of its writing; then the mirror waits for changes.
    time.sleep(2)
    first = wakeups(vm, s.pid)
    time.sleep(3)
    woken = wakeups(vm, s.pid) - first
    check(woken <= 3, "the idle mirror woke %d times in 3 s after the flood" % woken)
    s.note("idle mirror after yes: %d wake-ups in 3 s" % woken)
