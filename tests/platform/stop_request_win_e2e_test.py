"""kovrel.exe under Wine at the end of the session: its hidden window answers that the session may end,
then every client is closed with 1001, "Stopped (end of session)" is the last line, and the status is 0."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "rig"))
from omnirig_win_e2e_test import EXE, PREFIX, WINE_RUN, KovrelUnderWine, seed_configuration, wine  # noqa: E402
from ws_client import Closed, WebSocket  # noqa: E402

HELPER = os.environ.get("KOVREL_END_SESSION_HELPER", "")


class EndOfSessionOnWindows(unittest.TestCase):
    def setUp(self):
        if not (EXE and WINE_RUN and PREFIX and HELPER):
            raise unittest.SkipTest("KOVREL_EXE, KOVREL_WINE_RUN, WINEPREFIX and KOVREL_END_SESSION_HELPER are needed")
        seed_configuration()

    def test_end_of_session_stops_in_order(self):
        with KovrelUnderWine() as run:
            run.wait_for("Bridge pr\u00eat")
            client = WebSocket("127.0.0.1", 5395, tls=True, origin="https://127.0.0.1:5395")
            self.addCleanup(client.sock.close)
            run.wait_for("(1 total)")
            self.assertEqual(wine(HELPER).returncode, 1, "the window lets the session end")
            with self.assertRaises(Closed) as ended:
                while True:
                    client.recv(timeout=15.0)
            self.assertEqual(ended.exception.code, 1001)
            self.assertEqual(run.process.wait(timeout=30), 0)
            run._reader.join(10)
            self.assertEqual(run.lines[-1][9:], "[INFO] Stopped (end of session)")


if __name__ == "__main__":
    unittest.main()
