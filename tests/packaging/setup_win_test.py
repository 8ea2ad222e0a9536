"""The Windows setup under Wine, silent: the files, the Start menu shortcut, the uninstall entry and
the Run value after a first start; an upgrade over a running Kovrel; an uninstall that leaves only
the data folder, and one with /REMOVEDATA that leaves nothing."""

import getpass
import os
import subprocess
import time
import unittest

SETUP = os.environ.get("KOVREL_SETUP", "")
WINE_RUN = os.environ.get("KOVREL_WINE_RUN", "")
PREFIX = os.environ.get("WINEPREFIX", "")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kovrel"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def wait_for(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = check()
        if result:
            return result
        time.sleep(0.5)
    return check()


class SetupOnWindows(unittest.TestCase):
    def setUp(self):
        if not (SETUP and WINE_RUN and PREFIX):
            raise unittest.SkipTest("KOVREL_SETUP, KOVREL_WINE_RUN and WINEPREFIX are needed")
        self.user = os.path.join(PREFIX, "drive_c", "users", getpass.getuser())
        self.install_dir = os.path.join(self.user, "AppData", "Local", "Programs", "Kovrel")
        self.exe_windows = "C:\\users\\" + getpass.getuser() + r"\AppData\Local\Programs\Kovrel\kovrel.exe"
        self.shortcut = os.path.join(self.user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                     "Programs", "Kovrel.lnk")
        self.data_dir = os.path.join(self.user, "AppData", "Roaming", "Kovrel")
        self.processes = []
        self.uninstall(remove_data=True)
        self.reg_delete(RUN_KEY, "Kovrel")
        self.before = self.user_files()

    def tearDown(self):
        for process in self.processes:
            if process.stdin:
                process.stdin.close()
            if process.poll() is None:
                process.kill()
                process.wait(timeout=30)
        self.uninstall(remove_data=True)

    def wine(self, *args, timeout=120):
        return subprocess.run([WINE_RUN, *args], capture_output=True, text=True, timeout=timeout)

    def reg_query(self, key, name):
        """The value's data, or None when it is not there."""
        result = self.wine("reg", "query", key, "/v", name)
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            fields = line.strip().split(None, 2)
            if len(fields) >= 2 and fields[0] == name and fields[1].startswith("REG_"):
                return fields[2] if len(fields) == 3 else ""
        return None

    def reg_delete(self, key, name):
        self.wine("reg", "delete", key, "/v", name, "/f")

    def user_files(self):
        """Every file and folder below the user's AppData (Wine's own temporary files aside)."""
        found = set()
        root = os.path.join(self.user, "AppData")
        for folder, dirs, files in os.walk(root):
            relative = os.path.relpath(folder, root)
            if relative.split(os.sep)[:2] == ["Local", "Temp"]:
                continue
            found.update(os.path.join(relative, name) for name in dirs + files)
        return found

    def install(self):
        result = self.wine(SETUP, "/S", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])

    def uninstall(self, remove_data):
        uninstaller = os.path.join(self.install_dir, "uninstall.exe")
        if os.path.exists(uninstaller):
            # The uninstaller copies itself to a temporary folder and returns at once; that copy
            # removes the files.
            self.wine(uninstaller, "/S", *(["/REMOVEDATA"] if remove_data else []))
            wait_for(lambda: not os.path.exists(self.install_dir), 60)
        if remove_data and os.path.exists(self.data_dir):
            subprocess.run(["rm", "-rf", self.data_dir], check=True)

    def start_kovrel(self):
        os.makedirs(self.data_dir, exist_ok=True)
        config = os.path.join(self.data_dir, "config.json")
        if not os.path.exists(config):
            with open(config, "w", encoding="ascii") as f:
                f.write('{\r\n  "rig_name": "IC-7300"\r\n}')
        # Standard input stays open: should the port be taken, Kovrel waits at its fatal-error prompt
        # and so keeps running all the same.
        process = subprocess.Popen([WINE_RUN, os.path.join(self.install_dir, "kovrel.exe")],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def check_installed(self):
        for name in ("kovrel.exe", "uninstall.exe"):
            self.assertTrue(os.path.isfile(os.path.join(self.install_dir, name)), name)
        self.assertTrue(os.path.isfile(self.shortcut), "Start menu shortcut")
        expected = {
            "DisplayName": "Kovrel",
            "DisplayVersion": "3.0.0",
            "Publisher": "Kovrel",
            "DisplayIcon": self.exe_windows + ",0",
            "UninstallString": '"' + self.exe_windows.replace("kovrel.exe", "uninstall.exe") + '"',
        }
        for name, value in expected.items():
            self.assertEqual(self.reg_query(UNINSTALL_KEY, name), value, name)
        size = self.reg_query(UNINSTALL_KEY, "EstimatedSize")
        self.assertIsNotNone(size)
        self.assertGreater(int(size, 16), 1000, "EstimatedSize in KiB")

    def check_uninstalled(self):
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertIsNone(self.reg_query(UNINSTALL_KEY, "DisplayName"))
        self.assertIsNone(self.reg_query(RUN_KEY, "Kovrel"))

    def test_install_first_start_upgrade_over_running_and_uninstall_keeping_data(self):
        self.install()
        self.check_installed()
        self.assertIsNone(self.reg_query(RUN_KEY, "Kovrel"), "the setup itself registers no start at logon")

        running = self.start_kovrel()
        run_value = wait_for(lambda: self.reg_query(RUN_KEY, "Kovrel"), 60)
        self.assertEqual(run_value, '"' + self.exe_windows + '"')
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.data_dir, "kovrel.log")), 30))

        # The upgrade ends the running Kovrel (and only it) before it replaces its files.
        bystander = subprocess.Popen([WINE_RUN, "cmd", "/c", "ping", "-n", "60", "127.0.0.1"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(bystander)
        self.assertIsNone(running.poll(), "Kovrel runs")
        self.install()
        self.assertIsNotNone(running.wait(timeout=60), "the running Kovrel was ended")
        self.assertIsNone(bystander.poll(), "another program keeps running")
        self.check_installed()

        data_files = {f for f in self.user_files() - self.before if f.startswith(os.path.join("Roaming", "Kovrel"))}
        self.assertIn(os.path.join("Roaming", "Kovrel", "config.json"), data_files)
        self.uninstall(remove_data=False)
        self.check_uninstalled()
        self.assertEqual(self.user_files() - self.before, data_files | {os.path.join("Roaming", "Kovrel")},
                         "only the data folder is left")

    def test_uninstall_with_data_removal_leaves_nothing(self):
        self.install()
        running = self.start_kovrel()
        self.assertTrue(wait_for(lambda: self.reg_query(RUN_KEY, "Kovrel"), 60))
        self.assertIsNone(running.poll(), "Kovrel runs")
        self.wine(os.path.join(self.install_dir, "uninstall.exe"), "/S", "/REMOVEDATA")
        self.assertTrue(wait_for(lambda: not os.path.exists(self.install_dir), 60), "program files removed")
        self.assertIsNotNone(running.wait(timeout=60), "the running Kovrel was ended")
        self.check_uninstalled()
        self.assertFalse(os.path.exists(self.data_dir))
        self.assertEqual(self.user_files() - self.before, set(), "nothing is left")


if __name__ == "__main__":
    unittest.main()
