"""Runs the built kovrel program as a black box: a temporary home, a seeded configuration, its output
read line by line, and the ways it ends."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

EXE = os.environ.get("KOVREL_EXE", "")


class Kovrel:
    """One run of the program with its own home folder (shared between runs when `home` is given)."""

    def __init__(self, config=None, args=(), home=None, env=None, stdin=subprocess.DEVNULL, preexec=None):
        if not EXE:
            raise unittest.SkipTest("KOVREL_EXE is not set")
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="kovrel-e2e-")
        self.data_dir = os.path.join(self.home, ".config", "kovrel")
        if config is not None:
            os.makedirs(self.data_dir, exist_ok=True)
            with open(self.config_file, "w", encoding="utf-8") as f:
                f.write(config if isinstance(config, str) else json.dumps(config))
        self.env = dict(os.environ)
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env["HOME"] = self.home
        self.env.update(env or {})
        self.args = list(args)
        self.stdin = stdin
        self.preexec = preexec  # run in the child before it starts the program
        self.proc = None
        self.lines = []
        self._cond = threading.Condition()
        self._stderr = b""
        self._eof = False

    @property
    def config_file(self):
        return os.path.join(self.data_dir, "config.json")

    @property
    def log_file(self):
        return os.path.join(self.data_dir, "kovrel.log")

    def start(self):
        self.proc = subprocess.Popen([EXE, *self.args], env=self.env, stdin=self.stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=self.preexec)
        self._readers = [threading.Thread(target=self._read_stdout, daemon=True),
                         threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self._readers:
            reader.start()
        return self

    def _read_stdout(self):
        buffer = b""
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                break
            buffer += chunk
            *complete, buffer = buffer.split(b"\n")
            with self._cond:
                self.lines.extend(line.decode("utf-8", "replace") for line in complete)
                self._cond.notify_all()
        with self._cond:
            if buffer:
                self.lines.append(buffer.decode("utf-8", "replace"))
            self._eof = True
            self._cond.notify_all()

    def _read_stderr(self):
        self._stderr = self.proc.stderr.read()

    @property
    def stderr(self):
        return self._stderr.decode("utf-8", "replace")

    def messages(self):
        """The records as "[LEVEL] message", without their time."""
        with self._cond:
            return [line[9:] for line in self.lines]

    def wait_for(self, predicate_or_text, timeout=15.0):
        """Waits for a stdout line whose message (after "HH:MM:SS ") contains the text; returns it."""
        match = predicate_or_text if callable(predicate_or_text) else (lambda line: predicate_or_text in line)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if match(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self._eof:
                    raise AssertionError(f"no line matching {predicate_or_text!r}; output so far:\n"
                                         + "\n".join(self.lines) + "\nstderr:\n" + self.stderr)
                self._cond.wait(min(left, 0.2))

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def wait(self, timeout=15.0):
        """Waits for the process to end and for its output to be read; returns its exit status."""
        status = self.proc.wait(timeout=timeout)
        for reader in self._readers:
            reader.join(timeout)
        return status

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def cleanup(self):
        self.stop()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()


def reusing_socket():
    """A socket that binds next to connections of an earlier run still in TIME_WAIT, as Kovrel's does."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    return s


def wait_port_free(timeout=10.0):
    """Waits until no program listens on the port."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        probe = reusing_socket()
        try:
            probe.bind(("127.0.0.1", 5395))
            return
        except OSError:
            time.sleep(0.1)
        finally:
            probe.close()


class ServiceCase(unittest.TestCase):
    """Runs of the program on the fixed port, sharing one temporary home within a test."""

    CONFIG = {"rig_name": "IC-7300"}

    def setUp(self):
        wait_port_free()
        self.home = tempfile.mkdtemp(prefix="kovrel-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, **kwargs):
        run = Kovrel(config=self.CONFIG, home=self.home, **kwargs)
        self.addCleanup(run.cleanup)
        return run.start()
