"""Kills a program that rewrites the configuration, at random moments in the middle of its saves:
"config.json" is always one whole version, never a mix or a cut, and a temporary file left behind
never spoils the next load or save."""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

WRITER = os.environ.get("KOVREL_CONFIG_WRITER", "")
KILLS = 40


def expected(rig, fill):
    return '{\n  "rig_name": "%s",\n  "padding": "%s"\n}' % (rig, fill * (8 << 20))


def modified(path):
    try:
        return os.stat(path).st_mtime_ns
    except FileNotFoundError:
        return None


def wait_for_a_write(paths, writer, limit=5.0):
    """Waits until one of `paths` is created or rewritten."""
    before = [modified(p) for p in paths]
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and writer.poll() is None:
        if any(modified(p) not in (None, b) for p, b in zip(paths, before)):
            return
    raise AssertionError("the writer never wrote")


class ConfigKillTest(unittest.TestCase):
    def test_killed_saves_leave_one_whole_version(self):
        if not WRITER:
            self.skipTest("KOVREL_CONFIG_WRITER is not set")
        folder = tempfile.mkdtemp(prefix="kovrel-config-")
        self.addCleanup(shutil.rmtree, folder, True)
        config = os.path.join(folder, "config.json")
        versions = {expected("IC-7300", "a"): "IC-7300", expected("FT-991", "b"): "FT-991"}
        content = expected("FT-991", "b")
        with open(config, "w", encoding="ascii") as f:
            f.write(content)
        rng = random.Random(5395)
        cut_short = 0  # kills that left a temporary file behind
        for i in range(KILLS):
            writer = subprocess.Popen([WRITER, config], stdout=subprocess.PIPE, text=True)
            loaded = writer.stdout.readline().split()[-1]
            # The file that the last kill left is the one this run loaded.
            self.assertEqual(loaded, versions[content], f"run {i}")
            if i % 2:
                # At a random moment: most often while the text is being composed, between saves.
                time.sleep(rng.uniform(0.02, 0.25))
            else:
                # Just after a save has started writing a file (the temporary one, when the save
                # goes through one), while the write is under way.
                wait_for_a_write([config + ".tmp", config], writer)
                time.sleep(rng.uniform(0, 0.001))
            self.assertIsNone(writer.poll(), "the writer ended by itself")
            writer.send_signal(signal.SIGKILL)
            writer.wait()
            writer.stdout.close()
            with open(config, encoding="ascii") as f:
                content = f.read()
            self.assertTrue(content in versions,
                            f"run {i}: a mixed or cut file of {len(content)} bytes: {content[:40]!r}...{content[-40:]!r}")
            cut_short += os.path.exists(config + ".tmp")
        # Otherwise no kill fell inside a save and the test proved nothing.
        self.assertGreater(cut_short, 0)


if __name__ == "__main__":
    unittest.main()
