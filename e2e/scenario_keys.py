"""End-to-end scenarios: the editing and function keys, Shift+Space and bursts of keys on
the mirror, with real keys through qemu's keyboard and the guest's kernel keymap.

What reaches VT 2 is read there byte for byte by a program in raw mode. The expected
strings are the Linux console's own for these keys (its default function key strings and
the cursor keys' ESC [ A..D), ZWNJ is U+200C (0x9D in CP1256), as ISIRI 9147 puts it on
Shift+Space.
"""

import time

from scenarios import check, scenario

# qemu key name -> what the console queues for it.
EDITING = [
    ("left", b"\x1b[D"), ("right", b"\x1b[C"), ("up", b"\x1b[A"), ("down", b"\x1b[B"),
    ("home", b"\x1b[1~"), ("end", b"\x1b[4~"), ("insert", b"\x1b[2~"), ("delete", b"\x1b[3~"),
    ("pgup", b"\x1b[5~"), ("pgdn", b"\x1b[6~"),
    ("f1", b"\x1b[[A"), ("f5", b"\x1b[[E"), ("f6", b"\x1b[17~"), ("f12", b"\x1b[24~"),
    ("kp_4", b"\x1b[D"), ("kp_7", b"\x1b[1~"),  # the keypad without NumLock
    ("backspace", b"\x7f"), ("tab", b"\t"), ("ret", b"\r"),
]
ZWNJ = {"cp1256": b"\x9d", "utf-8": "\u200c".encode()}
# a s d f in ir: ش س ی ب.
ASDF = {"cp1256": "شسيب".encode("cp1256"), "utf-8": "شسیب".encode()}


def hexof(data):
    return " ".join("%02x" % b for b in data)


def read_raw(s, count, keys=(), push=None, delay=0, timeout=20, mode="raw"):
    """Starts a reader of count bytes on VT 2 that begins to read delay seconds later,
    presses keys or runs push as root meanwhile, and returns the bytes that arrived; what
    did when they fall short. The terminal reads in mode, as stty sets it: raw, bytes as
    they come, or icanon, whole lines. The reader writes each read as it comes (dd with a
    block of 4 KB takes what a read on the terminal returns), so that a short count shows
    exactly what arrived.
    """
    vm = s.vm
    vm.run("rm -f /tmp/raw /tmp/raw.part /tmp/raw.pid")
    # The reader runs in the background of the script, so that a short count can be ended;
    # the terminal is raw before the keys come, whenever the reader starts.
    vm.write_file("/tmp/rd", ("stty %s -echo; (sleep %s; exec dd bs=4096 iflag=count_bytes count=%d) "
                              "</dev/tty2 >/tmp/raw.part 2>/dev/null & echo $! >/tmp/raw.pid; wait; "
                              "stty sane; clear; mv /tmp/raw.part /tmp/raw\n" % (mode, delay, count)).encode(), 0o755)
    vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf 'sh /tmp/rd\\r')\"")
    vm.wait_for("the reader on VT 2", lambda: vm.run("test -s /tmp/raw.pid", check=False)[0] == 0, 10)
    for k in keys:
        vm.sendkey(k)
    if push:
        vm.run(push, timeout=60)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if vm.run("test -f /tmp/raw", check=False)[0] == 0:
            return vm.read_file("/tmp/raw")
        time.sleep(0.3)
    vm.run("kill $(cat /tmp/raw.pid)", check=False)
    vm.wait_for("the reader's end", lambda: vm.run("test -f /tmp/raw", check=False)[0] == 0, 10)
    return vm.read_file("/tmp/raw")


def firstdiff(got, want):
    """Where got first differs from want (the length of the shorter when one begins the other)."""
    return next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))


@scenario("10 editing and function keys pass unchanged in the ir layout; Shift+Space is ZWNJ")
def editing_keys(s):
    vm = s.vm
    s.start_daemon()
    s.attach(("us", "ir"))
    vm.run("setleds -num </dev/tty8")  # the keypad's own keys, whatever ran before
    vm.sendkey("alt-ctrl-h")  # to ir
    for charset in ("cp1256", "utf-8"):
        s.ctl("bidi", "2", "on", charset)
        want = b"".join(w for _, w in EDITING)
        typed = read_raw(s, len(want), [k for k, _ in EDITING])
        check(typed == want, "%s: the editing keys gave %s, expected %s (daemon: %r)"
              % (charset, hexof(typed), hexof(want), s.daemon_err()))
        # Escape alone, then letters: Escape as it is, the letters through the layout.
        keys = ["esc", "a", "s", "d", "f", "spc", "shift-spc", "spc"]
        want = b"\x1b" + ASDF[charset] + b" " + ZWNJ[charset] + b" "
        typed = read_raw(s, len(want), keys)
        check(typed == want, "%s: Escape, a s d f, Space, Shift+Space, Space gave %s, expected %s"
              % (charset, hexof(typed), hexof(want)))
    err = s.daemon_err()
    check(b"layout" not in err, "the daemon reported: %r" % err)


@scenario("10 three 3 KB bursts typed at once arrive complete and in order")
def bursts(s):
    vm = s.vm
    s.start_daemon()
    s.attach()
    size, count = 3072, 3
    bursts = ["".join(chr(ord("a") + (i * 7 + n) % 26) for i in range(size)) for n in range(count)]
    want = "".join(bursts).encode()
    # The bursts go straight into the own VT's input, as fast as the kernel takes them.
    # A reader that starts a second late: VT 2's input (4 KB) cannot hold them all, so the
    # mirror must wait for room as it sends them, while it goes on reading the own VT. One
    # that reads at once: every byte the mirror sends wakes it, which makes the sending
    # slower than the pushing.
    vm.write_file("/tmp/bursts", "".join("/e2e/vtsh sti /dev/tty8 %s\n" % b for b in bursts).encode(), 0o755)
    for delay, reader in ((1, "a reader a second late"), (0, "a reader reading")):
        got = read_raw(s, len(want), push="sh /tmp/bursts", delay=delay, timeout=30)
        at = firstdiff(got, want)
        check(got == want, "%s: VT 2 received %d of %d bytes, the first %d as typed (burst %d, byte %d); "
              "daemon: %r" % (reader, len(got), len(want), at, at // size + 1, at % size, s.daemon_err()))


@scenario("10 a 9 KB paste of lines reaches a program that reads lines, late, whole")
def lines(s):
    vm = s.vm
    s.start_daemon()
    s.attach()
    # 144 lines of 64 bytes with Enter, pushed as three bursts; the terminal in canonical
    # mode holds only complete lines for the reader, who starts a second late.
    rows = ["".join(chr(ord("a") + (i * 7 + n) % 26) for i in range(63)) for n in range(144)]
    want = "".join(r + "\n" for r in rows).encode()  # ICRNL: Enter ends each line
    vm.write_file("/tmp/bursts", "".join("/e2e/vtsh sti /dev/tty8 \"%s\"\n" % "$(printf '\\r')".join(rows[n:n + 48] + [""])
                                         for n in range(0, 144, 48)).encode(), 0o755)
    got = read_raw(s, len(want), push="sh /tmp/bursts", delay=1, timeout=30, mode="icanon")
    at = firstdiff(got, want)
    check(got == want, "VT 2 read %d of %d bytes, the first %d as typed (line %d): %r; daemon: %r"
          % (len(got), len(want), at, at // 64 + 1, got[at // 64 * 64:at // 64 * 64 + 64], s.daemon_err()))
