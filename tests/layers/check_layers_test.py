"""scripts/check-layers on a small tree of its own: clean as made, and each way a file can
reach up planted in it once."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# A clean tree: each folder's public headers in FOLDER/include, private ones beside its code.
TREE = {
    "include/vizo/namespaces.h": "#pragma once\n",
    "device/include/device/device.h": '#pragma once\n#include "vizo/namespaces.h"\n',
    "device/linux.cpp": '#include "device/device.h"\n#include <unistd.h>\n',
    "transform/include/vizo/transform.h": '#pragma once\n#include "vizo/namespaces.h"\n',
    "transform/internal.h": '#pragma once\n#include "vizo/transform.h"\n',
    "transform/reorder.cpp": '#include "internal.h"\n',
    "core/include/vizo/core.h": '#pragma once\n#include "device/device.h"\n#include "vizo/transform.h"\n',
    "core/vt.cpp": '#include "vizo/core.h"\n',
    "mirror/include/vizo/mirror.h": '#pragma once\n#include "vizo/core.h"\n',
    "mirror/internal.h": '#pragma once\n#include "vizo/mirror.h"\n',
    "mirror/loop.cpp": '#include "internal.h"\n',
    "client/kit.cpp": '#include "device/device.h"\n#include <vizo.hh>\n',
    # The remote control's parts: the two processes' code meets only in the channel.
    "remote/channel/channel.h": '#pragma once\n#include "vizo/core.h"\n',
    "remote/child/process.h": "#pragma once\n",
    "remote/child/servant.cpp": '#include "../channel/channel.h"\n#include <vizo.hh>\n',
    "remote/monitor/monitor.h": '#pragma once\n#include "../channel/channel.h"\n',
    "remote/monitor/monitor.cpp": '#include "monitor.h"\n#include "vizo/core.h"\n',
    "remote/start.cpp": '#include "child/process.h"\n#include "monitor/monitor.h"\n',
    "tests/mirror_test.cpp": '#include "mirror/internal.h"\n#include "transform/internal.h"\n',
    "e2e/harness.py": "import os\n",
    "e2e/scenarios.py": "import harness\n",
}

# What is planted (path: line appended, or a new file), and a line of the report it makes.
CASES = [
    ("a private header of another folder", {"core/vt.cpp": '#include "mirror/internal.h"\n'},
     "core/vt.cpp:2: includes mirror/internal.h, private to mirror/"),
    ("a public header of a folder above", {"core/vt.cpp": '#include "vizo/mirror.h"\n'},
     "core/vt.cpp:2: includes mirror/include/vizo/mirror.h, of mirror/, which core/ does not use"),
    ("through a header of its own folder", {"core/include/vizo/core.h": '#include "../../../mirror/internal.h"\n'},
     "core/vt.cpp:1: reaches mirror/internal.h, private to mirror/, through core/vt.cpp:1 -> "
     "core/include/vizo/core.h:4"),
    ("vizoctl and the daemon's core", {"client/kit.cpp": '#include "vizo/core.h"\n'},
     "client/kit.cpp:3: includes core/include/vizo/core.h, of core/, which client/ does not use"),
    ("the line stages and the device", {"transform/reorder.cpp": '#include "device/device.h"\n'},
     "transform/reorder.cpp:2: includes device/include/device/device.h, of device/, which "
     "transform/ does not use"),
    ("production and the tests' headers", {"tests/fixture.h": "#pragma once\n",
                                           "core/vt.cpp": '#include "tests/fixture.h"\n'},
     "core/vt.cpp:2: includes tests/fixture.h, private to tests/"),
    ("an include through a macro", {"core/vt.cpp": "#define P \"mirror/internal.h\"\n#include P\n"},
     "core/vt.cpp:3: cannot follow an include that names no file: #include P"),
    ("an include of nothing", {"core/vt.cpp": '#include "nowhere.h"\n'},
     'core/vt.cpp:2: cannot resolve "nowhere.h"'),
    ("a folder without a layer", {"extra/x.cpp": '#include "vizo/core.h"\n'},
     "extra/x.cpp: no layer known for the folder extra/"),
    ("a circle of includes", {"transform/more.h": '#pragma once\n#include "internal.h"\n',
                              "transform/internal.h": '#include "more.h"\n'},
     "a circle of includes: transform/internal.h, transform/more.h"),
    ("a circle of imports", {"e2e/harness.py": "import scenarios\n"},
     "a circle of imports: e2e/harness.py, e2e/scenarios.py"),
    ("a circle of imports through sys.path", {"tools/mklayout.py": "import harness\n",
                                              "e2e/harness.py": "import mklayout\n"},
     "a circle of imports: e2e/harness.py, tools/mklayout.py"),
    ("the remote control's process and the privileged side",
     {"remote/child/servant.cpp": '#include "../monitor/monitor.h"\n'},
     "remote/child/servant.cpp:3: includes remote/monitor/monitor.h, of remote/monitor/, which "
     "remote/child/ does not use"),
    ("the privileged side and the ORB's stubs", {"remote/monitor/monitor.cpp": "#include <vizo.hh>\n"},
     "remote/monitor/monitor.cpp:3: includes vizo.hh, of idl/, which remote/monitor/ does not use"),
    ("a side reached through the channel", {"remote/channel/channel.h": '#include "../child/process.h"\n'},
     "remote/monitor/monitor.cpp:1: reaches remote/child/process.h, of remote/child/, which "
     "remote/monitor/ does not use, through remote/monitor/monitor.cpp:1 -> "
     "remote/monitor/monitor.h:2 -> remote/channel/channel.h:3"),
    ("a folder of remote/ that is no part", {"remote/extra/x.cpp": '#include "../channel/channel.h"\n'},
     "remote/extra/x.cpp: no part of remote/ known for the folder remote/extra/"),
    ("a header in two include folders", {"core/include/vizo/transform.h": "#pragma once\n"},
     "vizo/transform.h: in more than one include folder: core/include/vizo/transform.h, "
     "transform/include/vizo/transform.h"),
]


def make(where, plant):
    for name, text in TREE.items():
        path = pathlib.Path(where, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    for name, text in plant.items():
        path = pathlib.Path(where, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "a") as f:
            f.write(text)


def check(where, *more):
    return subprocess.run([sys.executable, str(CHECK), "--root", where, *more],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


class CheckLayers(unittest.TestCase):
    def test_the_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as where:
            make(where, {})
            r = check(where)
            self.assertEqual((r.returncode, r.stdout), (0, ""))

    def test_each_planted_fault_is_reported(self):
        for what, plant, line in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as where:
                make(where, plant)
                r = check(where)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(line, r.stdout.splitlines())

    def test_the_build_include_folders_are_held_to_the_layers(self):
        with tempfile.TemporaryDirectory() as where:
            make(where, {})
            build = pathlib.Path(where, "build")
            build.mkdir()
            (build / "CMakeCache.txt").write_text("")
            flags = {
                "core/vt.cpp": f"-I{where}/core/include -I{where} -isystem {where}/mirror/include "
                               f"-I {where}/transform -I/usr/include/fribidi "
                               f"-include {where}/mirror/internal.h",
                "tests/mirror_test.cpp": f"-I{where} -I{where}/mirror/include",
                "client/kit.cpp": f"-I{where}/device/include -I{build}/remote/idl",
                "remote/monitor/monitor.cpp": f"-I{where}/core/include -I{build}/remote/idl "
                                              f"-I{where}/remote/child",
                "remote/child/servant.cpp": f"-I{where}/core/include -I{build}/remote/idl",
            }
            (build / "compile_commands.json").write_text(json.dumps([
                {"directory": str(build), "file": os.path.join(where, f),
                 "command": f"c++ {i} -c {os.path.join(where, f)}"} for f, i in flags.items()]))
            r = check(where, "--build", str(build))
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout.splitlines(), [
                "core/vt.cpp: compiled with -include mirror/internal.h, private to mirror/",
                "core/vt.cpp: compiled with the project root, which only tests/ and bench/ may be",
                "core/vt.cpp: compiled with mirror/include/, of mirror/, which core/ does not use",
                "core/vt.cpp: compiled with transform/, private to transform/",
                "remote/monitor/monitor.cpp: compiled with build/remote/idl/, of idl/, which "
                "remote/monitor/ does not use",
                "remote/monitor/monitor.cpp: compiled with remote/child/, of remote/child/, which "
                "remote/monitor/ does not use",
            ])


if __name__ == "__main__":
    unittest.main()
