"""The runner of the suite: the chosen scenarios in one guest after another, or split among
guests (shards.py); the guest booted when needed, put back after each scenario and booted
afresh when it no longer answers; the run's time bound; the report, whose last line is
"N passed, M failed"."""

import os
import shutil
import signal
import stat
import sys
import tempfile
import threading
import time
import traceback

import shards
from harness import GuestError, Skip
from registry import SCENARIOS
from suite import Suite

def suite(build, only, keep, timeout, kernel=None, jobs=1):
    """Runs the chosen scenarios, in jobs guests at once: the initramfs is built once, then
    each shard boots its own guest from it, in a folder of its own (workdir/shard-K)."""
    workdir = keep or tempfile.mkdtemp(prefix="vizo-e2e-")
    os.makedirs(workdir, exist_ok=True)
    chosen = [(n, f) for n, f in SCENARIOS if not only or any(o in n for o in only)]
    s = Suite(build, workdir, timeout, kernel)
    t0 = time.monotonic()
    try:
        s.prepare()
    except Skip as e:
        if not keep:
            shutil.rmtree(workdir, ignore_errors=True)
        print("e2e: skipped: %s" % e)
        print("0 passed, 0 failed, %d skipped" % len(chosen))
        return skip_status()
    print("e2e: initramfs ready in %.0fs" % (time.monotonic() - t0), flush=True)

    parts = shards.split(chosen, max(1, jobs))
    if len(parts) > 1:
        passed, failed, skipped = shards.run_shards(s, parts, timeout)
    else:
        passed, failed, skipped = run_scenarios(s, chosen, timeout)
    if not keep and failed == 0:
        shutil.rmtree(workdir, ignore_errors=True)
        print("e2e: %.0fs in all" % (time.monotonic() - t0))
    else:
        print("e2e: logs in %s; %.0fs in all" % (workdir, time.monotonic() - t0))
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    if failed:
        return 1
    return skip_status() if skipped else 0


def run_scenarios(s, chosen, timeout):
    """Runs the scenarios one after another in s's guest, booting it when needed; returns
    (passed, failed, skipped)."""
    timer = threading.Timer(max(1, timeout - 30), lambda: s.vm and s.vm.stop())
    timer.daemon = True
    timer.start()
    passed = failed = skipped = 0
    try:
        for name, fn in chosen:
            start = time.monotonic()
            try:
                if s.left() < 40:
                    raise AssertionError("not run: the run's time bound is reached")
                if not s.vm or not s.vm.alive():
                    first = s.vm is None
                    try:
                        s.boot()
                    except GuestError as e:
                        if first and "qemu ended at start" in str(e):
                            raise Skip("qemu cannot run here: %s" % str(e).strip()[-200:])
                        raise
                    print("e2e: guest booted in %.0fs" % s.vm.boot_seconds, flush=True)
                    start = time.monotonic()  # the scenario's own time, without the boot
                fn(s)
                passed += 1
                print("PASS %s (%.0fs)" % (name, time.monotonic() - start), flush=True)
            except Skip as e:
                print("e2e: skipped: %s" % e, flush=True)
                skipped = len(chosen) - passed - failed
                break
            except (AssertionError, GuestError, ValueError, OSError) as e:
                failed += 1
                print("FAIL %s (%.0fs): %s" % (name, time.monotonic() - start, e), flush=True)
                if os.environ.get("VIZO_E2E_DEBUG"):
                    traceback.print_exc()
                if s.vm and s.vm.alive():
                    try:
                        s.vm.screendump(os.path.join(s.dir, "fail-%d.png" % (passed + failed)))
                    except Exception:
                        pass
            finally:
                if s.vm and s.vm.alive():
                    try:
                        s.stop_daemon()
                        s.reset_console()
                    except Exception as e:  # a guest that no longer answers is booted afresh
                        print("e2e: guest reset failed (%s); rebooting" % e, flush=True)
                        s.vm.stop()
    finally:
        timer.cancel()
        if s.vm:
            s.vm.stop()
    return passed, failed, skipped


def shard(build, state, k, timeout, kernel=None):
    """One shard of a run (e2e/run --shard STATE:K): its scenarios in a guest of its own,
    booted from the initramfs the run prepared; ends with its report (shards.report)."""
    chosen, prepared, workdir = shards.prepared(state, k)
    s = Suite(build, workdir, timeout, kernel)
    s.kernel, s.initrd, s.fontdir, s.kits = (prepared[key] for key in shards.PREPARED)
    t0 = time.monotonic()

    def orphaned():
        sys.stdin.read()
        if s.vm:
            s.vm.stop()
        os._exit(1)

    if stat.S_ISFIFO(os.fstat(0).st_mode):  # run by run_shards, not by hand
        threading.Thread(target=orphaned, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # through the finally that stops the guest
    passed, failed, skipped = run_scenarios(s, chosen, timeout)
    shards.report(k, passed, failed, skipped, time.monotonic() - t0)
    return 1 if failed or skipped else 0


def skip_status():
    """A run in which scenarios could not run fails, unless VIZO_E2E_ALLOW_SKIP=1 says that
    is expected here: a passing run must mean the scenarios ran."""
    if os.environ.get("VIZO_E2E_ALLOW_SKIP") == "1":
        print("e2e: skipped scenarios allowed (VIZO_E2E_ALLOW_SKIP=1)")
        return 0
    print("e2e: FAILED: scenarios were skipped; set VIZO_E2E_ALLOW_SKIP=1 to accept that")
    return 1
