"""The WebSocket service of the built program: the ready line, commands over wss, the broadcast after
a tune, Ctrl+C with clients connected, and the port held by another program. (The certificate files
and the fall-back to ws: certificate_test.py.)"""

import json
import os
import subprocess
import time
import unittest

from kovrel_e2e import ServiceCase, reusing_socket
from ws_client import Closed, WebSocket

ORIGIN = "https://127.0.0.1:5395"


class ServiceTest(ServiceCase):

    def test_wss_commands_broadcast_and_interrupt(self):
        run = self.start()
        run.wait_for("[INFO] Bridge prêt — wss://127.0.0.1:5395")
        self.assertIn("[INFO] Generating self-signed SSL certificate...", run.messages())
        self.assertTrue(os.path.exists(os.path.join(run.data_dir, "cert.pem")))

        a = WebSocket("127.0.0.1", 5395, tls=True, origin=ORIGIN)
        b = WebSocket("127.0.0.1", 5395, tls=True, origin=ORIGIN)
        self.addCleanup(a.sock.close)
        self.addCleanup(b.sock.close)
        self.assertEqual(a.headers.get("server"), "Kovrel/3.0.0")
        run.wait_for("[INFO] Client connecté [https://127.0.0.1:5395]  (2 total)")

        a.send('{"cmd": "status"}')
        status = a.recv()
        record = json.loads(status)
        self.assertEqual(list(record)[-1], "type")
        self.assertEqual(record["type"], "status")
        self.assertEqual(record["rigName"], "IC-7300")
        self.assertEqual(record["status"], "simulation")
        self.assertTrue(status.isascii())

        a.send('{"cmd": "qsy", "freq": 7074000, "mode": "LSB"}')
        self.assertEqual(a.recv(), '{"type": "qsy_result", "ok": true}')
        # The poller may send its own status in between; the tune's follow-up carries the new frequency.
        after_a = a.recv()
        while json.loads(after_a)["freqHz"] != 7074000:
            after_a = a.recv()
        after_b = b.recv()
        while json.loads(after_b)["freqHz"] != 7074000:
            after_b = b.recv()
        self.assertEqual(after_a, after_b)
        self.assertEqual(json.loads(after_a)["mode"], "LSB")

        a.send('{"cmd": "ping"}')
        self.assertEqual(a.recv(), '{"type": "pong"}')

        run.interrupt()
        for client in (a, b):
            with self.assertRaises(Closed):
                while True:
                    client.recv()
        self.assertEqual(run.wait(), 0)
        messages = run.messages()
        self.assertEqual(messages[-1], "[INFO] Stopped (Ctrl+C)")
        self.assertIn("[INFO] Client déconnecté  (0 restants)", messages)

        # A second start makes no new certificate.
        second = self.start()
        second.wait_for("[INFO] Bridge prêt — wss://127.0.0.1:5395")
        self.assertNotIn("[INFO] Generating self-signed SSL certificate...", second.messages())
        second.interrupt()
        self.assertEqual(second.wait(), 0)

    def test_port_held_by_another_program_takes_the_fatal_path(self):
        holder = reusing_socket()
        holder.bind(("127.0.0.1", 5395))
        holder.listen()
        self.addCleanup(holder.close)
        run = self.start(stdin=subprocess.PIPE)
        line = run.wait_for("[CRITICAL] Fatal error: ")
        self.assertIn("5395", line)
        self.assertFalse(any("Bridge prêt" in m for m in run.messages()))
        time.sleep(0.5)
        self.assertIsNone(run.proc.poll(), "the program must wait at its prompt")
        run.proc.stdin.write(b"\n")
        run.proc.stdin.flush()
        self.assertEqual(run.wait(), 1)
        self.assertEqual(run.lines[-1], "Press Enter to close...")


if __name__ == "__main__":
    unittest.main()
