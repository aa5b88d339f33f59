#!/usr/bin/env python3
"""Keystroke to echo in the qemu machine: how long a real key takes to show, from the moment
the host hands it to qemu's keyboard until the screen that shows it has changed, told on the
serial line by the guest (vtsh changes). The same path for each case but what is measured:

  vt2     the key typed on VT 2 itself, its echo on VT 2 (no daemon: the fixed cost)
  mirror  the key typed on the mirror (the daemon's keys in force: keymaps us ir), its echo
          on the own VT, through the daemon, bash on VT 2 and the mirror's refresh

  bench/e2e/keyecho.py --build BUILD [--keys N] [--kernel 12|13]

Run it against two builds to compare them (the guest, the machine and the load stay the
same within a run; run both builds on the same machine, one after the other). A build that
ships layouts of its own, rather than reading xkb-data's, gets them where it looks for them.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import harness  # noqa: E402
from suite import OWN_VT, Suite  # noqa: E402


def samples(vm, vcsa, count, key="a", gap=0.15):
    """Milliseconds from each key handed to qemu to the first change of vcsa after it."""
    vm.run("/e2e/vtsh changes %s 1000000 >/dev/ttyS0 2>&1 &" % vcsa)
    time.sleep(0.5)
    with vm.cond:
        vm.buf = b""
    out = []
    for _ in range(count):
        t0 = time.monotonic()
        vm.mon.sendall(("sendkey %s 10\n" % key).encode())
        vm.expect(b"E\n", 10)
        out.append((time.monotonic() - t0) * 1000)
        vm._mon_read()
        time.sleep(gap)  # the rest of the key's changes (the cursor, the release) pass
        with vm.cond:
            vm.buf = b""
    vm.run("kill $(pidof vtsh) 2>/dev/null; true")
    return out


def shipped_layouts(s):
    """A build that ships layouts of its own: them, where it looks for them."""
    found = harness.find_dir(s.build, "layouts", "ir.layout")
    if not found:
        return
    s.vm.run("mkdir -p /usr/local/share/vizo/layouts")
    for f in sorted(os.listdir(found)):
        if f.endswith(".layout"):
            with open(os.path.join(found, f), "rb") as src:
                s.vm.write_file("/usr/local/share/vizo/layouts/" + f, src.read())


def report(name, ms):
    ms = sorted(ms)
    print("%-8s n=%d median %.1f ms, 10th %.1f, 90th %.1f, min %.1f"
          % (name, len(ms), statistics.median(ms), ms[len(ms) // 10], ms[len(ms) * 9 // 10], ms[0]),
          flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--keys", type=int, default=60)
    p.add_argument("--kernel", default=None)
    a = p.parse_args()
    workdir = tempfile.mkdtemp(prefix="vizo-keyecho-")
    s = Suite(os.path.abspath(a.build), workdir, 3600, a.kernel)
    s.prepare()
    s.boot()
    try:
        vm = s.vm
        vm.run("loadkeys us >/dev/null")
        # VT 2 itself: bash's echo of each key, with no daemon.
        s.chvt(2)
        s.wait_active(2)
        s.wait_prompt(2)
        direct = samples(vm, "/dev/vcsa2", a.keys)
        s.sti(2, b"\x05\x15")
        # The mirror: the same keys, the daemon's us layout in force.
        shipped_layouts(s)
        s.start_daemon()
        s.chvt(1)
        s.ctl("add", "2")
        s.ctl("keymaps", "2", "us", "ir")
        s.ctl("bidi", "2", "on", "cp1256")
        s.chvt(2)
        s.wait_active(OWN_VT)
        s.wait_prompt(2)
        time.sleep(1)
        mirror = samples(vm, "/dev/vcsa%d" % OWN_VT, a.keys)
        s.sti(2, b"\x05\x15")
        report("vt2", direct)
        report("mirror", mirror)
        print("mirror less vt2: median %.1f ms" % (statistics.median(mirror) - statistics.median(direct)))
    finally:
        s.vm.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
