"""kovrel.exe under Wine with and without the rig server. Without it: the COM failure line and
simulation. With the test double of "OmniRig.OmnirigX" registered by regsvr32: the connected line,
and the real-mode commands of a wss client, checked through the calls the double records."""

import getpass
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from ws_client import WebSocket  # noqa: E402

EXE = os.environ.get("KOVREL_EXE", "")
WINE_RUN = os.environ.get("KOVREL_WINE_RUN", "")
PREFIX = os.environ.get("WINEPREFIX", "")
DOUBLE = os.environ.get("KOVREL_OMNIRIG_DOUBLE", "")
ORIGIN = "https://127.0.0.1:5395"


def wine(*args):
    return subprocess.run([WINE_RUN, *args], capture_output=True, text=True, timeout=60)


def windows_path(path):
    """The path as a Windows program sees it: Wine's drive Z: is the root of the file system."""
    return "Z:" + path.replace("/", "\\")


def seed_configuration():
    data = os.path.join(PREFIX, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "Kovrel")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "config.json"), "w", encoding="ascii") as f:
        f.write('{\r\n  "rig_name": "IC-7300"\r\n}')


class KovrelUnderWine:
    """One run of kovrel.exe; its output lines as they come, without their line ends."""

    def __init__(self, env=None):
        # The wrapper's own time limit ends the run should the test never get to stop it.
        self.env = {**os.environ, "KOVREL_WINE_TIMEOUT": "120", **(env or {})}
        self.lines = []
        self._cond = threading.Condition()
        self._eof = False

    def __enter__(self):
        self.process = subprocess.Popen([WINE_RUN, EXE], env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, encoding="utf-8", errors="replace")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self

    def _read(self):
        for line in self.process.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\r\n"))
                self._cond.notify_all()
        with self._cond:
            self._eof = True
            self._cond.notify_all()

    def wait_for(self, text, seconds=20.0):
        """The first line that holds `text`; fails the test after `seconds` or at the end of the output."""
        deadline = time.monotonic() + seconds
        with self._cond:
            while True:
                for line in self.lines:
                    if text in line:
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self._eof:
                    raise AssertionError(f"no line with {text!r}; output so far:\n" + "\n".join(self.lines))
                self._cond.wait(min(left, 0.2))

    def __exit__(self, *exc):
        wine("taskkill", "/F", "/IM", "kovrel.exe")
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._reader.join(10)
        self.process.stdout.close()


def needs_wine():
    if not (EXE and WINE_RUN and PREFIX and DOUBLE):
        raise unittest.SkipTest("KOVREL_EXE, KOVREL_WINE_RUN, WINEPREFIX and KOVREL_OMNIRIG_DOUBLE are needed")


class RigServerOnWindows(unittest.TestCase):
    def setUp(self):
        needs_wine()
        seed_configuration()
        self.double = wine("winepath", "-w", DOUBLE).stdout.strip()

    def tearDown(self):
        wine("regsvr32", "/s", "/u", self.double)

    def test_connected_with_the_server_registered(self):
        self.assertEqual(wine("regsvr32", "/s", self.double).returncode, 0)
        with KovrelUnderWine() as run:
            line = run.wait_for("OmniRig")
        self.assertTrue(line.endswith("[INFO] OmniRig connect\u00e9 \u2014 Rig1 ready (IC-7300)"), line)

    def test_simulation_without_the_server(self):
        wine("regsvr32", "/s", "/u", self.double)
        with KovrelUnderWine() as run:
            line = run.wait_for("OmniRig")
            self.assertIn("[ERROR] OmniRig COM init failed: ", line)
            run.wait_for("Bridge pr\u00eat")
            client = WebSocket("127.0.0.1", 5395, tls=True, origin=ORIGIN)
            try:
                client.send(json.dumps({"cmd": "status"}))
                status = reply(client, "status")
            finally:
                client.close()
        self.assertEqual((status["status"], status["simulation"]), ("simulation", True))


def reply(client, kind):
    """The next message of type `kind`; status messages of the poller may come before it."""
    while True:
        message = json.loads(client.recv(timeout=15.0))
        if message["type"] == kind:
            return message


