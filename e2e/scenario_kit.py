"""End-to-end scenario: a console set up from the CP1256 kit shows Persian joined.

Importing this module registers the scenario with scenarios.SCENARIOS.  VT 2 gets the
kit's font and screen map (`vizoctl kit`, typed into VT 2's own shell so that setfont runs
on its controlling terminal) and the daemon the kit's glyph map; a Persian sentence printed
on VT 2 must then appear on the own VT reordered, with every letter at the font position of
the form its neighbours call for: the position that the kit font's own Unicode table gives
that presentation form (model.py), never what the kit's glyph-map file says.
"""

import base64
import os
import time

import model
import scenarios
from scenarios import OWN_VT, check, expected_mirror, scenario

SENTENCE = "اين کتاب پژوهشگر چه زيباست"  # CP1256 has no Persian yeh; the Arabic one stands in
RIGHT_JOINING = set("اآأإدذرزژوؤة")
DUAL_JOINING = set("بپتثجچحخسشصضطظعغفقکگلمنهيکئ")


def kit_files(build):
    for d, files in scenarios.walk_build(build):
        if "cp1256-16.glyphs" in files:
            return {ext: os.path.join(d, "cp1256-16" + ext) for ext in (".psf", ".trans", ".glyphs")}
    return None


def put_file(vm, path, data):
    """Copies bytes into the guest in pieces small enough for one serial command line."""
    enc = base64.b64encode(data).decode()
    vm.run(": > %s" % path)
    for i in range(0, len(enc), 2000):
        vm.run("echo %s | base64 -d >> %s" % (enc[i:i + 2000], path))
    vm.run("chmod 644 %s" % path)


def run_kit(vm, args):
    """Runs `vizoctl kit 2 ARGS` in VT 2's shell, so that setfont runs on its controlling
    terminal, and checks that it succeeded."""
    vm.run("rm -f /tmp/kit.status")
    # Typed into the shell, ended by a carriage return (the terminal reads it as the line's
    # end); printf makes the character, which the serial line could not carry.
    vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf '/usr/bin/vizoctl kit 2 %s; "
           "echo $? >/tmp/kit.status\\r')\"" % args)
    status = vm.wait_for("vizoctl kit on VT 2",
                         lambda: vm.out("cat /tmp/kit.status 2>/dev/null; true").strip(), 20)
    check(status == "0", "vizoctl kit %s ended with status %s" % (args, status))


def show_through_kit(s, kit, line):
    """VT 2 read in CP1256 right to left, set up with `vizoctl kit 2 KIT`, shows line and is
    shown mirrored."""
    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("bidi", "2", "on", "cp1256")
    s.ctl("direction", "2", "rtl")
    run_kit(s.vm, kit)
    s.show_sample([line])
    s.chvt(1)
    time.sleep(0.3)
    s.chvt(2)
    s.wait_active(OWN_VT, 5)


def wait_row(vm, want, what):
    """Waits until the own VT's row 0 starts with the bytes wanted."""
    last = [b""]

    def same():
        last[0] = vm.screen(OWN_VT).row(0)[:len(want)]
        return last[0] == want

    try:
        vm.wait_for(what, same, 5, 0.5)
    except AssertionError:
        raise AssertionError("mirror row 0 is %s, expected %s" % (last[0].hex(), want.hex()))


@scenario("kit: a Persian sentence on a console set up from the CP1256 kit is joined")
def kit_sentence(s):
    vm = s.vm
    files = kit_files(s.build)
    check(files is not None, "the CP1256 kit is built under %s" % s.build)
    vm.run("mkdir -p /tmp/kits")
    for ext, path in files.items():
        with open(path, "rb") as f:
            put_file(vm, "/tmp/kits/cp1256-16" + ext, f.read())
    kit = model.Console("cp1256", model.Font(files[".psf"]))

    line = SENTENCE.encode("cp1256")
    show_through_kit(s, "cp1256 --dir /tmp/kits", line)
    user = vm.screen(2)
    check(user.row(0)[:len(line)] == line, "VT 2 stores each byte at its own font position")
    shaped = expected_mirror(user, True, True, False, kit)[0][0][0]
    check(shaped != expected_mirror(user, True, True, False)[0][0][0], "the sentence has letters to shape")
    s.mirror_matches(bidi=True, rtl=True, tracking=False, console=kit)
    vm.screendump(os.path.join(s.dir, "kit-mirror.png"))


# "I want", with a ZWNJ between the prefix mi and the verb. CP1256 has no Persian yeh.
ZWNJ_LINE = "من مي\u200cخواهم"


def kit_positions(psf):
    """{code point: position} of a kit font's own Unicode table."""
    import harness
    return {u: g for g, us in harness.read_psf_all(psf)[2].items() for u in us}


def shaped_cells(text, positions):
    """Each character of the logical text at the position the font's table gives its
    contextual form (from UnicodeData's decompositions), else its own byte."""
    import unicodedata
    forms = {}
    for c in range(0xFB50, 0xFEFD):
        d = unicodedata.decomposition(chr(c)).split()
        if len(d) == 2 and d[0] in ("<isolated>", "<final>", "<initial>", "<medial>"):
            forms[(chr(int(d[1], 16)), d[0][1:-1])] = c
    out = []
    for i, c in enumerate(text):
        before = i > 0 and text[i - 1] in DUAL_JOINING
        after = c in DUAL_JOINING and i + 1 < len(text) and (text[i + 1] in DUAL_JOINING or text[i + 1] in RIGHT_JOINING)
        form = "medial" if before and after else "final" if before else "initial" if after else "isolated"
        code = forms.get((c, form)) if c in DUAL_JOINING or c in RIGHT_JOINING else None
        out.append(positions[code] if code in positions else c.encode("cp1256")[0])
    return bytes(out)


@scenario("kit: ZWNJ stays in its cell through the CP1256 kit and breaks the join on the mirror")
def kit_zwnj(s):
    vm = s.vm
    psf = s.kits.get("cp1256-16")
    check(psf is not None, "the CP1256 kit is built under %s" % s.build)
    positions = kit_positions(psf)
    line = ZWNJ_LINE.encode("cp1256")
    check(b"\x9d" in line, "the line holds CP1256's ZWNJ")
    show_through_kit(s, "cp1256", line)
    user = vm.screen(2)
    check(user.row(0)[:len(line)] == line,
          "VT 2 keeps every byte in its cell, ZWNJ too: %s" % user.row(0)[:len(line)].hex())
    # One right-to-left line: reversed, then against the left edge by the margin swap.
    want = shaped_cells(ZWNJ_LINE, positions)[::-1]
    check(shaped_cells(ZWNJ_LINE.replace("\u200c", ""), positions)[::-1] != want.replace(b"\x9d", b""),
          "without the ZWNJ, yeh and kheh would join")
    wait_row(vm, want, "the mirror broken at the ZWNJ")
    vm.screendump(os.path.join(s.dir, "kit-zwnj.png"), rows=16 * 2)
