"""The rig selector in the built program, on the X display: `--select` opens it with the configured
rig selected; confirming rewrites the configuration and starts the service; cancelling ends at once."""

import json
import os
import pty
import re
import subprocess
import time
import unittest

from kovrel_e2e import Kovrel

WIDTH, HEIGHT = 420, 460
WINDOW_BG = (0x0E, 0x15, 0x20)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True,
                          timeout=30).stdout


def find_dialog():
    """The dialog's window and its top-left corner on the screen."""
    window = xdotool("search", "--sync", "--name", "transceiver").split()[0]
    geometry = xdotool("getwindowgeometry", window)
    x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", geometry).groups())
    w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
    return window, x, y, w, h


def screen_row(x, y, width):
    """The RGB colours of `width` pixels of the screen from (x, y) rightwards."""
    out = subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{width}x1+{x}+{y}", "-depth", "8",
                          "rgb:-"], check=True, capture_output=True, timeout=30).stdout
    return [tuple(out[i:i + 3]) for i in range(0, len(out), 3)]


def click(x, y):
    xdotool("mousemove", x, y, "sleep", "0.1", "click", 1)


class SelectorTest(unittest.TestCase):
    def open_dialog(self, config):
        run = Kovrel(config=config, args=["--unknown", "--select"])
        self.addCleanup(run.cleanup)
        with open(run.config_file, "rb") as f:
            seeded = f.read()
        run.start()
        _, x, y, w, h = find_dialog()
        self.assertEqual((w, h), (WIDTH, HEIGHT))
        time.sleep(0.5)  # drawn
        return run, seeded, x, y

    def test_confirming_the_preselected_rig_rewrites_the_configuration_and_starts(self):
        run, seeded, x, y = self.open_dialog({"rig_name": "TS-590", "other": [1, 2]})
        # "✓  Valider" sits against the bottom-right corner, inside the 20 px side and 15 px bottom margins.
        click(x + WIDTH - 20 - 12, y + HEIGHT - 15 - 10)
        run.wait_for("  Kovrel  v3.0.0  \u2014  TS-590")
        with open(run.config_file, "rb") as f:
            written = f.read()
        self.assertNotEqual(written, seeded, "the file is written again, in the program's own layout")
        self.assertEqual(json.loads(written), {"rig_name": "TS-590", "other": [1, 2]})
        self.assertNotIn("[INFO] S\u00e9lection annul\u00e9e \u2014 arr\u00eat.", run.messages())
        run.interrupt()
        self.assertEqual(run.wait(), 0)

    def test_annuler_ends_with_status_0_without_writing(self):
        run, seeded, x, y = self.open_dialog({"rig_name": "not a rig"})
        # "Annuler" is the first thing left of "✓  Valider" in the button row.
        row_y = y + HEIGHT - 15 - 10
        row = screen_row(x + 20, row_y, WIDTH - 40)
        first = next(i for i, colour in enumerate(row) if colour != WINDOW_BG)
        click(x + 20 + first + 10, row_y)
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.messages(), ["[INFO] S\u00e9lection annul\u00e9e \u2014 arr\u00eat."])
        with open(run.config_file, "rb") as f:
            self.assertEqual(f.read(), seeded)


class TerminalSelectorTest(unittest.TestCase):
    """Without a display the choice is asked in the terminal; without a terminal either, start-up fails."""

    def test_choice_in_the_terminal(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        run = Kovrel(config={"rig_name": "FT-991"}, args=["--select"], env={"DISPLAY": ""}, stdin=slave)
        self.addCleanup(run.cleanup)
        run.start()
        os.close(slave)
        run.wait_for("    5  IC-7300")
        run.wait_for("   25  FTDX101D")  # the prompt follows, on a line of its own without a line end
        os.write(master, b"5\n")
        run.wait_for("  Kovrel  v3.0.0  \u2014  IC-7300")
        run.wait_for("[Entr\u00e9e : FT-991]")
        with open(run.config_file, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"rig_name": "IC-7300"})
        run.interrupt()
        self.assertEqual(run.wait(), 0)

    def test_end_of_input_in_the_terminal_cancels(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        run = Kovrel(config={}, env={"DISPLAY": ""}, stdin=slave)
        self.addCleanup(run.cleanup)
        run.start()
        os.close(slave)
        run.wait_for("   25  FTDX101D")
        os.write(master, b"\x04")  # Ctrl+D: end of input
        self.assertEqual(run.wait(), 0)
        run.wait_for("(Entr\u00e9e seule : annuler)")
        self.assertIn("[INFO] S\u00e9lection annul\u00e9e \u2014 arr\u00eat.", run.messages())
        with open(run.config_file, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {})

    def test_neither_window_nor_terminal_ends_with_status_1(self):
        run = Kovrel(config={"rig_name": "nope"}, env={"DISPLAY": ""})
        self.addCleanup(run.cleanup)
        run.start()
        self.assertEqual(run.wait(), 1)
        self.assertIn("rig selector", run.stderr)
        self.assertEqual(len(run.lines), 1)
        self.assertIn("[CRITICAL] Start-up failed: rig selector", run.lines[0])


if __name__ == "__main__":
    unittest.main()
