#!/usr/bin/env python3
"""The layer check against small source trees in a temporary folder."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"

# A tree that keeps to the layers: each file includes only its own layer or one below.
SOUND = {
    "support/fs.hpp": "#pragma once\n#include <string>\n",
    "core/shell.hpp": '#pragma once\n#include "support/fs.hpp"\n',
    "terminal/pty.cpp": '#include "core/shell.hpp"\n#include "search/walker.hpp"\n',
    "search/walker.hpp": '#pragma once\n#include "support/fs.hpp"\n',
    "app/table.cpp": '#include "terminal/pty.hpp"\n#include "core/shell.hpp"\n',
    "terminal/pty.hpp": "#pragma once\n",
    "shell/window.cpp": '#include <gtk/gtk.h>\n#include "app/table.hpp"\n',
    "app/table.hpp": "#pragma once\n",
    "main.cpp": '#include "shell/window.hpp"\n',
    "shell/window.hpp": "#pragma once\n#include <webkit2/webkit2.h>\n",
    "plugins/catalog/catalog.hpp": '#pragma once\n#include "support/fs.hpp"\n',
    "plugins/files/scope.hpp": '#pragma once\n#include "plugins/catalog/catalog.hpp"\n',
    "plugins/gateway/mcp.cpp": '#include "plugins/files/scope.hpp"\n#include "plugins/catalog/catalog.hpp"\n',
}


def run(files: dict) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp) / "src"
        for name, text in files.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        return subprocess.run([sys.executable, str(SCRIPT), str(src)], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        result = run(SOUND)
        self.assertEqual((result.returncode, result.stdout), (0, ""))

    def test_each_fault_fails_naming_the_include(self):
        cases = [
            ("a subsystem reaching up into app/",
             {"terminal/pty.cpp": '#include "core/shell.hpp"\n#include "app/table.hpp"\n'},
             'src/terminal/pty.cpp:2: #include "app/table.hpp": subsystem code may not include app code'),
            ("core reaching up into a subsystem",
             {"core/shell.hpp": '#pragma once\n#include "terminal/pty.hpp"\n'},
             'src/core/shell.hpp:2: #include "terminal/pty.hpp": core code may not include subsystem code'),
            ("support reaching up into core",
             {"support/fs.hpp": '#include "core/shell.hpp"\n'},
             'src/support/fs.hpp:1: #include "core/shell.hpp": support code may not include core code'),
            ("app reaching up into the shell",
             {"app/table.cpp": '#include "shell/window.hpp"\n'},
             'src/app/table.cpp:1: #include "shell/window.hpp": app code may not include shell code'),
            ("GTK outside the shell",
             {"app/table.cpp": "#include <gtk/gtk.h>\n"},
             "src/app/table.cpp:1: #include <gtk/gtk.h>: GTK and WebKit belong to src/shell/ only"),
            ("two folders including each other",
             {"search/walker.hpp": '#pragma once\n#include "terminal/pty.hpp"\n',
              "terminal/pty.hpp": '#pragma once\n#include "search/walker.hpp"\n'},
             "folders include each other: terminal -> search -> terminal"),
            ("a plugins subfolder reaching up the plugins order",
             {"plugins/catalog/catalog.hpp": '#pragma once\n#include "plugins/gateway/mcp.hpp"\n',
              "plugins/gateway/mcp.hpp": "#pragma once\n"},
             'src/plugins/catalog/catalog.hpp:2: #include "plugins/gateway/mcp.hpp": '
             "plugins/catalog may not include plugins/gateway"),
            ("two plugins subfolders including each other",
             {"plugins/files/scope.hpp": '#pragma once\n#include "plugins/gateway/mcp.hpp"\n',
              "plugins/gateway/mcp.hpp": '#pragma once\n#include "plugins/files/scope.hpp"\n'},
             "folders include each other: plugins/files -> plugins/gateway -> plugins/files"),
            ("a source file at the top of src/plugins/",
             {"plugins/loose.cpp": '#include "plugins/catalog/catalog.hpp"\n'},
             "src/plugins/loose.cpp: plugins code belongs in one of its subfolders "
             "(catalog, sign_in, files, apps, gateway, commands)"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                result = run({**SOUND, **change})
                self.assertEqual(result.returncode, 1)
                self.assertIn(expected, result.stdout.splitlines())


if __name__ == "__main__":
    unittest.main()
