"""The demo behind scripts/run (e2e/run --demo): the machine boots, VT 2 shows a Persian and
Arabic sample from the CP1256 kit, and the mirror's natural view and mirrored layout are
saved as screenshots and text dumps."""

import os
import tempfile
import threading
import time

import harness
from harness import GuestError, Skip
from suite import OWN_VT, Suite


DEMO = [
    "Vizo on VT 8: VT 2 reordered from CP1256 and shaped with the console kit",
    "",
    "فارسی: سلام، حال شما چطور است؟",
    "گلهای زيبا در باغ می‌رويند",
    "العربية: مرحبا بالعالم",
    "mixed: کتاب book و قلم pen",
    "",
]


def demo(build, out, timeout, kernel=None):
    """Boots the machine, mirrors a Persian and Arabic sample, writes screenshots and text dumps:
    the natural view (reordering, left to right) and the mirrored layout (right to left)."""
    os.makedirs(out, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="vizo-demo-")
    s = Suite(build, workdir, timeout, kernel)
    timer = threading.Timer(timeout, lambda: s.vm and s.vm.stop())
    timer.daemon = True
    timer.start()
    try:
        s.prepare()
        vm = s.boot()
        s.start_daemon()
        text = "\n".join(DEMO).replace("\u06cc", "\u064a").encode("cp1256")  # CP1256 has no Persian yeh
        vm.write_file("/home/user/demo.txt", text, 0o644)
        s.ctl("add", "2")
        s.ctl("bidi", "2", "on", "cp1256")
        s.ctl("direction", "2", "ltr")
        kit = s.kit("cp1256", "16")
        if kit:
            # The user sets the console up from the kit and prints the sample, on VT 2.
            # The console leaves UTF-8 mode first (ESC % @), or CP1256 bytes would come out as '?'.
            s.type_on_vt2("printf '\\033%%@'; vizoctl kit 2 cp1256 && clear && cat demo.txt\n")
            positions = harness.font_positions(kit)
        else:
            s.note("no console kit built: the sample is drawn unshaped")
            vm.write_file("/tmp/cp1256.psf", harness.cp1256_font(os.path.join(s.fontdir, "Arabic-VGA16.psf.gz")))
            vm.run("setfont -C /dev/tty2 /tmp/cp1256.psf")
            s.type_on_vt2("printf '\\033%%@\\033(K'; clear; cat demo.txt\n")
            positions = {}
        vm.wait_for("the sample on VT 2", lambda: vm.screen(2).row(2).startswith(DEMO[2][:3].encode("cp1256")), 30)
        s.chvt(2)
        s.wait_active(OWN_VT)
        time.sleep(1.5)
        files = []

        def pictures(name):
            path = os.path.join(out, name + ".txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(vm.screen(OWN_VT).dump(positions))
            files.append(path)
            files.append(vm.screendump(os.path.join(out, name + ".png")))
            # The part of the mirror in use, for the README.
            files.append(vm.screendump(os.path.join(out, name + "-top.png"), rows=16 * (len(DEMO) + 1)))

        pictures("mirror")
        with open(os.path.join(out, "console.txt"), "w", encoding="utf-8") as f:
            f.write(vm.screen(2).dump(positions))
        # The mirrored layout: the same console right to left.
        natural = vm.screen(OWN_VT).row(0)
        s.ctl("direction", "2", "rtl")
        vm.wait_for("the mirrored layout", lambda: vm.screen(OWN_VT).row(0) != natural, 10)
        time.sleep(0.5)
        pictures("mirror-rtl")
        s.stop_daemon()  # the display goes back to VT 2 itself
        time.sleep(0.5)
        files.append(os.path.join(out, "console.txt"))
        files.append(vm.screendump(os.path.join(out, "console.png")))
        print("demo: VT 2 mirrored on VT %d, natural (mirror*) and mirrored layout (mirror-rtl*), "
              "and VT 2 itself (console.*):" % OWN_VT)
        for f in files:
            print("  " + f)
        return 0
    except (Skip, AssertionError, GuestError) as e:
        print("demo: failed: %s (logs in %s)" % (e, workdir))
        return 1
    finally:
        timer.cancel()
        if s.vm:
            s.vm.stop()