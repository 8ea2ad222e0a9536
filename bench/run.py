#!/usr/bin/env python3
"""Runs the performance comparison: Kovrel (release build, simulation mode, fixed port), the Node `ws`
peer and the C++ TLS echo floor, each restarted every round and taken in a rotated order, through the
same scenarios of the load client. Prints one table of medians over the rounds with their min and max,
then the targets. Everything talks to 127.0.0.1 only; every wait is bounded."""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import rigctld_qsy

KOVREL_PORT = 5395  # fixed in the program
CONFIG = {"rig_name": "IC-7300"}


def parse_args():
    here = os.path.dirname(os.path.abspath(__file__))
    bin_dir = os.path.join(here, "..", "build", "release", "bin")
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--kovrel", default=os.path.join(bin_dir, "kovrel"))
    p.add_argument("--client", default=os.path.join(bin_dir, "kovrel_bench"))
    p.add_argument("--echo", default=os.path.join(bin_dir, "kovrel_tls_echo"))
    p.add_argument("--peer", default=os.path.join(here, "peer", "server.js"))
    p.add_argument("--peer-port", type=int, default=5396)
    p.add_argument("--echo-port", type=int, default=5397)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--pings", type=int, default=20000, help="requests of the round-trip scenario")
    p.add_argument("--throughput-seconds", type=float, default=3)
    p.add_argument("--connects", type=int, default=200)
    p.add_argument("--fanout", default="1,100,1000", help="client counts of the push scenario")
    p.add_argument("--pushes", type=int, default=3, help="complete pushes measured per client count")
    p.add_argument("--servers", default="kovrel,peer,echo")
    p.add_argument("--json", help="also write every round's raw figures to this file")
    p.add_argument("--rigctld-qsys", type=int, default=200,
                   help="tunes of the qsy round trip through rigctld (0: none; needs rigctld)")
    return p.parse_args()


class Server:
    """One run of a server process: exec, the port accepting, the ready line, CPU and memory."""

    def __init__(self, name, argv, port, ready, env=None):
        self.name, self.argv, self.port, self.ready_re, self.env = name, argv, port, re.compile(ready), env
        self.proc = None
        self.ready_at = None
        self._ready = threading.Event()

    def start(self, limit=15.0):
        t0 = time.perf_counter()
        self.proc = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()
        accepting = None
        while time.perf_counter() - t0 < limit and self.proc.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    accepting = time.perf_counter()
                    break
            except OSError:
                time.sleep(0.0005)
        if accepting is None or not self._ready.wait(max(0.0, limit - (time.perf_counter() - t0))):
            self.stop()
            raise RuntimeError(f"{self.name} did not start: {' '.join(self.argv)}")
        return {"start_accept_ms": (accepting - t0) * 1000, "start_ready_ms": (self.ready_at - t0) * 1000}

    def _read(self):
        for raw in self.proc.stdout:
            if not self._ready.is_set() and self.ready_re.search(raw.decode("utf-8", "replace")):
                self.ready_at = time.perf_counter()
                self._ready.set()

    def rss_kb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError("no VmRSS")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


def client(args, scenario, port, *extra, timeout=180):
    argv = [args.client, scenario, "--port", str(port), *map(str, extra)]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {done.stderr.strip()}")
    return json.loads(done.stdout)


