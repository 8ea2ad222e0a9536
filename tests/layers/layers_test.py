"""The include-direction check: the tree holds its layers, and an upward include is caught."""
import os
import pathlib
import tempfile
import unittest

import layers

ROOT = pathlib.Path(os.environ.get("KOVREL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


def tree(files):
    folder = tempfile.TemporaryDirectory()
    for name, text in files.items():
        path = pathlib.Path(folder.name) / "kovrel" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return folder


class Layers(unittest.TestCase):
    def test_the_source_tree_includes_downward_only(self):
        self.assertTrue((ROOT / "kovrel" / "app").is_dir(), ROOT)
        self.assertEqual(list(layers.upward_includes(ROOT)), [])

    def test_upward_and_sideways_includes_are_caught(self):
        cases = [
            ("base/log.cpp", '#include "kovrel/rig/controller.hpp"\n', "rig"),
            ("rig/controller.cpp", '#  include "kovrel/service/server.hpp"\n', "service"),
            ("platform/process_posix.cpp", '#include "kovrel/base/log.hpp"\n', "base"),
            ("desktop/tray.cpp", '#include "kovrel/rig/modes.hpp"\n', "rig"),
            ("service/tls.cpp", '#include "kovrel/app/launch.hpp"\n', "app"),
        ]
        for name, text, target in cases:
            with self.subTest(name=name), tree({name: text}) as root:
                found = list(layers.upward_includes(root))
                self.assertEqual([(p.name, t) for p, t in found], [(pathlib.Path(name).name, target)])

    def test_downward_includes_pass(self):
        files = {
            "app/main.cpp": '#include "kovrel/service/server.hpp"\n#include "kovrel/desktop/tray.hpp"\n',
            "service/http.cpp": '#include "kovrel/rig/controller.hpp"\n#include "kovrel/base/json.hpp"\n',
            "desktop/tray.cpp": '#include "kovrel/platform/browser.hpp"\n',
        }
        with tree(files) as root:
            self.assertEqual(list(layers.upward_includes(root)), [])


if __name__ == "__main__":
    unittest.main()
