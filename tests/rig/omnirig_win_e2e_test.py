"""kovrel.exe under Wine with and without the rig server: the test double of "OmniRig.OmnirigX"
registered with regsvr32 gives the connected line; without it, the COM failure line and simulation."""

import getpass
import os
import subprocess
import threading
import unittest

EXE = os.environ.get("KOVREL_EXE", "")
WINE_RUN = os.environ.get("KOVREL_WINE_RUN", "")
PREFIX = os.environ.get("WINEPREFIX", "")
DOUBLE = os.environ.get("KOVREL_OMNIRIG_DOUBLE", "")


def wine(*args):
    return subprocess.run([WINE_RUN, *args], capture_output=True, text=True, timeout=120)


def first_line_with(text, seconds=20):
    """Starts kovrel.exe and gives its first output line that holds `text` (None after `seconds`)."""
    process = subprocess.Popen([WINE_RUN, EXE], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               encoding="utf-8")
    found = []

    def read():
        for line in process.stdout:
            if text in line:
                found.append(line.rstrip("\n"))
                return

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(seconds)
    wine("taskkill", "/F", "/IM", "kovrel.exe")
    process.wait(timeout=30)
    process.stdout.close()
    return found[0] if found else None


class RigServerOnWindows(unittest.TestCase):
    def setUp(self):
        if not (EXE and WINE_RUN and PREFIX and DOUBLE):
            raise unittest.SkipTest("KOVREL_EXE, KOVREL_WINE_RUN, WINEPREFIX and KOVREL_OMNIRIG_DOUBLE are needed")
        data = os.path.join(PREFIX, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "Kovrel")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "config.json"), "w", encoding="ascii") as f:
            f.write('{\r\n  "rig_name": "IC-7300"\r\n}')
        self.double = wine("winepath", "-w", DOUBLE).stdout.strip()

    def tearDown(self):
        wine("regsvr32", "/s", "/u", self.double)

    def test_connected_with_the_server_registered(self):
        self.assertEqual(wine("regsvr32", "/s", self.double).returncode, 0)
        line = first_line_with("OmniRig")
        self.assertIsNotNone(line)
        self.assertTrue(line.endswith("[INFO] OmniRig connect\u00e9 \u2014 Rig1 ready (IC-7300)"), line)

    def test_simulation_without_the_server(self):
        wine("regsvr32", "/s", "/u", self.double)
        line = first_line_with("OmniRig")
        self.assertIsNotNone(line)
        self.assertIn("[ERROR] OmniRig COM init failed: ", line)


if __name__ == "__main__":
    unittest.main()