def one_round(args, server, raw):
    """Every scenario against a fresh `server`; `raw` for the echo, which speaks no WebSocket."""
    r = server.start()
    time.sleep(0.5)
    r["rss_idle_kb"] = server.rss_kb()
    flag = ["--raw"] if raw else []
    pid = server.proc.pid
    ping = client(args, "ping", server.port, *flag, "--count", args.pings, "--seconds", 60)
    r.update(ping_p50_us=ping["p50_us"], ping_p99_us=ping["p99_us"], ping_max_us=ping["max_us"])
    tput = client(args, "ping", server.port, *flag, "--connections", 50, "--seconds", args.throughput_seconds,
                  "--pid", pid)
    r.update(tput_rate=tput["rate"], tput_cpu_us=tput["cpu_us_per_request"])
    seq = client(args, "connect", server.port, *flag, "--count", args.connects)
    r.update(conn_tcp_p50_us=seq["tcp_p50_us"], conn_tcp_p99_us=seq["tcp_p99_us"],
             conn_tls_p50_us=seq["tls_p50_us"], conn_tls_p99_us=seq["tls_p99_us"],
             conn_total_p50_us=seq["total_p50_us"], conn_total_p99_us=seq["total_p99_us"])
    if not raw:
        r.update(conn_upgrade_p50_us=seq["upgrade_p50_us"], conn_upgrade_p99_us=seq["upgrade_p99_us"])
    par = client(args, "connect", server.port, *flag, "--count", args.connects, "--parallel")
    r["conn_parallel_ms"] = par["all_ms"]
    if not raw:
        for n in [int(x) for x in args.fanout.split(",") if x]:
            fan = client(args, "fanout", server.port, "--clients", n, "--pushes", args.pushes, "--pid", pid)
            if fan["pushes"] < 1:
                raise RuntimeError(f"{server.name}: no complete push reached {n} clients")
            r[f"fan{n}_spread_us"] = fan["spread_median_us"]
            r[f"fan{n}_cpu_us"] = fan["cpu_us_per_period"]
            r[f"rss_{n}_kb"] = fan["rss_with_kb"]
            r["rss_after_kb"] = fan["rss_after_kb"]
    server.stop()
    return r


ROWS = [
    # key, label, scale, unit
    ("ping_p50_us", "ping round trip p50", 1, "us"),
    ("ping_p99_us", "ping round trip p99", 1, "us"),
    ("ping_max_us", "ping round trip max", 1, "us"),
    ("tput_rate", "ping throughput, 50 connections", 1, "req/s"),
    ("tput_cpu_us", "server CPU per request (50 conns)", 1, "us"),
    ("conn_tcp_p50_us", "sequential connect: TCP p50", 1, "us"),
    ("conn_tcp_p99_us", "sequential connect: TCP p99", 1, "us"),
    ("conn_tls_p50_us", "sequential connect: TLS p50", 1, "us"),
    ("conn_tls_p99_us", "sequential connect: TLS p99", 1, "us"),
    ("conn_upgrade_p50_us", "sequential connect: upgrade p50", 1, "us"),
    ("conn_upgrade_p99_us", "sequential connect: upgrade p99", 1, "us"),
    ("conn_total_p50_us", "sequential connect: total p50", 1, "us"),
    ("conn_total_p99_us", "sequential connect: total p99", 1, "us"),
    ("conn_parallel_ms", "200 connections at once: all open", 1, "ms"),
    ("fan1_spread_us", "push spread, 1 client", 1, "us"),
    ("fan100_spread_us", "push spread, 100 clients", 1, "us"),
    ("fan1000_spread_us", "push spread, 1000 clients", 1, "us"),
    ("fan1_cpu_us", "server CPU per 2 s, 1 client", 1, "us"),
    ("fan100_cpu_us", "server CPU per 2 s, 100 clients", 1, "us"),
    ("fan1000_cpu_us", "server CPU per 2 s, 1000 clients", 1, "us"),
    ("rss_idle_kb", "RSS idle", 1 / 1024, "MB"),
    ("rss_100_kb", "RSS with 100 clients", 1 / 1024, "MB"),
    ("rss_1000_kb", "RSS with 1000 clients", 1 / 1024, "MB"),
    ("rss_after_kb", "RSS after all left", 1 / 1024, "MB"),
    ("start_accept_ms", "start-up: exec to port accepting", 1, "ms"),
    ("start_ready_ms", "start-up: exec to ready line", 1, "ms"),
]


def fmt(v):
    if v >= 1000:
        return f"{v:.0f}"
    if v >= 10:
        return f"{v:.1f}"
    return f"{v:.2f}"


