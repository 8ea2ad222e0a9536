"""The built program with Debian's rigctld (dummy rig, model 1) on a free port and a wss client: the
address stored by --rigctld, the connected line, tune, split, VFO B and cancel split reaching the rig,
rigctld killed and restarted while clients stay served, and --rigctld off."""

import json
import os
import socket
import subprocess
import time
import unittest

from kovrel_e2e import ServiceCase
from ws_client import WebSocket

ORIGIN = "https://127.0.0.1:5395"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Rigctld:
    """rigctld -m 1 on a loopback port; another port is tried when a parallel run took this one."""

    def __init__(self):
        self.proc = None
        for _ in range(5):
            self.port = free_port()
            self.start()
            if self.proc.poll() is None:
                return
        raise AssertionError("rigctld found no free port")

    def start(self):
        self.proc = subprocess.Popen(["rigctld", "-m", "1", "-T", "127.0.0.1", "-t", str(self.port)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not accepts(self.port) and time.monotonic() < deadline and self.proc.poll() is None:
            time.sleep(0.02)
        time.sleep(0.05)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def rigctl(self, *command):
        done = subprocess.run(["rigctl", "-m", "2", "-r", f"127.0.0.1:{self.port}", *command],
                              capture_output=True, text=True, timeout=10)
        return done.stdout


def answer(client, kind, timeout=15.0):
    """The next message of type `kind`; the poller's status messages may come before it."""
    deadline = time.monotonic() + timeout
    while True:
        message = json.loads(client.recv(timeout=max(0.1, deadline - time.monotonic())))
        if message["type"] == kind:
            return message


def status_until(client, predicate, timeout=15.0):
    """Asks for the status until it satisfies `predicate`; gives that status."""
    deadline = time.monotonic() + timeout
    while True:
        client.send('{"cmd": "status"}')
        status = answer(client, "status")
        if predicate(status) or time.monotonic() > deadline:
            return status
        time.sleep(0.2)


class RigctldTest(ServiceCase):

    def setUp(self):
        super().setUp()
        self.rigctld = Rigctld()
        self.addCleanup(self.rigctld.kill)

    def client(self):
        c = WebSocket("127.0.0.1", 5395, tls=True, origin=ORIGIN)
        self.addCleanup(c.sock.close)
        return c

    def test_commands_reach_the_rig_and_the_link_comes_back(self):
        address = f"127.0.0.1:{self.rigctld.port}"
        run = self.start(args=["--rigctld", address])
        run.wait_for(f"[INFO] Hamlib rigctld connecté — {address} (Dummy)")
        run.wait_for("[INFO] Bridge prêt — wss://127.0.0.1:5395")
        with open(run.config_file, encoding="ascii") as f:
            self.assertEqual(json.load(f), {"rig_name": "IC-7300", "rigctld": address})

        a, b = self.client(), self.client()
        a.send('{"cmd": "status"}')
        status = answer(a, "status")
        self.assertEqual((status["freqHz"], status["mode"], status["simulation"], status["status"]),
                         (145000000, "FM", False, "connected"))

        a.send('{"cmd": "qsy", "freq": 7074000, "mode": ""}')
        self.assertEqual(answer(a, "qsy_result")["ok"], True)
        self.assertEqual(self.rigctld.rigctl("f"), "7074000\n")
        self.assertTrue(self.rigctld.rigctl("m").startswith("LSB\n"))

        a.send('{"cmd": "split", "freqA": 14074000, "freqB": 14076000, "mode": "FT8"}')
        self.assertEqual(answer(a, "split_result")["ok"], True)
        a.send('{"cmd": "set_freqB", "freqB": 14078000}')
        self.assertEqual(answer(a, "freqB_result")["ok"], True)
        status = status_until(a, lambda s: s["freqBHz"] == 14078000)
        self.assertEqual((status["freqHz"], status["freqBHz"], status["split"], status["mode"]),
                         (14074000, 14078000, True, "FT8"))
        self.assertEqual(self.rigctld.rigctl("f"), "14074000\n")
        self.assertTrue(self.rigctld.rigctl("m").startswith("USB\n"))

        a.send('{"cmd": "cancel_split"}')
        self.assertEqual(answer(a, "split_result")["ok"], True)
        self.assertFalse(status_until(a, lambda s: not s["split"])["split"])

        # rigctld gone: commands give false, the status is the error variant, other clients are served.
        self.rigctld.kill()
        status = status_until(a, lambda s: s["status"] == "error")
        self.assertEqual(list(status), ["freqHz", "freqKhz", "mode", "simulation", "status", "rigName", "type"])
        a.send('{"cmd": "qsy", "freq": 14074000, "mode": "USB"}')
        self.assertEqual(answer(a, "qsy_result")["ok"], False)
        b.send('{"cmd": "ping"}')
        self.assertEqual(answer(b, "pong")["type"], "pong")
        run.wait_for(f"[WARNING] Hamlib rigctld perdu — {address}: ")

        # Restarted: back within the backoff.
        self.rigctld.start()
        run.wait_for(f"[INFO] Hamlib rigctld reconnecté — {address} (Dummy)", timeout=8)
        self.assertEqual(status_until(a, lambda s: s["status"] == "connected")["status"], "connected")
        messages = run.messages()
        self.assertEqual(len([m for m in messages if "Hamlib rigctld perdu" in m]), 1)
        self.assertEqual(len([m for m in messages if "Hamlib rigctld reconnecté" in m]), 1)

        run.interrupt()
        self.assertEqual(run.wait(), 0)

    def test_off_removes_the_address_and_a_refused_one_is_a_warning(self):
        refused = f"127.0.0.1:{free_port()}"
        run = self.start(args=["--rigctld", refused])
        run.wait_for(f"[WARNING] Hamlib rigctld injoignable — {refused}: ")
        run.wait_for("[INFO] Bridge prêt — wss://127.0.0.1:5395")
        run.interrupt()
        self.assertEqual(run.wait(), 0)

        run = self.start(args=["--rigctld", "off"])
        run.wait_for("[INFO] Bridge prêt — wss://127.0.0.1:5395")
        with open(run.config_file, encoding="ascii") as f:
            self.assertEqual(json.load(f), {"rig_name": "IC-7300"})
        run.interrupt()
        self.assertEqual(run.wait(), 0)

        # A value that is not HOST:PORT: nothing starts, the configuration stays.
        run = self.start(args=["--rigctld", "shack-pi"])
        self.assertEqual(run.wait(), 1)
        self.assertIn("is not HOST:PORT", run.stderr)


if __name__ == "__main__":
    unittest.main()
