"""The running program's TLS set-up as testssl.sh rates it: protocols, cipher categories, forward
secrecy and the known vulnerabilities. Any finding rated HIGH or CRITICAL fails, and so does any
finding about the cipher suites rated LOW or MEDIUM: TLS 1.2 offers only forward-secret AEAD suites.

The certificate's own ratings are left out: a self-signed certificate valid for years without
revocation information is what Kovrel makes on purpose, and its content has tests of its own."""

import json
import os
import shutil
import subprocess
import unittest

from kovrel_e2e import ServiceCase

TOOL = shutil.which("testssl") or shutil.which("testssl.sh")
COMMON = ["--quiet", "--color", "0", "--warnings", "batch", "--ip", "127.0.0.1"]
# Scans side by side, as they spend most of their time waiting for answers. ROBOT, the slowest
# check, runs alone; the other scan covers every other check that -U makes.
SCANS = {
    "ROBOT": ["-BB"],
    "other vulnerabilities": ["-H", "-I", "-T", "-R", "-C", "-B", "-O", "-Z", "-W", "-A", "-L", "-F", "-J", "-D", "-4"],
    "protocols and ciphers": ["-p", "-s", "-f"],
}

# The ids of testssl.sh's findings about cipher suites (static RSA and CBC suites show as
# "cipherlist_AVERAGE" rated LOW, and CBC suites as "LUCKY13" rated LOW).
CIPHER_FINDINGS = ("cipherlist_", "cipher-", "cipher_", "PFS", "LUCKY13")


class TlsScanTest(ServiceCase):
    def test_no_serious_finding_and_no_weak_cipher(self):
        if not TOOL:
            self.skipTest("testssl.sh is not installed (Debian package testssl.sh)")
        out = os.path.join(self.home, "testssl")
        os.makedirs(out)
        run = self.start()
        run.wait_for("[INFO] Bridge prêt — wss://127.0.0.1:5395")

        scans = {}
        for name, options in SCANS.items():
            report = os.path.join(out, name.replace(" ", "_") + ".json")
            proc = subprocess.Popen([TOOL, *COMMON, *options, "--jsonfile", report, "127.0.0.1:5395"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=out)
            scans[name] = (proc, report)
        findings = []
        for name, (proc, report) in scans.items():
            output = proc.communicate(timeout=240)[0].decode("utf-8", "replace")
            self.assertTrue(os.path.exists(report), f"{name}: testssl.sh wrote no report:\n{output}")
            with open(report, encoding="utf-8") as f:
                findings += json.load(f)

        ids = {f["id"] for f in findings}
        for expected in ("TLS1_2", "TLS1_3", "cipherlist_NULL", "cipherlist_AVERAGE", "PFS", "LUCKY13",
                         "heartbleed", "ROBOT"):
            self.assertIn(expected, ids, "a check did not run")
        bad = [f"{f['severity']} {f['id']}: {f['finding']}" for f in findings
               if f["severity"] in ("HIGH", "CRITICAL")
               or f["severity"] in ("LOW", "MEDIUM") and f["id"].startswith(CIPHER_FINDINGS)]
        self.assertEqual(bad, [])
        run.interrupt()
        self.assertEqual(run.wait(), 0)


if __name__ == "__main__":
    unittest.main()
