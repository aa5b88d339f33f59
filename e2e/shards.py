"""The suite split among guests: shards of about equal expected time, each run by an
`e2e/run --shard` process in a guest of its own, their output followed line by line and
their reports summed."""

import json
import os
import re
import subprocess
import sys
import threading
import time

from registry import SCENARIOS

# How long the longer scenarios take (seconds without the boot, on 15 cores at a load of 2 to
# 5, both kernels alike), by the start of their names (the first entry that fits counts); the
# rest take about SHORT_SCENARIO. Shards are balanced by these: a scenario missing here only
# makes them less even.
EXPECTED_SECONDS = [
    ("layouts: every key of Hebrew", 64), ("layouts: every key of ir", 20), ("layouts: Alt", 19),
    ("layouts: VT switches", 10),
    ("day: a Persian sentence", 23), ("day: a text through", 23), ("day: cat", 15),
    ("10 typing Persian:", 25), ("10 typing Persian through", 17), ("segments:", 13),
    ("package:", 12), ("security 2:", 11), ("3 typing", 11), ("programs: bash, ls", 10),
    ("10 editing", 10), ("6 faults", 10), ("security 1:", 7), ("2 mirror", 7), ("7 stop", 6),
    ("programs:", 5), ("5 leaving", 5), ("bidi key", 5), ("keymaps of a daemon", 5),
    ("10 a Persian word", 5), ("kits:", 8), ("isolation 1:", 9), ("reading: visual", 6),
    ("reading: a dialog", 5), ("mirror: yes on", 9), ("paragraph:", 14), ("vizoctl at bash", 12),
]
SHORT_SCENARIO = 2
# What the suite does between two scenarios (stop_daemon, reset_console).
BETWEEN_SCENARIOS = 1


def expected_seconds(name):
    return next((t for start, t in EXPECTED_SECONDS if name.startswith(start)), SHORT_SCENARIO) \
        + BETWEEN_SCENARIOS


def split(chosen, n):
    """The scenarios in at most n shards of about equal expected time (the longest first, each
    to the shard with the least so far), each shard in registry order."""
    shards = [[] for _ in range(n)]
    load = [0] * n
    for i in sorted(range(len(chosen)), key=lambda i: -expected_seconds(chosen[i][0])):
        k = load.index(min(load))
        shards[k].append(i)
        load[k] += expected_seconds(chosen[i][0])
    return [[chosen[i] for i in sorted(shard)] for shard in shards if shard]


# What a shard takes over from the run's Suite, which prepared it once for all of them.
PREPARED = ("kernel", "initrd", "fontdir", "kits")
# A shard's last line: how its scenarios went.
SHARD_DONE = re.compile(r"^e2e: shard (\d+) done: (\d+) passed, (\d+) failed, (\d+) skipped in \d+s$")


def run_shards(s, shards, timeout):
    """Runs each shard in a process and guest of its own (e2e/run --shard), all at once, each
    line of a shard's output prefixed with its number; returns the sums of
    (passed, failed, skipped). A shard that ends without its last line counts every scenario
    it did not report as passed as failed."""
    state = os.path.join(s.dir, "shards.json")
    with open(state, "w") as f:
        json.dump(dict({key: getattr(s, key) for key in PREPARED},
                       shards=[[SCENARIOS.index(c) for c in shard] for shard in shards]), f)
    run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run")
    print("e2e: %d guests at once: %s" % (len(shards), ", ".join(
        "%d scenarios (~%ds)" % (len(shard), sum(expected_seconds(n) for n, _ in shard)) for shard in shards)),
        flush=True)
    lock = threading.Lock()
    results = [None] * len(shards)
    passes = [0] * len(shards)

    def follow(k, proc):
        for line in proc.stdout:
            line = line.rstrip("\n")
            m = SHARD_DONE.match(line)
            if m:
                results[k] = tuple(int(x) for x in m.groups()[1:])
            elif line.startswith("PASS "):
                passes[k] += 1
            with lock:
                print("[%d] %s" % (k + 1, line), flush=True)

    procs, readers = [], []
    try:
        for k in range(len(shards)):
            cmd = [sys.executable, run, "--build", s.build, "--timeout", str(timeout), "--shard", "%s:%d" % (state, k)]
            if s.kernel_release:
                cmd += ["--kernel", s.kernel_release]
            # Its standard input is how a shard learns that this run has ended: at its end
            # it stops its guest and exits.
            procs.append(subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, text=True,
                                          env=dict(os.environ, PYTHONUNBUFFERED="1")))
            readers.append(threading.Thread(target=follow, args=(k, procs[-1]), daemon=True))
            readers[-1].start()
        # Each shard keeps its own time bound; this one is for a shard that no longer answers.
        end = time.monotonic() + timeout + 60
        for p in procs:
            try:
                p.wait(max(1, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
    finally:
        for p in procs:
            p.stdin.close()
        for p in procs:
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for r in readers:
            r.join(5)
    passed = failed = skipped = 0
    for k, shard in enumerate(shards):
        if results[k] is None:
            print("e2e: shard %d ended without its report (status %s)" % (k + 1, procs[k].returncode), flush=True)
            results[k] = (passes[k], len(shard) - passes[k], 0)
        passed, failed, skipped = (a + b for a, b in zip((passed, failed, skipped), results[k]))
    return passed, failed, skipped


def prepared(state, k):
    """Shard k's scenarios, what the run prepared (the Suite's PREPARED fields) and the
    shard's own folder, made, from the run's state file."""
    with open(state) as f:
        ready = json.load(f)
    workdir = os.path.join(os.path.dirname(state), "shard-%d" % (k + 1))
    os.makedirs(workdir, exist_ok=True)
    return [SCENARIOS[i] for i in ready["shards"][k]], ready, workdir


def report(k, passed, failed, skipped, seconds):
    """A shard's last line, which SHARD_DONE reads."""
    print("e2e: shard %d done: %d passed, %d failed, %d skipped in %.0fs"
          % (k + 1, passed, failed, skipped, seconds), flush=True)