def summarise(results, names):
    def cell(name, key, scale):
        values = [r[key] for r in results[name] if key in r]
        if not values:
            return "—", None
        med = statistics.median(values)
        return f"{fmt(med * scale)} [{fmt(min(values) * scale)}–{fmt(max(values) * scale)}]", med

    med = {name: {} for name in names}
    header = ["scenario", "unit", *names]
    lines = [header]
    for key, label, scale, unit in ROWS:
        row = [label, unit]
        for name in names:
            text, value = cell(name, key, scale)
            row.append(text)
            if value is not None:
                med[name][key] = value
        lines.append(row)
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    out = []
    for i, line in enumerate(lines):
        out.append("| " + " | ".join(c.ljust(w) for c, w in zip(line, widths)) + " |")
        if i == 0:
            out.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(out), med


def targets(med):
    k, p, e = med.get("kovrel", {}), med.get("peer", {}), med.get("echo", {})
    checks = []

    def check(text, value, limit, ok):
        checks.append((text, value, limit, ok))

    def have(*pairs):
        return all(key in d for d, key in pairs)

    if have((k, "ping_p50_us"), (e, "ping_p50_us")):
        check("ping p50 <= 1.2x floor", f"{k['ping_p50_us'] / e['ping_p50_us']:.2f}x", "1.20x",
              k["ping_p50_us"] <= 1.2 * e["ping_p50_us"])
    if have((p, "ping_p50_us"), (e, "ping_p50_us")):
        check("(peer ping p50 / floor)", f"{p['ping_p50_us'] / e['ping_p50_us']:.2f}x", "—", None)
    if have((k, "ping_p99_us"), (e, "ping_p99_us")):
        check("ping p99 <= 1.5x floor p99", f"{k['ping_p99_us'] / e['ping_p99_us']:.2f}x", "1.50x",
              k["ping_p99_us"] <= 1.5 * e["ping_p99_us"])
    if have((k, "tput_rate"), (p, "tput_rate")):
        check("throughput >= 2.5x peer", f"{k['tput_rate'] / p['tput_rate']:.2f}x", "2.50x",
              k["tput_rate"] >= 2.5 * p["tput_rate"])
        check("CPU per request < peer's", f"{k['tput_cpu_us'] / p['tput_cpu_us']:.2f}x", "<1x",
              k["tput_cpu_us"] < p["tput_cpu_us"])
    if have((k, "conn_total_p50_us"), (p, "conn_total_p50_us")):
        check("sequential set-up p50 <= peer's", f"{k['conn_total_p50_us'] / p['conn_total_p50_us']:.2f}x", "1.00x",
              k["conn_total_p50_us"] <= p["conn_total_p50_us"])
    if have((k, "fan1000_spread_us"), (p, "fan1000_spread_us")):
        check("spread, 1000 clients <= 1/3 peer's", f"{k['fan1000_spread_us'] / p['fan1000_spread_us']:.2f}x",
              "0.33x", k["fan1000_spread_us"] * 3 <= p["fan1000_spread_us"])
        check("CPU per 2 s, 1000 clients <= 1/4 peer's", f"{k['fan1000_cpu_us'] / p['fan1000_cpu_us']:.2f}x",
              "0.25x", k["fan1000_cpu_us"] * 4 <= p["fan1000_cpu_us"])
    if "rss_idle_kb" in k:
        check("RSS idle < 10 MB", f"{k['rss_idle_kb'] / 1024:.1f} MB", "10 MB", k["rss_idle_kb"] < 10 * 1024)
    if "rss_1000_kb" in k:
        check("RSS with 1000 clients < 40 MB", f"{k['rss_1000_kb'] / 1024:.1f} MB", "40 MB",
              k["rss_1000_kb"] < 40 * 1024)
    if "rss_after_kb" in k:
        check("RSS after < 1.5x idle", f"{k['rss_after_kb'] / k['rss_idle_kb']:.2f}x", "1.50x",
              k["rss_after_kb"] < 1.5 * k["rss_idle_kb"])
    if "start_ready_ms" in k:
        check("start-up to ready line < 100 ms", f"{k['start_ready_ms']:.1f} ms", "100 ms", k["start_ready_ms"] < 100)

    widths = [max(len(str(c[i])) for c in checks + [("target", "measured", "limit", "")]) for i in range(3)]
    out = [f"| {'target (Kovrel, medians)'.ljust(widths[0])} | {'measured'.ljust(widths[1])} | "
           f"{'limit'.ljust(widths[2])} | result |",
           f"|{'-' * (widths[0] + 2)}|{'-' * (widths[1] + 2)}|{'-' * (widths[2] + 2)}|--------|"]
    for text, value, limit, ok in checks:
        verdict = "—" if ok is None else ("met" if ok else "MISSED")
        out.append(f"| {text.ljust(widths[0])} | {value.ljust(widths[1])} | {limit.ljust(widths[2])} | {verdict.ljust(6)} |")
    return "\n".join(out)


