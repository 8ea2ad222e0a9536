"""kovrel.exe as Windows sees it: its resources (icon sizes, version information, manifest) read back
from the built file, and --help and --version under Wine."""

import os
import re
import subprocess
import unittest

EXE = os.environ.get("KOVREL_EXE", "")
WINDRES = os.environ.get("KOVREL_WINDRES", "")
WINE_RUN = os.environ.get("KOVREL_WINE_RUN", "")


def unquote(rc_text):
    """The text of a resource's quoted lines, as windres writes them back."""
    parts = re.findall(r'^\s*"((?:[^"]|"")*)"', rc_text, re.M)
    return "".join(parts).replace('""', '"').replace("\\n", "\n")


class KovrelExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (EXE and WINDRES and WINE_RUN):
            raise unittest.SkipTest("KOVREL_EXE, KOVREL_WINDRES and KOVREL_WINE_RUN are needed")
        cls.rc = subprocess.run([WINDRES, "-i", EXE, "-O", "rc"], capture_output=True, text=True,
                                check=True).stdout

    def test_icon_holds_every_size(self):
        group = self.rc.split("RT_GROUP_ICON")[1].split("END")[0]
        sizes = [int(octal, 8) or 256 for octal in re.findall(r'"\\(\d{3})\\\d{3}\\000\\000"', group)]
        self.assertEqual(sizes, [16, 20, 24, 32, 48, 64, 256])

    def test_version_information(self):
        self.assertRegex(self.rc, r"FILEVERSION 3, 0, 0, 0")
        self.assertRegex(self.rc, r"PRODUCTVERSION 3, 0, 0, 0")
        for name, value in (("ProductName", "Kovrel"), ("CompanyName", "Kovrel"), ("FileVersion", "3.0.0"),
                            ("ProductVersion", "3.0.0"), ("FileDescription", "Kovrel")):
            self.assertIn(f'VALUE "{name}", "{value}"', self.rc)

    def test_manifest(self):
        block = self.rc.split("RT_MANIFEST */")[1].split("\nEND")[0]
        manifest = unquote(block)
        for part in ('level="asInvoker"', ">PerMonitorV2<", ">UTF-8</activeCodePage>",
                     'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                     'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'):
            self.assertIn(part, manifest)

    def test_help_and_version_under_wine(self):
        version = subprocess.run([WINE_RUN, EXE, "--version"], capture_output=True, timeout=120)
        self.assertEqual(version.returncode, 0)
        self.assertEqual(version.stdout.replace(b"\r\n", b"\n"), b"Kovrel 3.0.0\n")
        help_run = subprocess.run([WINE_RUN, EXE, "--help", "--select"], capture_output=True, timeout=120)
        self.assertEqual(help_run.returncode, 0)
        text = help_run.stdout.decode("utf-8")
        self.assertTrue(text.startswith("Usage: kovrel [--select] [--rigctld HOST:PORT|off]"), text)
        self.assertIn("AppData\\Roaming\\Kovrel", text)


if __name__ == "__main__":
    unittest.main()
