"""The Windows tray under Wine on the test display: kovrel.exe runs in a Wine desktop whose
notification area shows its icon; a right click opens the menu, and "Quitter" ends the program with
status 0. The screenshots stay in KOVREL_ARTEFACTS."""

import getpass
import os
import subprocess
import tempfile
import time
import unittest

EXE = os.environ.get("KOVREL_EXE", "")
WINE_RUN = os.environ.get("KOVREL_WINE_RUN", "")
PREFIX = os.environ.get("WINEPREFIX", "")
ARTEFACTS = os.environ.get("KOVREL_ARTEFACTS", tempfile.gettempdir())
WIDTH, HEIGHT = 1024, 768
CYAN = (0x00, 0xD4, 0xFF)
DARK = (0x0E, 0x15, 0x20)


class Screen:
    """The whole X screen (larger than the Wine desktop at its top left), as 8-bit RGB."""

    def __init__(self, ppm):
        magic, size, depth, self.data = ppm.split(b"\n", 3)
        assert magic == b"P6" and depth == b"255"
        self.width = int(size.split()[0])


def screenshot(keep_as=None):
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    if keep_as:
        subprocess.run(["import", "-window", "root", os.path.join(ARTEFACTS, keep_as)], check=True)
    return Screen(ppm)


def pixel(screen, x, y):
    i = (y * screen.width + x) * 3
    return tuple(screen.data[i:i + 3])


def find(raw, colour, x0, y0, x1, y1, tolerance=0):
    """Every point of `colour` in the box, each channel within `tolerance`."""
    return [(x, y) for y in range(y0, y1) for x in range(x0, x1)
            if all(abs(a - b) <= tolerance for a, b in zip(pixel(raw, x, y), colour))]


def wait_for(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = check()
        if result:
            return result
        time.sleep(0.5)
    return None


class TrayOnWindows(unittest.TestCase):
    def setUp(self):
        if not (EXE and WINE_RUN and PREFIX):
            raise unittest.SkipTest("KOVREL_EXE, KOVREL_WINE_RUN and WINEPREFIX are needed")
        data = os.path.join(PREFIX, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "Kovrel")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "config.json"), "w", encoding="ascii") as f:
            f.write('{\r\n  "rig_name": "IC-7300"\r\n}')
        self.desktop = subprocess.Popen([WINE_RUN, "explorer", f"/desktop=KovrelTray,{WIDTH}x{HEIGHT}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.kovrel = None

    def tearDown(self):
        for image in ("kovrel.exe", "explorer.exe"):
            subprocess.run([WINE_RUN, "taskkill", "/F", "/IM", image], capture_output=True, timeout=60)
        for process in (self.kovrel, self.desktop):
            if process:
                process.wait(timeout=30)

    def test_icon_menu_and_quit(self):
        background = wait_for(lambda: (lambda raw: pixel(raw, WIDTH - 10, HEIGHT - 10) != (0, 0, 0) and raw)(screenshot()), 30)
        self.assertTrue(background, "the Wine desktop did not appear")
        desktop_colour = pixel(background, WIDTH - 10, HEIGHT - 10)

        self.kovrel = subprocess.Popen([WINE_RUN, EXE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The notification area of Wine's desktop sits at its top left; the icon is the ring's cyan on
        # the dark square.
        # Drawn at its size, the ring's edges are blends: near cyan is enough.
        icon = wait_for(lambda: find(screenshot(), CYAN, 0, 0, 300, 80, tolerance=0x30), 40)
        self.assertTrue(icon, "no tray icon")
        dpi = int(os.environ.get("KOVREL_EXPECT_DPI", "96"))
        raw = screenshot("tray_win.png" if dpi == 96 else "tray_win_scaled.png")
        xs = [x for x, _ in icon]
        ys = [y for _, y in icon]
        # The icon is drawn at the small-icon size of the screen's scale (16 px at 96 DPI): the ring
        # spans 49/64 of it.
        ring = max(xs) - min(xs) + 1
        self.assertLessEqual(abs(ring - 49 / 64 * 16 * dpi / 96), 2, f"ring {ring} px wide at {dpi} DPI")
        centre = ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
        self.assertTrue(find(raw, DARK, min(xs), min(ys), max(xs) + 1, max(ys) + 1), "no dark square inside the ring")

        subprocess.run(["xdotool", "mousemove", str(centre[0]), str(centre[1]), "click", "3"], check=True)
        probe = (centre[0] + 40, centre[1] + 20)
        menu = wait_for(lambda: (lambda raw: pixel(raw, *probe) != desktop_colour and pixel(raw, *probe) != pixel(background, *probe) and raw)(screenshot()), 10)
        self.assertTrue(menu, "the menu did not open")
        screenshot("tray_win_menu.png")
        menu_colour = pixel(menu, *probe)
        # The menu's bottom edge: "Quitter", its last item, stands just above it.
        bottom = probe[1]
        while bottom < HEIGHT - 1 and pixel(menu, probe[0], bottom + 1) != desktop_colour:
            bottom += 1
        self.assertGreater(bottom - centre[1], 60, "a menu of four items and two separators")
        self.assertNotEqual(menu_colour, desktop_colour)

        subprocess.run(["xdotool", "mousemove", str(probe[0]), str(bottom - 12), "click", "1"], check=True)
        self.assertEqual(self.kovrel.wait(timeout=20), 0)


if __name__ == "__main__":
    unittest.main()
