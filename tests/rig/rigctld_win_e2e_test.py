"""kovrel.exe under Wine against the Linux rigctld (dummy rig, model 1) on loopback, its address in
the configuration: the connected line, and a wss client's tune and split reaching the rig."""

import getpass
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from omnirig_win_e2e_test import EXE, ORIGIN, PREFIX, WINE_RUN, KovrelUnderWine, reply  # noqa: E402
from rigctld_test import Rigctld  # noqa: E402
from ws_client import WebSocket  # noqa: E402


def seed_configuration(address):
    data = os.path.join(PREFIX, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "Kovrel")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "config.json"), "w", encoding="ascii") as f:
        f.write(f'{{\r\n  "rig_name": "IC-7300",\r\n  "rigctld": "{address}"\r\n}}')


class RigctldOnWindows(unittest.TestCase):
    def setUp(self):
        if not (EXE and WINE_RUN and PREFIX):
            raise unittest.SkipTest("KOVREL_EXE, KOVREL_WINE_RUN and WINEPREFIX are needed")
        self.rigctld = Rigctld()
        self.addCleanup(self.rigctld.kill)
        self.address = f"127.0.0.1:{self.rigctld.port}"
        seed_configuration(self.address)

    def test_commands_reach_the_linux_rigctld(self):
        with KovrelUnderWine() as run:
            run.wait_for(f"[INFO] Hamlib rigctld connect\u00e9 \u2014 {self.address} (Dummy)")
            run.wait_for("Bridge pr\u00eat \u2014 wss://127.0.0.1:5395")
            client = WebSocket("127.0.0.1", 5395, tls=True, origin=ORIGIN)
            try:
                client.send(json.dumps({"cmd": "qsy", "freq": 3573000, "mode": "DATA-U"}))
                self.assertTrue(reply(client, "qsy_result")["ok"])
                self.assertEqual(self.rigctld.rigctl("f"), "3573000\n")
                self.assertTrue(self.rigctld.rigctl("m").startswith("PKTUSB\n"))
                client.send(json.dumps({"cmd": "split", "freqA": 3573000, "freqB": 3574000, "mode": "CW"}))
                self.assertTrue(reply(client, "split_result")["ok"])
                client.send(json.dumps({"cmd": "status"}))
                status = reply(client, "status")
            finally:
                client.close()
        self.assertEqual((status["status"], status["split"], status["freqBHz"], status["mode"]),
                         ("connected", True, 3574000, "CW"))
        self.assertTrue(self.rigctld.rigctl("m").startswith("CW\n"))


if __name__ == "__main__":
    unittest.main()