class RealModeOnWindows(unittest.TestCase):
    """One run of kovrel.exe against the registered double for all cases; each case reads the calls
    that its own commands added."""

    @classmethod
    def setUpClass(cls):
        needs_wine()
        seed_configuration()
        cls.folder = tempfile.mkdtemp(prefix="kovrel-omnirig-")
        cls.calls_file = os.path.join(cls.folder, "calls.txt")
        cls.failing_file = os.path.join(cls.folder, "failing.txt")
        cls.double = wine("winepath", "-w", DOUBLE).stdout.strip()
        if wine("regsvr32", "/s", cls.double).returncode != 0:
            raise AssertionError("regsvr32 could not register the double")
        cls.kovrel = KovrelUnderWine({"OMNIRIG_DOUBLE_CALLS": windows_path(cls.calls_file),
                                   "OMNIRIG_DOUBLE_FAILING": windows_path(cls.failing_file)}).__enter__()
        try:
            cls.kovrel.wait_for("Rig1 ready (IC-7300)")
            cls.kovrel.wait_for("Bridge pr\u00eat \u2014 wss://127.0.0.1:5395")
            cls.client = WebSocket("127.0.0.1", 5395, tls=True, origin=ORIGIN)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "client", None):
            cls.client.close()
        cls.kovrel.__exit__(None, None, None)
        wine("regsvr32", "/s", "/u", cls.double)
        for name in (cls.calls_file, cls.failing_file):
            if os.path.exists(name):
                os.remove(name)
        os.rmdir(cls.folder)

    def setUp(self):
        self.fail_members({})

    def tearDown(self):
        self.fail_members({})

    def fail_members(self, descriptions):
        with open(self.failing_file, "w", encoding="ascii") as f:
            f.writelines(f"{member} {text}\n" for member, text in descriptions.items())

    def calls(self):
        with open(self.calls_file, encoding="utf-8") as f:
            return f.read().splitlines()

    def command(self, message, kind):
        """Sends `message` and gives its reply of type `kind` with the calls made meanwhile."""
        before = len(self.calls())
        self.client.send(json.dumps(message))
        answer = reply(self.client, kind)
        return answer, self.calls()[before:]

    def assertCallsInOrder(self, calls, expected):
        """A job's calls come one after the other; the poller's reads may come before or after them."""
        for start in range(len(calls) - len(expected) + 1):
            if calls[start:start + len(expected)] == expected:
                return
        self.fail(f"{expected} not found one after the other in {calls}")

    def test_status_reads_the_rig(self):
        status, calls = self.command({"cmd": "status"}, "status")
        self.assertEqual((status["status"], status["simulation"], status["rigName"]), ("connected", False, "IC-7300"))
        self.assertEqual(list(status), ["freqHz", "freqKhz", "freqBHz", "split", "mode", "simulation", "status",
                                        "rigName", "type"])
        self.assertCallsInOrder(calls, ["get FreqA", "get FreqB", "get Split", "get Mode"])

    def test_tune_writes_vfo_a_and_sends_the_mode_command(self):
        result, calls = self.command({"cmd": "qsy", "freq": 14074000, "mode": "SSB"}, "qsy_result")
        self.assertTrue(result["ok"])
        self.assertCallsInOrder(calls, ["put FreqA=14074000", 'SendCustomCommand(MD02;, 0, "")'])
        self.assertNotIn("put Mode=256", calls)
        self.kovrel.wait_for("[INFO] QSY \u2192 14074.000 kHz  mode=USB  cat=MD02;")
        self.kovrel.wait_for("[INFO]   CAT OK: MD02;")
        # The follow-up status reads the tuned rig and reports the mode just written.
        status = reply(self.client, "status")
        self.assertEqual((status["freqHz"], status["mode"], status["status"]), (14074000, "USB", "connected"))

    def test_split_sends_its_commands_in_order(self):
        result, calls = self.command({"cmd": "split", "freqA": 14074000, "freqB": 14076000, "mode": "USB"},
                                     "split_result")
        self.assertTrue(result["ok"])
        self.assertCallsInOrder(calls, [
            "put FreqA=14074000", 'SendCustomCommand(MD02;, 0, "")', 'SendCustomCommand(VS1;, 0, "")',
            "put FreqB=14076000", 'SendCustomCommand(MD02;, 0, "")', 'SendCustomCommand(VS0;, 0, "")',
            'SendCustomCommand(ST1;, 0, "")'])
        self.assertNotIn("put Split=1", calls)
        self.kovrel.wait_for("[INFO] SPLIT A=14074.000 B=14076.000 kHz mode=USB cat=MD02;")

    def test_failing_commands_fall_back_to_the_properties(self):
        self.fail_members({"SendCustomCommand": "CAT link down"})
        result, calls = self.command({"cmd": "qsy", "freq": 7074000, "mode": "CW"}, "qsy_result")
        self.assertTrue(result["ok"])
        self.assertCallsInOrder(calls, ["put FreqA=7074000", 'SendCustomCommand(MD03;, 0, "")', "put Mode=2"])
        self.kovrel.wait_for("[WARNING]   SendCustomCommand(MD03;) failed: CAT link down")
        self.kovrel.wait_for("[INFO]   rig.Mode=0x00000002 fallback OK")

        result, calls = self.command({"cmd": "split", "freqA": 7074000, "freqB": 7076000, "mode": "CW"},
                                     "split_result")
        self.assertTrue(result["ok"])
        self.assertCallsInOrder(calls, ['SendCustomCommand(ST1;, 0, "")', "put Split=1"])
        self.kovrel.wait_for("[INFO] SPLIT A=7074.000 B=7076.000 kHz mode=CW cat=MD03;")

        result, calls = self.command({"cmd": "cancel_split"}, "split_result")
        self.assertTrue(result["ok"])
        self.assertCallsInOrder(calls, ['SendCustomCommand(ST0;, 0, "")', "put Split=0"])

    def test_a_failing_vfo_a_write_fails_the_tune(self):
        self.fail_members({"FreqA": "Rig not responding"})
        result, calls = self.command({"cmd": "qsy", "freq": 3573000, "mode": "FT8"}, "qsy_result")
        self.assertFalse(result["ok"])
        self.assertIn("put FreqA=3573000", calls)
        self.assertFalse([call for call in calls if call.startswith(("SendCustomCommand", "put Mode"))], calls)
        self.kovrel.wait_for("[ERROR] QSY error: Rig not responding")


if __name__ == "__main__":
    unittest.main()
