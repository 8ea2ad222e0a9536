"""How the built program ends: the stop signals with clients connected, a stop during start-up, --select
against a running instance, and start-up failures that must reach the log. (The fatal path: service_test.)"""

import os
import pty
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from kovrel_e2e import Kovrel, ServiceCase, wait_port_free
from ws_client import Closed, WebSocket

READY = "[INFO] Bridge prêt — wss://127.0.0.1:5395"
ORIGIN = "https://127.0.0.1:5395"
CANCELLED = "[INFO] S\u00e9lection annul\u00e9e \u2014 arr\u00eat."


def port_open():
    probe = socket.socket()
    probe.settimeout(1.0)
    try:
        probe.connect(("127.0.0.1", 5395))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def log_messages(run):
    """The log file's records as "[LEVEL] message", without their time."""
    with open(run.log_file, encoding="utf-8") as f:
        return [line[9:] for line in f.read().splitlines()]


class StopTest(ServiceCase):

    def test_stop_signals_close_every_client_with_1001_and_log_a_last_line(self):
        cases = [  # signal sent, last line
            (signal.SIGINT, "[INFO] Stopped (Ctrl+C)"),
            (signal.SIGTERM, "[INFO] Stopped (SIGTERM)"),
            (signal.SIGHUP, "[INFO] Stopped (SIGHUP)"),
        ]
        for signum, last in cases:
            with self.subTest(signal=signum.name):
                wait_port_free()
                run = self.start()
                run.wait_for(READY)
                clients = [WebSocket("127.0.0.1", 5395, tls=True, origin=ORIGIN) for _ in range(2)]
                for client in clients:
                    self.addCleanup(client.sock.close)
                run.wait_for("(2 total)")
                run.proc.send_signal(signum)
                for client in clients:
                    with self.assertRaises(Closed) as ended:
                        while True:
                            client.recv()
                    self.assertEqual(ended.exception.code, 1001)
                self.assertEqual(run.wait(), 0)
                self.assertEqual(run.messages()[-1], last)
                self.assertEqual(log_messages(run)[-1], last)

    def test_stop_during_start_up_never_opens_the_server(self):
        # An openssl tool that hangs holds start-up in certificate generation, up to the tool's limit.
        tools = tempfile.mkdtemp(prefix="kovrel-e2e-tools-")
        self.addCleanup(shutil.rmtree, tools, True)
        fake = os.path.join(tools, "openssl")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nexec sleep 20\n")
        os.chmod(fake, stat.S_IRWXU)
        path = tools + os.pathsep + os.environ.get("PATH", "")

        for signum, last in [(signal.SIGINT, "[INFO] Stopped (Ctrl+C)"),
                             (signal.SIGTERM, "[INFO] Stopped (SIGTERM)")]:
            with self.subTest(signal=signum.name):
                for name in ("cert.pem", "key.pem"):
                    try:
                        os.remove(os.path.join(self.home, ".config", "kovrel", name))
                    except FileNotFoundError:
                        pass
                run = self.start(env={"PATH": path})
                run.wait_for("[INFO] Generating self-signed SSL certificate...")
                time.sleep(0.5)
                sent = time.monotonic()
                run.proc.send_signal(signum)
                self.assertEqual(run.wait(timeout=20), 0)
                self.assertLess(time.monotonic() - sent, 3.0, "the stop must not wait for start-up to finish")
                self.assertFalse(port_open())
                messages = run.messages()
                self.assertFalse([m for m in messages if "Bridge pr\u00eat" in m], messages)
                self.assertEqual(messages[-1], last)


class SelectWhileRunningTest(ServiceCase):
    """--select ends the running instance only once a rig has been chosen."""

    def select_in_terminal(self, answer):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        run = self.start(args=["--select"], env={"DISPLAY": ""}, stdin=slave)
        os.close(slave)
        run.wait_for("   25  FTDX101D")
        os.write(master, answer)
        return run

    def test_cancel_leaves_the_running_instance_and_a_choice_replaces_it(self):
        running = self.start()
        running.wait_for(READY)

        cancelled = self.select_in_terminal(b"\x04")  # end of input: no choice
        self.assertEqual(cancelled.wait(), 0)
        self.assertIn(CANCELLED, cancelled.messages())
        self.assertIsNone(running.proc.poll(), "a cancelled --select must leave the running instance")
        client = WebSocket("127.0.0.1", 5395, tls=True, origin=ORIGIN)
        self.addCleanup(client.sock.close)
        client.send('{"cmd": "ping"}')
        self.assertEqual(client.recv(), '{"type": "pong"}')
        client.sock.close()

        chosen = self.select_in_terminal(b"5\n")
        chosen.wait_for(READY)
        self.assertIsNotNone(running.proc.poll(), "the running instance ends once a rig is chosen")
        self.assertIn("  Kovrel  v3.0.0  \u2014  IC-7300", [m[len("[INFO] "):] for m in chosen.messages()])
        chosen.interrupt()
        self.assertEqual(chosen.wait(), 0)


class StartUpFailureTest(unittest.TestCase):
    """Failures before the service: each ends with status 1, a description on standard error, and, once the
    log could be opened, the same failure in kovrel.log."""

    def run_program(self, prepare):
        """One run in a new home, without a display or a terminal, after `prepare(run)` set up its files."""
        run = Kovrel(env={"DISPLAY": ""})
        self.addCleanup(run.cleanup)
        os.makedirs(run.data_dir)
        prepare(run)
        run.start()
        self.assertEqual(run.wait(), 1)
        return run

    def test_failures_once_the_log_is_open_are_logged(self):
        def config_folder(run):
            os.mkdir(run.config_file)

        def unknown_rig(run):
            with open(run.config_file, "w") as f:
                f.write('{"rig_name": "nope"}')

        # A folder as config.json loads as an empty configuration: the selector is due and, with neither a
        # window nor a terminal, fails.
        for name, prepare in [("config.json is a folder", config_folder), ("rig not in the catalogue", unknown_rig)]:
            with self.subTest(name):
                run = self.run_program(prepare)
                self.assertIn("rig selector: no window", run.stderr)
                logged = [m for m in log_messages(run) if m.startswith("[CRITICAL] Start-up failed: ")]
                self.assertEqual(len(logged), 1, log_messages(run))
                self.assertIn("rig selector: no window", logged[0])

    def test_unusable_data_folder_or_log_names_its_path(self):
        def data_folder_is_a_file(run):
            os.rmdir(run.data_dir)
            open(run.data_dir, "w").close()

        def log_is_a_folder(run):
            os.mkdir(run.log_file)

        for name, prepare, file in [("data folder is a file", data_folder_is_a_file, "data_dir"),
                                    ("kovrel.log is a folder", log_is_a_folder, "log_file")]:
            with self.subTest(name):
                run = self.run_program(prepare)
                self.assertIn(getattr(run, file), run.stderr)
                self.assertEqual(run.lines, [])


if __name__ == "__main__":
    unittest.main()
