"""Debian's Chromium, headless, opens Kovrel's own page over https and must show the live status that
the page receives over wss, then complete a tune from the page's form. Chromium is driven through its
DevTools protocol with the end-to-end tests' WebSocket client."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from kovrel_e2e import Kovrel
from ws_client import WebSocket

PAGE = "https://127.0.0.1:5395/"
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--ignore-certificate-errors"]


class DevTools:
    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.ws = WebSocket(parts.hostname, parts.port, parts.path)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.recv(30.0))
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result["result"].get("value")

    def wait_until(self, expression, timeout=15.0):
        """Waits until the expression gives a true value; returns it."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                body = self.evaluate("document.body ? document.body.innerText : ''")
                raise AssertionError(f"page never satisfied {expression!r}; it shows:\n{body}")
            time.sleep(0.2)


def cell(key):
    return f"(document.querySelector('td[data-key=\"{key}\"]') || {{}}).textContent"


class BrowserTest(unittest.TestCase):
    def setUp(self):
        self.chromium = shutil.which("chromium")
        self.assertIsNotNone(self.chromium, "Debian's chromium is not installed")
        self.home = tempfile.mkdtemp(prefix="kovrel-browser-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start_chromium(self):
        profile = os.path.join(self.home, "chromium-profile")
        proc = subprocess.Popen([self.chromium, *CHROMIUM_FLAGS, f"--user-data-dir={profile}",
                                 "--remote-debugging-port=0", "about:blank"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.kill(), proc.wait()))
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while not (os.path.exists(port_file) and open(port_file).read().count("\n") >= 1):
            self.assertIsNone(proc.poll(), "chromium ended at start")
            self.assertLess(time.monotonic(), deadline, "chromium gave no DevTools port")
            time.sleep(0.2)
        port = int(open(port_file).read().split("\n")[0])
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as response:
            targets = json.load(response)
        page = next(t for t in targets if t["type"] == "page")
        return DevTools(page["webSocketDebuggerUrl"])

    def test_page_shows_live_status_and_tunes(self):
        kovrel = Kovrel(config={"rig_name": "IC-7300"}, home=self.home)
        self.addCleanup(kovrel.cleanup)
        kovrel.start()
        kovrel.wait_for("[INFO] Bridge prêt — wss://127.0.0.1:5395")

        browser = self.start_chromium()
        browser.call("Page.navigate", url=PAGE)
        browser.wait_until("document.title === 'Kovrel 3.0.0'")
        self.assertIn("IC-7300", browser.evaluate("document.body.innerText"))
        self.assertIn("faire confiance au certificat", browser.evaluate("document.body.innerText"))

        # Live status over wss from the page itself.
        browser.wait_until("document.getElementById('state').textContent === 'connecté'")
        kovrel.wait_for("[INFO] Client connecté [https://127.0.0.1:5395]  (1 total)")
        browser.wait_until(f"{cell('status')} === 'simulation' && {cell('rigName')} === 'IC-7300'")
        first_update = browser.evaluate("document.getElementById('updated').textContent")
        browser.wait_until(f"document.getElementById('updated').textContent !== {json.dumps(first_update)}",
                           timeout=6.0)  # the poller's next status

        # A tune round trip through the form.
        browser.evaluate("document.getElementById('freq').value = '7074';"
                         "document.getElementById('mode').value = 'LSB';"
                         "document.querySelector('#tune button').click();")
        browser.wait_until("document.getElementById('result').textContent === 'Accord effectué.'")
        browser.wait_until(f"{cell('freqHz')} === '7074000' && {cell('mode')} === 'LSB'")

        kovrel.interrupt()
        self.assertEqual(kovrel.wait(), 0)


if __name__ == "__main__":
    unittest.main()
