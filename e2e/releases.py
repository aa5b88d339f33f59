"""The Debian releases the guest's kernel can come from, and apt for each.

The release this machine runs is served by the system's own apt. Another one gets a private
set-up under the cache folder: its own sources list, package lists and apt cache, so that
the system's apt is left as it is.
"""

import os
import re
import subprocess
import time

# Release number -> code name.
RELEASES = {"12": "bookworm", "13": "trixie"}
ARCHIVE = "http://deb.debian.org/debian"
SECURITY = "http://deb.debian.org/debian-security"
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
# Package lists older than this are fetched again.
LISTS_MAX_AGE = 24 * 3600


class Unavailable(Exception):
    """The release's packages cannot be reached; the text says why."""


def system_release():
    """The release number of this machine ("12", "13"), or None if it is not a known one."""
    try:
        text = open("/etc/os-release").read()
    except OSError:
        return None
    m = re.search(r'^VERSION_ID="?(\d+)"?$', text, re.M)
    return m.group(1) if m and m.group(1) in RELEASES else None


def sources(codename):
    """sources.list lines of a release: the archive, its updates and its security updates."""
    signed = "[signed-by=%s]" % KEYRING
    return ("deb %s %s %s main\n" % (signed, ARCHIVE, codename) +
            "deb %s %s %s-updates main\n" % (signed, ARCHIVE, codename) +
            "deb %s %s %s-security main\n" % (signed, SECURITY, codename))


def apt_options(release, folder):
    """apt-get and apt-cache options that read the release's packages: none for the release
    this machine runs, else a private set-up in folder, whose lists are fetched when missing
    or old."""
    if release == system_release():
        return []
    if release not in RELEASES:
        raise Unavailable("unknown Debian release %s (known: %s)" % (release, ", ".join(sorted(RELEASES))))
    folder = os.path.abspath(folder)
    for d in ("parts", "preferences.d", "state/lists/partial", "cache/archives/partial"):
        os.makedirs(os.path.join(folder, d), exist_ok=True)
    listfile = os.path.join(folder, "sources.list")
    text = sources(RELEASES[release])
    if not os.path.exists(listfile) or open(listfile).read() != text:
        with open(listfile, "w") as f:
            f.write(text)
    status = os.path.join(folder, "status")
    if not os.path.exists(status):
        open(status, "w").close()
    opts = ["-o", "Dir::Etc::SourceList=" + listfile,
            "-o", "Dir::Etc::SourceParts=" + os.path.join(folder, "parts"),
            "-o", "Dir::Etc::Preferences=" + os.path.join(folder, "preferences"),
            "-o", "Dir::Etc::PreferencesParts=" + os.path.join(folder, "preferences.d"),
            "-o", "Dir::State=" + os.path.join(folder, "state"),
            "-o", "Dir::State::status=" + status,
            "-o", "Dir::Cache=" + os.path.join(folder, "cache")]
    stamp = os.path.join(folder, "state", "updated")
    if not os.path.exists(stamp) or time.time() - os.path.getmtime(stamp) > LISTS_MAX_AGE:
        try:
            r = subprocess.run(["apt-get", "-q"] + opts + ["update"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        except FileNotFoundError:
            raise Unavailable("apt-get is not installed")
        # apt-get update exits 0 with lists it could not fetch ("W: Failed to fetch ...").
        if r.returncode != 0 or re.search(r"^(E|W): Failed to fetch", r.stdout, re.M):
            raise Unavailable("apt-get update for Debian %s failed: %s" % (release, r.stdout.strip()[-300:]))
        open(stamp, "w").close()
    return opts