def make_home():
    """A home folder with Kovrel's configuration and an RSA 2048 certificate already present."""
    home = tempfile.mkdtemp(prefix="kovrel-bench-")
    data = os.path.join(home, ".config", "kovrel")
    os.makedirs(data)
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump(CONFIG, f)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", os.path.join(data, "key.pem"),
                    "-out", os.path.join(data, "cert.pem"), "-days", "3650", "-nodes",
                    "-subj", "/CN=127.0.0.1/O=Kovrel/C=FR"], check=True, capture_output=True, timeout=60)
    return home, data


def main():
    args = parse_args()
    names = [n for n in args.servers.split(",") if n]
    for path in (args.client,) + ((args.kovrel,) if "kovrel" in names else ()) + \
            ((args.echo,) if "echo" in names else ()):
        if not os.access(path, os.X_OK):
            sys.exit(f"not built: {path}")
    home, data = make_home()
    cert, key = os.path.join(data, "cert.pem"), os.path.join(data, "key.pem")
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["HOME"] = home
    servers = {
        "kovrel": lambda: Server("kovrel", [args.kovrel], KOVREL_PORT, r"Bridge pr\u00eat", env),
        "peer": lambda: Server("peer", ["node", args.peer, str(args.peer_port), cert, key], args.peer_port,
                               r"^ready ", env),
        "echo": lambda: Server("echo", [args.echo, str(args.echo_port), cert, key], args.echo_port, r"^ready ", env),
    }
    results = {name: [] for name in names}
    started = time.monotonic()
    try:
        for rnd in range(args.rounds):
            order = names[rnd % len(names):] + names[:rnd % len(names)]
            for name in order:
                server = servers[name]()
                try:
                    results[name].append(one_round(args, server, raw=(name == "echo")))
                finally:
                    server.stop()
            print(f"round {rnd + 1}/{args.rounds} done ({' '.join(order)}), "
                  f"{time.monotonic() - started:.0f} s", file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    table, med = summarise(results, names)
    print(f"{args.rounds} rounds; median [min–max] over rounds; servers restarted every round, order rotated")
    print(table)
    print()
    print(targets(med))
    if args.rigctld_qsys > 0 and "kovrel" in names:
        print()
        print(rigctld_figure(args, env))


def rigctld_figure(args, env):
    """Kovrel with a rigctld address in its configuration, in a home of its own."""
    if not shutil.which("rigctld") or not shutil.which("rigctl"):
        return "qsy round trip through rigctld: not measured (rigctld and rigctl not installed)"
    home, data = make_home()
    own_env = dict(env, HOME=home)

    def write_config(address):
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump(dict(CONFIG, rigctld=address), f)

    try:
        return rigctld_qsy.report(args.rigctld_qsys,
                                  lambda: Server("kovrel", [args.kovrel], KOVREL_PORT, r"Bridge pr\u00eat", own_env),
                                  write_config)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
