"""End-to-end scenario: a console set up from the CP1256 kit shows Persian joined.

Importing this module registers the scenario with scenarios.SCENARIOS.  VT 2 gets the
kit's font and screen map (`vizoctl kit`, typed into VT 2's own shell so that setfont runs
on its controlling terminal) and the daemon the kit's glyph map; a Persian sentence printed
on VT 2 must then appear on the own VT reordered, with every letter at the font position of
the form its neighbours call for.
"""

import base64
import os
import time

from scenarios import OWN_VT, check, mirror_row, scenario

# The sentence starts with alef, which never joins the letter after it: the first letter
# lands in the mirror's last column, which shaping leaves as it is.
SENTENCE = "اين کتاب پژوهشگر چه زيباست"  # CP1256 has no Persian yeh; the Arabic one stands in

# Joining by Unicode: these join only the letter before them; the other letters of the
# sentence join both sides; everything else joins nothing.
RIGHT_JOINING = set("اآأإدذرزژوؤة")
DUAL_JOINING = set("بپتثجچحخسشصضطظعغفقکگلمنهيکئ")


def kit_files(build):
    for d, subdirs, files in os.walk(build):
        subdirs[:] = [s for s in subdirs if s not in ("CMakeFiles", "e2e-cache", "_deps")]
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


def read_glyph_map(path):
    """code -> (isolated, initial, medial, final) from a kit's glyph-map file."""
    forms = {}
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                code, iso, ini, med, fin = (int(w, 0) for w in words)
                forms[code] = (iso, ini, med, fin)
    return forms


def joining(byte):
    ch = bytes([byte]).decode("cp1256", "replace")
    return "D" if ch in DUAL_JOINING else "R" if ch in RIGHT_JOINING else "U"


def shaped(row, forms):
    """The visual row with each letter replaced by its contextual form (right to left)."""
    n = len(row)
    out = bytearray(row)
    for k in range(n - 1):  # the last column is never rewritten
        c = row[k]
        if c not in forms or joining(c) == "U":
            continue
        # In visual order the letter before (in reading) is on the right.
        before = k + 1 < n and joining(row[k + 1]) == "D"
        after = joining(c) == "D" and k > 0 and joining(row[k - 1]) in ("D", "R")
        iso, ini, med, fin = forms[c]
        form = med if before and after else fin if before else ini if after else iso
        if form:
            out[k] = form
    return bytes(out)


@scenario("kit: a Persian sentence on a console set up from the CP1256 kit is joined")
def kit_sentence(s):
    vm = s.vm
    files = kit_files(s.build)
    check(files is not None, "the CP1256 kit is built under %s" % s.build)
    vm.run("mkdir -p /tmp/kits")
    for ext, path in files.items():
        with open(path, "rb") as f:
            put_file(vm, "/tmp/kits/cp1256-16" + ext, f.read())
    forms = read_glyph_map(files[".glyphs"])

    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("bidi", "2", "on", "cp1256")
    s.ctl("direction", "2", "rtl")
    run_kit(vm, "cp1256 --dir /tmp/kits")

    line = SENTENCE.encode("cp1256")
    s.show_sample([line])
    s.chvt(1)
    time.sleep(0.3)
    s.chvt(2)
    s.wait_active(OWN_VT, 5)

    user = vm.screen(2)
    check(user.row(0)[:len(line)] == line, "VT 2 stores each byte at its own font position")
    chars, _, _ = mirror_row(user.row(0), user.attrs(0), bidi=True, rtl=True)
    want = shaped(chars, forms)
    check(want != chars, "the sentence has letters to shape")
    last = [b""]

    def same():
        last[0] = vm.screen(OWN_VT).row(0)
        return last[0] == want

    try:
        vm.wait_for("the shaped mirror", same, 5, 0.5)
    except AssertionError:
        raise AssertionError("mirror row 0 is %s, expected %s" % (last[0].hex(), want.hex()))
    vm.screendump(os.path.join(s.dir, "kit-mirror.png"))
