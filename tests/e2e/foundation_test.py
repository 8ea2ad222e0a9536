"""The program's shell: banner, log layout and file, interrupt, and a data folder that cannot be made."""

import os
import re
import shutil
import tempfile
import unittest

from kovrel_e2e import Kovrel

RULE = "=" * 60
BANNER = [RULE, "  Kovrel  v3.0.0  \u2014  IC-7300", "  https://kovrel.example", RULE]
RECORD = re.compile(r"^\d\d:\d\d:\d\d \[(INFO|WARNING|ERROR|CRITICAL)\] ")


def banner_in(lines):
    """True when the four banner records stand one after the other among these log lines."""
    messages = [line[len("HH:MM:SS [INFO] "):] if line[8:16] == " [INFO] " else None for line in lines]
    return any(messages[i:i + 4] == BANNER for i in range(len(messages)))


class FoundationTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kovrel-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def run_until_banner_then_interrupt(self, config):
        run = Kovrel(config=config, home=self.home)
        self.addCleanup(run.cleanup)
        run.start()
        run.wait_for(lambda _: banner_in(run.lines))
        run.interrupt()
        self.assertEqual(run.wait(), 0)
        return run

    def test_banner_log_layout_interrupt_and_appending_log(self):
        first = self.run_until_banner_then_interrupt({"rig_name": "IC-7300"})
        self.assertEqual(first.lines[-1][8:], " [INFO] Stopped (Ctrl+C)")
        for line in first.lines:
            self.assertRegex(line, RECORD)

        with open(first.log_file, "rb") as f:
            after_first = f.read()
        self.assertFalse(after_first.startswith(b"\xef\xbb\xbf"))
        self.assertNotIn(b"\r", after_first)
        self.assertEqual(after_first.decode("utf-8").splitlines(), first.lines)

        self.run_until_banner_then_interrupt(None)
        with open(first.log_file, "rb") as f:
            after_second = f.read()
        self.assertTrue(after_second.startswith(after_first))
        self.assertTrue(banner_in(after_second[len(after_first):].decode("utf-8").splitlines()))

    def test_data_folder_that_cannot_be_created_ends_with_status_1(self):
        blocker = os.path.join(self.home, "home-is-a-file")
        open(blocker, "w").close()
        run = Kovrel(home=blocker)
        run.own_home = False
        self.addCleanup(run.cleanup)
        run.start()
        self.assertEqual(run.wait(), 1)
        self.assertTrue(run.stderr.strip(), "a description on standard error")
        self.assertEqual(run.lines, [])

    def test_help_and_version_answer_at_once_and_touch_nothing(self):
        for args, first_line in ((["--version"], "Kovrel 3.0.0"),
                                 (["--select", "--help"], "Usage: kovrel [--select] [--rigctld HOST:PORT|off]")):
            run = Kovrel(args=args, home=self.home)
            self.addCleanup(run.cleanup)
            run.start()
            self.assertEqual(run.wait(), 0, args)
            self.assertEqual(run.lines[0], first_line)
            self.assertEqual(run.stderr, "")
            self.assertFalse(os.path.exists(run.data_dir), "no data folder, no log")


if __name__ == "__main__":
    unittest.main()
