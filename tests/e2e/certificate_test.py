"""The certificate and key files in the data folder as the built program finds them at its start: what
it serves (wss or ws), what it logs, and what it leaves in the folder."""

import os
import stat
import subprocess
import unittest

from kovrel_e2e import Kovrel, ServiceCase
from ws_client import WebSocket

READY = "[INFO] Bridge prêt — {}://127.0.0.1:5395"
GENERATING = "[INFO] Generating self-signed SSL certificate..."


def make_pair(cert, key):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=x",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)


def write(path, text, mode=0o644):
    with open(path, "w", encoding="ascii") as f:
        f.write(text)
    os.chmod(path, mode)


def read(path):
    with open(path, encoding="ascii") as f:
        return f.read()


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


# Each case: how the data folder is seeded, the scheme served, the WARNING or ERROR lines logged (the
# INFO line of a new pair comes with each but the first), and what the folder must then hold.
def usable_pair(d):
    make_pair(os.path.join(d, "cert.pem"), os.path.join(d, "key.pem"))
    os.chmod(os.path.join(d, "key.pem"), 0o644)


def garbage(d):
    write(os.path.join(d, "cert.pem"), "garbage")
    write(os.path.join(d, "key.pem"), "more garbage")


def mismatched(d):
    make_pair(os.path.join(d, "cert.pem"), os.path.join(d, "unused.pem"))
    make_pair(os.path.join(d, "other.pem"), os.path.join(d, "key.pem"))


def cert_is_a_folder(d):
    os.makedirs(os.path.join(d, "cert.pem", "inside"))
    make_pair(os.path.join(d, "unused.pem"), os.path.join(d, "key.pem"))


def key_links_elsewhere(d):
    write(os.path.join(d, "elsewhere.txt"), "not a key")
    os.symlink(os.path.join(d, "elsewhere.txt"), os.path.join(d, "key.pem"))


def readable_key_only(d):
    make_pair(os.path.join(d, "unused.pem"), os.path.join(d, "key.pem"))
    os.chmod(os.path.join(d, "key.pem"), 0o644)


def nothing_can_be_written(d):
    os.makedirs(os.path.join(d, "key.pem.new", "inside"))


CASES = [
    ("usable pair, readable key", usable_pair, "wss", [],
     {"key.pem mode": 0o600, "cert.pem.bad": None}),
    ("garbage", garbage, "wss",
     ["[WARNING] Unusable certificate (cert.pem holds no certificate): set aside as cert.pem.bad and key.pem.bad"],
     {"key.pem mode": 0o600, "cert.pem.bad": "garbage", "key.pem.bad": "more garbage"}),
    ("another certificate's key", mismatched, "wss",
     ["[WARNING] Unusable certificate (key.pem does not belong to cert.pem): set aside as cert.pem.bad and key.pem.bad"],
     {"key.pem mode": 0o600}),
    ("certificate is a folder", cert_is_a_folder, "wss",
     ["[WARNING] Unusable certificate (cert.pem is a folder): set aside as cert.pem.bad and key.pem.bad"],
     {"key.pem mode": 0o600, "cert.pem.bad/inside": "folder"}),
    ("key links elsewhere, no certificate", key_links_elsewhere, "wss", [],
     {"key.pem mode": 0o600, "elsewhere.txt": "not a key"}),
    ("readable old key, no certificate", readable_key_only, "wss", [],
     {"key.pem mode": 0o600}),
    ("no pair can be made", nothing_can_be_written, "ws",
     ["[ERROR] Certificate generation failed: "], {"key.pem": None}),
]


class CertificateTest(ServiceCase):

    def test_pairs_found_at_start(self):
        for name, seed, scheme, problems, files in CASES:
            with self.subTest(name):
                home = os.path.join(self.home, name.replace(" ", "_").replace(",", "").replace("'", ""))
                data_dir = os.path.join(home, ".config", "kovrel")
                os.makedirs(data_dir)
                seed(data_dir)
                before = {}
                if os.path.isfile(os.path.join(data_dir, "cert.pem")):
                    before = {f: read(os.path.join(data_dir, f)) for f in ("cert.pem", "key.pem")}
                run = self.start_in(home)
                run.wait_for(READY.format(scheme))

                messages = run.messages()
                logged = [m for m in messages if m.startswith(("[WARNING]", "[ERROR]"))]
                self.assertEqual(len(logged), len(problems), messages)
                for line, expected in zip(logged, problems):
                    self.assertTrue(line.startswith(expected), line)
                self.assertEqual(GENERATING in messages, bool(problems) or not before, messages)
                if not problems and before:
                    self.assertEqual(before, {f: read(os.path.join(data_dir, f)) for f in before})

                for what, expected in files.items():
                    path = os.path.join(data_dir, what.removesuffix(" mode"))
                    if what.endswith(" mode"):
                        self.assertFalse(os.path.islink(path), what)
                        self.assertEqual(mode(path), expected, what)
                    elif expected is None:
                        self.assertFalse(os.path.lexists(path), what)
                    elif expected == "folder":
                        self.assertTrue(os.path.isdir(path), what)
                    else:
                        self.assertEqual(read(path), expected, what)

                client = WebSocket("127.0.0.1", 5395, tls=scheme == "wss",
                                   origin="https://127.0.0.1:5395" if scheme == "wss" else "http://localhost")
                self.addCleanup(client.sock.close)
                client.send('{"cmd": "ping"}')
                self.assertEqual(client.recv(), '{"type": "pong"}')
                run.interrupt()
                self.assertEqual(run.wait(), 0)

    def start_in(self, home):
        run = Kovrel(config=self.CONFIG, home=home)
        self.addCleanup(run.cleanup)
        return run.start()


if __name__ == "__main__":
    unittest.main()
