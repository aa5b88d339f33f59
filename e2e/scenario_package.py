"""End-to-end scenario: the Debian package that scripts/package builds, in the guest.

Importing this module registers the scenario with scenarios.SCENARIOS. dpkg installs the
package; the set-user-id scenario then runs from the installed files, the user types
Persian with a packaged layout and sets VT 2 up with a packaged kit; a console login on
VT 2 whose ~/.profile holds the README's line brings up the mirror of VT 2 from
~/.config/vizo/profile; `dpkg -r` removes every file again. What the harness put in the
guest for the other scenarios' build (layouts and kits under /usr/local) is set aside
meanwhile: the package brings its own or the scenario fails.
"""

import os
import subprocess

import harness
import scenario_kit
import scenario_typing
import scenarios
from scenarios import OWN_VT, USER, check, scenario

# Where the harness puts the build's own layouts and kits, and where they wait meanwhile.
HARNESS_SHARE = "/usr/local/share/vizo"
ASIDE = "/e2e/harness-share"

PROFILE_LINE = "case $(tty) in /dev/tty[0-9]*) vizoctl start ;; esac\n"
PROFILE = "[console 2]\nbidi = on\ncharset = cp1256\ndirection = rtl\n"


def dpkg_status(deb):
    """Status-file stanzas for the packages the .deb depends on: the guest holds them
    (the harness copied their files in), so dpkg may count them as installed."""
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
    stanzas = []
    for alternatives in depends.split(","):
        for alt in alternatives.split("|"):
            name = alt.split("(")[0].strip()
            r = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\n${Version}\n${Architecture}", name],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            if r.returncode == 0 and r.stdout.count("\n") == 2:
                pkg, version, arch = r.stdout.split("\n")
                stanzas.append("Package: %s\nStatus: install ok installed\nPriority: optional\n"
                               "Maintainer: n/a\nArchitecture: %s\nVersion: %s\n"
                               "Description: in the test machine\n" % (pkg, arch, version))
                break
    return "\n".join(stanzas)


@scenario("package: dpkg installs it, the set-user-id scenario and a login start run from it, dpkg -r removes it")
def package(s):
    vm = s.vm
    deb = harness.find_package(s.build)
    check(deb is not None, "no package under %s/package: scripts/package builds it" % s.build)
    guest_deb = "/e2e/" + os.path.basename(deb)
    vm.write_file("/var/lib/dpkg/status", dpkg_status(deb).encode())
    vm.run("cp /usr/bin/vizoctl /e2e/vizoctl.harness")
    vm.run("rm -rf %s && if test -d %s; then mv %s %s; fi" % (ASIDE, HARNESS_SHARE, HARNESS_SHARE, ASIDE))
    try:
        installed(s, guest_deb)
    finally:
        vm.run("if test -d %s; then mkdir -p %s && mv %s %s; fi"
               % (ASIDE, os.path.dirname(HARNESS_SHARE), ASIDE, HARNESS_SHARE))


def installed(s, guest_deb):
    vm = s.vm
    st, out = vm.run("/usr/bin/dpkg -i %s" % guest_deb, timeout=60, check=False)
    check(st == 0, "dpkg -i (%d): %s" % (st, out))
    files = [f for f in vm.out("/usr/bin/dpkg-query -L vizo").split("\n") if f.strip()]
    check(vm.out("stat -c '%a %U %G' /usr/sbin/vizo").strip() == "4755 root root",
          "the daemon is installed set-user-id root")
    try:
        s.daemon_path = "/usr/sbin/vizo"
        scenarios.start_as_user(s)
        s.stop_daemon()
        s.reset_console()
        # The packaged layouts: Alt+Ctrl+H switches to ir, whose a s d f are ش س ی ب.
        s.start_daemon()
        s.attach(("us", "ir"))
        vm.sendkey("alt-ctrl-h")
        typed = scenario_typing.read_typed(s, 4, "asdf")
        check(typed == scenario_typing.ASDF["cp1256"], "the packaged ir layout: a s d f gave %s, expected %s "
              "(daemon: %r)" % (typed, scenario_typing.ASDF["cp1256"], s.daemon_err()))
        # The packaged kits: vizoctl looks in /usr/share/vizo/kits.
        scenario_kit.run_kit(vm, "cp1256")
        s.stop_daemon()
    finally:
        s.daemon_path = None
    s.reset_console()

    # A console login whose ~/.profile holds the README's line.
    home = "/home/user"
    try:
        vm.run("mkdir -p %s/.config/vizo" % home)
        vm.write_file(home + "/.config/vizo/profile", PROFILE.encode())
        vm.write_file(home + "/.profile", PROFILE_LINE.encode())
        vm.run("chown -R %d:%d %s/.config %s/.profile" % (USER, USER, home, home))
        vm.run("rm -f /tmp/.vizo.ior /tmp/vizo-%d/vizo.ior" % USER)
        s.type_on_vt2("exit\n")  # the login comes back and reads ~/.profile
        vm.wait_for("the daemon started by the login",
                    lambda: "mirroring" in s.ctl("status", check=False)[1], 20)
        # vizoctl start's last line lands on VT 2 after the profile is applied: the sample
        # must come after it, or the line's digits end up in what the mirror is checked on.
        vm.wait_for("vizoctl start's report on VT 2",
                    lambda: any("vizo started" in vm.screen(2).text(r) for r in range(48)), 10)
        s.show_sample()
        s.chvt(2)
        s.wait_active(OWN_VT, 5)
        s.mirror_matches(bidi=True, rtl=True, tracking=False)
        out = s.ctl("status")[1]
        check("mirroring       VT 2\n" in out and "\n2   rtl        on    cp1256 " in out,
              "the status after the login: %s" % out)
        log = vm.out("cat %s/.local/state/vizo/vizo.log" % home)
        check(log.startswith("Vizo is loaded"), "the daemon's messages are in its log: %r" % log)
        s.ctl("stop")
        vm.wait_for("the daemon to stop", lambda: s.ctl("status", check=False)[0] != 0, 10)
    finally:
        # A daemon the login started must not outlive a failure and mirror VT 2 in the
        # scenarios after this one.
        s.ctl("stop", check=False)
        vm.run("rm -rf %s/.profile %s/.config %s/.local" % (home, home, home), check=False)
        s.reset_console()

    st, out = vm.run("/usr/bin/dpkg -r vizo", timeout=60, check=False)
    check(st == 0, "dpkg -r (%d): %s" % (st, out))
    left = [f for f in files if vm.run("test -e '%s' && ! test -d '%s'" % (f, f), check=False)[0] == 0]
    check(not left, "dpkg -r left files behind: %s" % left)
    check(vm.run("test -e /usr/share/vizo", check=False)[0] != 0, "dpkg -r removed /usr/share/vizo")
    status = vm.run("/usr/bin/dpkg-query -W -f '${db:Status-Status}' vizo 2>&1", timeout=30, check=False)[1]
    check("not-installed" in status or "no packages found" in status, "vizo is not installed: %s" % status)
    vm.run("cp /e2e/vizoctl.harness /usr/bin/vizoctl && chmod 755 /usr/bin/vizoctl")
