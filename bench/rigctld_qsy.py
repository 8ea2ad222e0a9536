"""The "qsy round trip through rigctld" figure: Kovrel's time from a wss "qsy" command to its
"qsy_result", driving Debian's rigctld (dummy rig, model 1) on loopback, beside rigctld's own time
for the same two sets (frequency, then mode) asked directly on its socket, and beside `rigctl`
(a process per run) doing the same."""

import json
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from ws_client import WebSocket  # noqa: E402

FREQS = (14074000, 14075000)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_rigctld(limit=5.0):
    port = free_port()
    proc = subprocess.Popen(["rigctld", "-m", "1", "-T", "127.0.0.1", "-t", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return proc, port
        except OSError:
            time.sleep(0.01)
    proc.kill()
    raise RuntimeError("rigctld did not start")


def direct_ms(port, samples):
    """Both sets on one connection, each waited for up to its RPRT line, as Kovrel does."""
    times = []
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        reader = s.makefile("rb")
        for i in range(samples):
            t0 = time.perf_counter()
            for line in (f"+F {FREQS[i % 2]}\n", "+M USB 0\n"):
                s.sendall(line.encode())
                while not reader.readline().startswith(b"RPRT"):
                    pass
            times.append((time.perf_counter() - t0) * 1000)
    return times


def rigctl_ms(port, samples):
    times = []
    for i in range(samples):
        t0 = time.perf_counter()
        subprocess.run(["rigctl", "-m", "2", "-r", f"127.0.0.1:{port}", "F", str(FREQS[i % 2]), "M", "USB", "0"],
                       check=True, capture_output=True, timeout=10)
        times.append((time.perf_counter() - t0) * 1000)
    return times


def kovrel_ms(server, samples, origin="https://127.0.0.1:5395"):
    """One qsy at a time; the next waits for the tune's follow-up status, so that the status reads
    that follow a tune do not queue in front of it."""
    client = WebSocket("127.0.0.1", 5395, tls=True, origin=origin)
    times = []
    try:
        for i in range(samples):
            message = json.dumps({"cmd": "qsy", "freq": FREQS[i % 2], "mode": "USB"})
            t0 = time.perf_counter()
            client.send(message)
            while json.loads(client.recv(timeout=10))["type"] != "qsy_result":
                pass
            times.append((time.perf_counter() - t0) * 1000)
            while json.loads(client.recv(timeout=10)).get("freqHz") != FREQS[i % 2]:
                pass
    finally:
        client.close()
    return times


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def report(samples, make_server, write_config):
    """Runs the three measures and gives the lines of a small table. `write_config(address)` puts the
    rigctld address into Kovrel's configuration; `make_server()` gives Kovrel's Server, not started."""
    rigctld, port = start_rigctld()
    server = None
    try:
        direct = direct_ms(port, samples)
        rigctl = rigctl_ms(port, max(5, samples // 10))
        write_config(f"127.0.0.1:{port}")
        server = make_server()
        server.start()
        kovrel = kovrel_ms(server, samples)
    finally:
        if server:
            server.stop()
        rigctld.kill()
        rigctld.wait()
    rows = [("rigctld directly, both sets (one connection)", direct), ("rigctl, both sets (a process per run)", rigctl),
            ("Kovrel qsy \u2192 qsy_result through rigctld", kovrel)]
    out = ["qsy round trip through rigctld (ms)", "", "| | p50 | p90 | runs |", "|---|---|---|---|"]
    for name, values in rows:
        out.append(f"| {name} | {statistics.median(values):.3f} | {percentile(values, 90):.3f} | {len(values)} |")
    overhead = statistics.median(kovrel) - statistics.median(direct)
    out.append("")
    out.append(f"Kovrel's overhead above rigctld at p50: {overhead:.3f} ms (target under 1 ms: "
               f"{'met' if overhead < 1.0 else 'MISSED'})")
    return "\n".join(out)
