"""The Debian package on this machine: lintian, an install with apt-get, the installed program in
simulation answering a wss client, and a removal that leaves none of its files. It installs and
removes a system package, so scripts/test.sh runs it (as root), not CTest."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
os.environ["KOVREL_EXE"] = "/usr/bin/kovrel"  # the installed program, before kovrel_e2e reads it

from kovrel_e2e import Kovrel, wait_port_free  # noqa: E402
from ws_client import WebSocket  # noqa: E402

DEB = os.environ.get("KOVREL_DEB", "")


def run(*command):
    if os.geteuid() != 0 and command[0] in ("apt-get", "dpkg"):
        command = ("sudo", *command)
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


class DebianPackageTest(unittest.TestCase):
    def setUp(self):
        if not DEB:
            self.skipTest("KOVREL_DEB is not set")
        self.assertFalse(self.installed(), "a kovrel package is installed already; remove it first")

    @staticmethod
    def installed():
        query = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "kovrel"], capture_output=True, text=True)
        return query.stdout == "installed"

    def test_lintian_install_run_remove(self):
        lintian = subprocess.run(["lintian", "--fail-on", "error", "--color", "never", DEB],
                                 capture_output=True, text=True)
        self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)

        run("apt-get", "install", "-y", "-qq", "--no-install-recommends", os.path.abspath(DEB))
        self.addCleanup(lambda: self.installed() and run("dpkg", "-r", "kovrel"))
        files = [line for line in run("dpkg", "-L", "kovrel").stdout.splitlines() if os.path.isfile(line)]
        for wanted in ("/usr/bin/kovrel", "/usr/share/applications/kovrel.desktop",
                       "/usr/share/icons/hicolor/scalable/apps/kovrel.svg",
                       "/usr/share/icons/hicolor/48x48/apps/kovrel.png", "/usr/share/man/man1/kovrel.1.gz",
                       "/usr/share/doc/kovrel/copyright"):
            self.assertIn(wanted, files)
        self.assertEqual(run("/usr/bin/kovrel", "--version").stdout, "Kovrel 3.0.0\n")

        wait_port_free()
        kovrel = Kovrel(config={"rig_name": "IC-7300"})
        self.addCleanup(kovrel.cleanup)
        kovrel.start()
        kovrel.wait_for("Bridge pr\u00eat \u2014 wss://127.0.0.1:5395", timeout=60)
        ws = WebSocket("127.0.0.1", 5395, tls=True, origin="http://localhost")
        try:
            ws.send(json.dumps({"cmd": "status"}))
            status = json.loads(ws.recv())
        finally:
            ws.close()
        self.assertEqual((status["type"], status["rigName"], status["status"]), ("status", "IC-7300", "simulation"))
        kovrel.interrupt()
        self.assertEqual(kovrel.wait(), 0)
        with open(os.path.join(kovrel.home, ".config", "autostart", "kovrel.desktop"), encoding="utf-8") as f:
            self.assertIn('Exec="/usr/bin/kovrel"\n', f.read())

        run("dpkg", "-r", "kovrel")
        self.assertFalse(self.installed())
        self.assertEqual([f for f in files if os.path.lexists(f)], [])


if __name__ == "__main__":
    unittest.main()
